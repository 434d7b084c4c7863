// Hands every message to the platform's liblog with its priority and the module's tag.
#include "text/log.h"

#include <android/log.h>

#include <cstdarg>

namespace iop_db {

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
