// One query asked of the open store through the module's own operations, as `iop-db query`
// asks it: db_query for a single plain pair, otherwise a query record run by db_query_execute
// or db_query_execute_match_and_range.
#ifndef IOP_DB_TOOLS_DATABASE_MODULE_QUERY_H
#define IOP_DB_TOOLS_DATABASE_MODULE_QUERY_H

#include <cstdint>

#include "text/kvp.h"

namespace iop_db_tool {

// Returns the operations' status; `result` is written only with DB_STATUS_OK.
int32_t ask_module(uint64_t handle, const iop_db::t_kvp& query, bool range, uint16_t* result);

}  // namespace iop_db_tool

#endif
