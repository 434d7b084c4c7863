// The fuzz targets' logging: every message is formatted as on a device, then kept in `log_sink`
// while a target points it somewhere, and dropped otherwise.
#ifndef IOP_DB_FUZZ_FUZZ_LOG_H
#define IOP_DB_FUZZ_FUZZ_LOG_H

#include <android/log.h>

#include <string>
#include <vector>

#include "logcapture/log_hook.h"

// Priority and text of each message, as "3 text".
inline std::vector<std::string>* log_sink;

inline void discard_log() {
  iop_db_logcapture::capture_log(
      [](const iop_db_logcapture::Message& m) {
        if (log_sink != nullptr)
          log_sink->push_back(std::to_string(m.priority) + " " + std::string(m.text));
      },
      ANDROID_LOG_VERBOSE);
}

#endif
