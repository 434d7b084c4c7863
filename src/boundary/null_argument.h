// The refusal of a null pointer argument, which every host call that reads a pointer makes before
// anything else: one error message that names the operation and the argument, so that the bad call
// can be found in the device log.
#ifndef IOP_DB_SRC_BOUNDARY_NULL_ARGUMENT_H
#define IOP_DB_SRC_BOUNDARY_NULL_ARGUMENT_H

#include "text/log.h"

namespace iop_db {

// True, after the message, when `pointer` is null. Chained with || over a call's arguments in
// their order, so that a call writes one message, for its first null argument.
inline bool null_argument(const char* operation, const char* argument, const void* pointer) {
  if (pointer != nullptr) return false;
  log_error("%s: argument %s is null", operation, argument);
  return true;
}

}  // namespace iop_db

#endif
