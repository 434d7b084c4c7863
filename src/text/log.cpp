// Hands every message to the platform's liblog with its priority and the module's tag.
#include "text/log.h"

#include <android/log.h>

#include <cstdarg>

namespace iop_db {

// The test that __android_log_vprint makes before it formats a message, so that the answer is
// the one every log_error call would get.
bool errors_logged() {
  return __android_log_is_loggable(ANDROID_LOG_ERROR, kLogTag, ANDROID_LOG_VERBOSE) != 0;
}

void log_debug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  __android_log_vprint(ANDROID_LOG_DEBUG, kLogTag, format, args);
  va_end(args);
}

void log_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  __android_log_vprint(ANDROID_LOG_ERROR, kLogTag, format, args);
  va_end(args);
}

void log_trace(const char* format, ...) {
  if (!verbose_on()) return;
  va_list args;
  va_start(args, format);
  __android_log_vprint(ANDROID_LOG_DEBUG, kLogTag, format, args);
  va_end(args);
}

}  // namespace iop_db
