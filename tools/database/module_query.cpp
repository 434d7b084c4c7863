// The record is made and freed here, so that each query goes through the same calls a host makes.
#include "database/module_query.h"

#include "boundary/query_calls.h"
#include "iop_db.h"

namespace iop_db_tool {

int32_t ask_module(uint64_t handle, const iop_db::t_kvp& query, bool range, uint16_t* result) {
  if (query.nbr_kvp == 1 && !range)
    return iop_db::db_query(handle, 0, query.id, query.key[0], query.value[0], result);
  void* record = nullptr;
  int32_t status = iop_db::db_query_create(0, query.id, query.key[0], query.value[0], &record);
  for (int i = 1; status == DB_STATUS_OK && i < query.nbr_kvp; ++i)
    status = iop_db::db_query_add_key(record, query.key[i], query.value[i]);
  if (status == DB_STATUS_OK)
    status = range ? iop_db::db_query_execute_match_and_range(handle, record, result)
                   : iop_db::db_query_execute(handle, record, result);
  if (record != nullptr) iop_db::db_query_free(record);
  return status;
}

}  // namespace iop_db_tool
