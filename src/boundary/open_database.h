// db_open's body for the two calls that run it: db_open (the record's slot, in the module) and
// db_open_path (the tools', in path_open.cpp, which the module does not link).
#ifndef IOP_DB_SRC_BOUNDARY_OPEN_DATABASE_H
#define IOP_DB_SRC_BOUNDARY_OPEN_DATABASE_H

#include <cstdint>

#include "boundary/null_argument.h"
#include "boundary/verbose_switch.h"
#include "iop_db.h"
#include "store/store.h"

namespace iop_db {

// The switch queries the store, which takes its non-recursive lock again, so it runs only once
// open_store has released it. A null `path` reads the file chosen by file_open_error.
inline int32_t open_database(uint64_t* handle, const char* path) {
  if (null_argument("db_open", "handle", handle)) return DB_STATUS_FAIL;
  bool loaded;
  const int32_t status = open_store(handle, path, &loaded);
  if (loaded) evaluate_verbose_switch(handle_of_store());
  return status;
}

}  // namespace iop_db

#endif
