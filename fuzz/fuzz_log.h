// The fuzz targets' logging: every message is formatted as on a device and then dropped, so a
// run exercises the module's message arguments without printing them.
#ifndef IOP_DB_FUZZ_FUZZ_LOG_H
#define IOP_DB_FUZZ_FUZZ_LOG_H

#include <android/log.h>

inline void discard_log() {
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_logger([](const struct __android_logger_data*, const char*) {});
}

#endif
