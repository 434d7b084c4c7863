// One logger for the whole tool: it hands a message to the innermost LogCollector, or else
// prints it in the platform's brief format (priority letter, tag, text) where show_module_log
// asked for it.
#include "database/module_log.h"

#include <android/log.h>

#include "logcapture/log_hook.h"

namespace iop_db_tool {

namespace {

FILE* log_out = nullptr;
LogCollector* innermost = nullptr;

char priority_letter(int priority) {
  switch (priority) {
    case ANDROID_LOG_VERBOSE:
      return 'V';
    case ANDROID_LOG_DEBUG:
      return 'D';
    case ANDROID_LOG_INFO:
      return 'I';
    case ANDROID_LOG_WARN:
      return 'W';
    case ANDROID_LOG_ERROR:
      return 'E';
    case ANDROID_LOG_FATAL:
      return 'F';
    default:
      return '?';
  }
}

void handle_message(const iop_db_logcapture::Message& message) {
  const ModuleMessage m{message.priority, std::string(message.tag), std::string(message.text)};
  if (innermost != nullptr)
    collect(innermost, m);
  else if (log_out != nullptr)
    print_module_message(log_out, m);
}

// Debug messages and above, unless the innermost collector keeps nothing.
void install_logger() {
  const bool silent = innermost != nullptr && innermost->kept() == Kept::kNothing;
  iop_db_logcapture::capture_log(handle_message, silent ? ANDROID_LOG_SILENT : ANDROID_LOG_DEBUG);
}

}  // namespace

void collect(LogCollector* collector, const ModuleMessage& m) {
  if (collector->kept_ == Kept::kMessages) collector->messages_.push_back(m);
}

void print_module_message(FILE* out, const ModuleMessage& m) {
  fprintf(out, "%c %s: %s\n", priority_letter(m.priority), m.tag.c_str(), m.text.c_str());
}

void show_module_log(FILE* out) {
  log_out = out;
  install_logger();
}

LogCollector::LogCollector(Kept kept) : previous_(innermost), kept_(kept) {
  innermost = this;
  install_logger();
}

LogCollector::~LogCollector() {
  innermost = previous_;
  install_logger();
}

}  // namespace iop_db_tool
