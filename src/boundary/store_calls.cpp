// The store operations as the record's slots run them; the store does the work.
#include "boundary/store_calls.h"

#include "boundary/open_database.h"
#include "iop_db.h"
#include "store/store.h"

namespace iop_db {

int32_t db_open(uint64_t* handle) {
  return open_database(handle, nullptr);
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
