// The host's query operations: a single-pair query, query records (create, add, run, free) and the
// match-and-range run.
#ifndef IOP_DB_SRC_BOUNDARY_QUERY_CALLS_H
#define IOP_DB_SRC_BOUNDARY_QUERY_CALLS_H

#include <cstdint>

namespace iop_db {

int32_t db_query(uint64_t handle, uint16_t unused, const char* query_id, const char* key,
                 const char* value, uint16_t* result);
int32_t db_query_create(uint16_t unused, const char* query_id, const char* key, const char* value,
                        void** query);
int32_t db_query_add_key(void* query, const char* key, const char* value);
int32_t db_query_execute(uint64_t handle, void* query, uint16_t* result);
int32_t db_query_execute_match_and_range(uint64_t handle, void* query, uint16_t* result);
int32_t db_query_free(void* query);

}  // namespace iop_db

#endif
