// The recording receiver behind LogCapture. liblog hands it the formatted text, already cut to
// liblog's own limit, on whichever thread logged.
#include "log_capture.h"

#include <android/log.h>

#include <mutex>
#include <ostream>

#include "logcapture/log_hook.h"

namespace iop_db_test {

namespace {

// Held around each access to captured, since a message can arrive while a test takes the list.
std::mutex captured_mutex;
std::vector<LogMessage> captured;

void record(const iop_db_logcapture::Message& m) {
  std::lock_guard<std::mutex> lock(captured_mutex);
  captured.push_back({m.priority, std::string(m.tag), std::string(m.text)});
}

}  // namespace

LogMessage debug(std::string text) {
  return {ANDROID_LOG_DEBUG, "IOP_DB_BT", std::move(text)};
}
LogMessage error(std::string text) {
  return {ANDROID_LOG_ERROR, "IOP_DB_BT", std::move(text)};
}

// Clears leftovers before the hook goes in, so the capture starts empty and loses none of its own
// messages.
LogCapture::LogCapture() {
  take();
  iop_db_logcapture::capture_log(record, ANDROID_LOG_VERBOSE);
}

// The hook goes first: a message logged after the clearing would otherwise stay behind in the
// list.
LogCapture::~LogCapture() {
  iop_db_logcapture::release_log();
  take();
}

std::vector<LogMessage> LogCapture::take() {
  std::lock_guard<std::mutex> lock(captured_mutex);
  std::vector<LogMessage> out;
  out.swap(captured);
  return out;
}

std::vector<std::string> LogCapture::take_texts() {
  std::vector<std::string> texts;
  // The loop keeps the temporary list from take() alive, so its texts can be moved out.
  for (LogMessage& m : take()) texts.push_back(std::move(m.text));
  return texts;
}

void PrintTo(const LogMessage& m, std::ostream* os) {
  *os << "{" << m.priority << ", " << m.tag << ", \"" << m.text << "\"}";
}

}  // namespace iop_db_test
