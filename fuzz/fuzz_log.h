// The fuzz targets' logging: every message is formatted as on a device, then kept in `log_sink`
// while a target points it somewhere, and dropped otherwise.
#ifndef IOP_DB_FUZZ_FUZZ_LOG_H
#define IOP_DB_FUZZ_FUZZ_LOG_H

#include <android/log.h>

#include <string>
#include <vector>

// Priority and text of each message, as "3 text".
inline std::vector<std::string>* log_sink;

inline void discard_log() {
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_logger([](const struct __android_logger_data* data, const char* message) {
    if (log_sink != nullptr) log_sink->push_back(std::to_string(data->priority) + " " + message);
  });
}

#endif
