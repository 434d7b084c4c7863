// Captures the module's log messages through liblog's logger hook, so tests can assert the exact
// sequence of (priority, tag, text) that a device's log would receive.
#ifndef IOP_DB_TESTS_SUPPORT_LOG_CAPTURE_H
#define IOP_DB_TESTS_SUPPORT_LOG_CAPTURE_H

#include <iosfwd>
#include <string>
#include <vector>

namespace iop_db_test {

struct LogMessage {
  int priority;
  std::string tag;
  std::string text;
  bool operator==(const LogMessage& other) const {
    return priority == other.priority && tag == other.tag && text == other.text;
  }
};

// Debug (3) and error (6) messages under the module's tag.
LogMessage debug(std::string text);
LogMessage error(std::string text);

// While one exists, every message logged in the process is recorded (debug included) instead
// of being printed. Not for use by two threads' tests at once.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages so far, and clears them.
  std::vector<LogMessage> take();
  // The texts only, for tests that do not care about priorities.
  std::vector<std::string> take_texts();
};

// For readable gtest failure messages; found by argument-dependent lookup, so it lives here.
void PrintTo(const LogMessage& m, std::ostream* os);

}  // namespace iop_db_test

#endif
