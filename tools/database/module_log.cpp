// One logger for the whole tool: it hands a message to the innermost LogCollector, or else
// prints it in the platform's brief format (priority letter, tag, text) where show_module_log
// asked for it.
#include "database/module_log.h"

#include <android/log.h>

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

void handle_message(const struct __android_logger_data* data, const char* message) {
  const ModuleMessage m{data->priority, data->tag, message};
  if (innermost != nullptr)
    collect(innermost, m);
  else if (log_out != nullptr)
    print_module_message(log_out, m);
}

void install_logger() {
  __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
  __android_log_set_logger(handle_message);
}

}  // namespace

void collect(LogCollector* collector, const ModuleMessage& m) {
  collector->messages_.push_back(m);
}

void print_module_message(FILE* out, const ModuleMessage& m) {
  fprintf(out, "%c %s: %s\n", priority_letter(m.priority), m.tag.c_str(), m.text.c_str());
}

void show_module_log(FILE* out) {
  log_out = out;
  install_logger();
}

LogCollector::LogCollector() : previous_(innermost) {
  innermost = this;
  install_logger();
}

LogCollector::~LogCollector() {
  innermost = previous_;
}

}  // namespace iop_db_tool
