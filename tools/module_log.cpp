// Prints liblog messages in the platform's brief format (priority letter, tag, text).
#include "module_log.h"

#include <android/log.h>

namespace iop_db_tool {

namespace {

// Sends log messages to one process-wide stream: show_module_log stores it and registers
// print_message, which liblog then calls back.
FILE* log_out = stderr;

char priority_letter(int priority) {
  switch (priority) {
    case ANDROID_LOG_VERBOSE: return 'V';
    case ANDROID_LOG_DEBUG: return 'D';
    case ANDROID_LOG_INFO: return 'I';
    case ANDROID_LOG_WARN: return 'W';
    case ANDROID_LOG_ERROR: return 'E';
    case ANDROID_LOG_FATAL: return 'F';
    default: return '?';
  }
}

void print_message(const struct __android_logger_data* data, const char* message) {
  fprintf(log_out, "%c %s: %s\n", priority_letter(data->priority), data->tag, message);
}

}  // namespace

void show_module_log(FILE* out) {
  // Set before the logger is installed, so that its first message already goes to `out`; only the
  // pointer is kept, so the stream must stay open while messages can come.
  log_out = out;
  __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
  __android_log_set_logger(print_message);
}

}  // namespace iop_db_tool
