// db_open as the record's slot runs it. The switch queries the store, which takes the non-recursive
// db_mutex again, so it runs only once open_store has released the lock. Top layer (boundary/):
// what the host calls; uses store/ and text/.
#include "boundary/open_call.h"

#include "boundary/null_argument.h"
#include "boundary/verbose_switch.h"
#include "store/store.h"

namespace iop_db {

int32_t db_open_path(uint64_t* handle, const char* path) {
  if (null_argument("db_open", "handle", handle)) return DB_STATUS_FAIL;
  bool loaded;
  const int32_t status = open_store(handle, path, &loaded);
  if (loaded) evaluate_verbose_switch(handle_of_store());
  return status;
}

int32_t db_open(uint64_t* handle) {
  return db_open_path(handle, nullptr);
}

}  // namespace iop_db
