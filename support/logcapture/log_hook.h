// Hands every message that liblog formats to a receiver of the program's own instead of the
// platform's log: the one place where the tests, the tool and the fuzz targets hook liblog.
#ifndef IOP_DB_SUPPORT_LOGCAPTURE_LOG_HOOK_H
#define IOP_DB_SUPPORT_LOGCAPTURE_LOG_HOOK_H

#include <string_view>

namespace iop_db_logcapture {

struct Message {
  int priority;  // android_LogPriority
  std::string_view tag;
  std::string_view text;
};

// Called on the thread that logged; the views last only for the call.
using Receiver = void (*)(const Message& message);

// Every later message of `minimum_priority` or above goes to `receiver` alone. liblog keeps one
// logger for the process, so a second call replaces the first receiver.
void capture_log(Receiver receiver, int minimum_priority);

// Back to liblog's own logger, which writes to the standard error.
void release_log();

}  // namespace iop_db_logcapture

#endif
