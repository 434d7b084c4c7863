// db_open from any file, for the command-line tools; in iop_db_hooks, never in the module.
#include <cstdint>

#include "boundary/open_database.h"
#include "boundary/store_calls.h"

namespace iop_db {

int32_t db_open_path(uint64_t* handle, const char* path) {
  return open_database(handle, path);
}

}  // namespace iop_db
