// Messages of the module on the Android log, under one tag. Progress and errors are always written;
// traces only while the exported flag iop_db_verbose is non-zero, read afresh each time.
#ifndef IOP_DB_SRC_TEXT_LOG_H
#define IOP_DB_SRC_TEXT_LOG_H

#include <cstdint>

#include "iop_db.h"

namespace iop_db {

inline constexpr const char* kLogTag = "IOP_DB_BT";

// One relaxed 32-bit load: the host writes the flag without any lock.
inline bool verbose_on() {
  return __atomic_load_n(&iop_db_verbose, __ATOMIC_RELAXED) != 0;
}

// Whether liblog would write an error message of the module now: it drops those below the
// process's minimum priority and, on a device, those its log properties filter out. Work done
// only to write such messages can be skipped when it would not.
bool errors_logged();

void log_debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace iop_db

#endif
