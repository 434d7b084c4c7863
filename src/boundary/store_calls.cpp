// The store operations as the record's slots run them; the store does the work. The switch queries
// the store, which takes its non-recursive lock again, so it runs only once open_store has released
// it.
#include "boundary/store_calls.h"

#include "boundary/null_argument.h"
#include "boundary/verbose_switch.h"
#include "iop_db.h"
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

int32_t db_close(uint64_t /*handle*/) {
  close_store();
  return DB_STATUS_OK;
}

int32_t db_set_file_open_error(uint64_t* /*handle*/) {
  use_system_database();
  return DB_STATUS_OK;
}

}  // namespace iop_db
