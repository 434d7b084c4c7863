// The query operations of the interface record. A single-pair query lives on the caller's stack and
// points at the caller's strings; a query record and each of its texts are heap copies that
// db_query_free releases. Results are written and logged after the store's lock is released.
#include "boundary/query_calls.h"

#include <cstdlib>
#include <cstring>

#include "boundary/null_argument.h"
#include "iop_db.h"
#include "store/store.h"
#include "text/kvp.h"
#include "text/log.h"

namespace iop_db {

namespace {

// db_query's message naming the query, which belongs under the lock before the scan.
void announce(const t_kvp* query) {
  log_debug("%s: id %s :: key %s, value %s", "db_query", query->id, query->key[0], query->value[0]);
}

// Runs a scan under the store's lock, then writes and logs the result outside it.
int32_t run_query(const t_kvp* query, ScanMode mode, BeforeScan before_scan, const char* operation,
                  uint16_t* result) {
  ScanResult scan;
  if (!answer_query(query, mode, before_scan, &scan)) return DB_STATUS_FAIL;
  if (scan == ScanResult::kNoMemory) return DB_STATUS_NO_RESOURCES;
  *result = scan == ScanResult::kMatch ? DB_RESULT_MATCH : DB_RESULT_NO_MATCH;
  log_debug("%s: result %d", operation, *result);
  return DB_STATUS_OK;
}

// Copies a key and its value into slot i of the record; on failure nothing is kept.
bool copy_pair(t_kvp* record, int i, const char* key, const char* value) {
  char* key_copy = strdup(key);
  char* value_copy = strdup(value);
  if (key_copy == nullptr || value_copy == nullptr) {
    free(key_copy);
    free(value_copy);
    return false;
  }
  record->key[i] = key_copy;
  record->value[i] = value_copy;
  return true;
}

}  // namespace

int32_t db_query(uint64_t /*handle*/, uint16_t /*unused*/, const char* query_id, const char* key,
                 const char* value, uint16_t* result) {
  const char* const op = "db_query";
  if (null_argument(op, "query_id", query_id) || null_argument(op, "key", key) ||
      null_argument(op, "value", value) || null_argument(op, "result", result))
    return DB_STATUS_FAIL;
  // The scan only reads the query, so it may point at the caller's strings.
  t_kvp query;
  query.id = const_cast<char*>(query_id);
  query.key[0] = const_cast<char*>(key);
  query.value[0] = const_cast<char*>(value);
  query.nbr_kvp = 1;
  return run_query(&query, ScanMode::kPlain, announce, op, result);
}

int32_t db_query_create(uint16_t /*unused*/, const char* query_id, const char* key,
                        const char* value, void** query) {
  const char* const op = "db_query_create";
  if (null_argument(op, "query_id", query_id) || null_argument(op, "key", key) ||
      null_argument(op, "value", value) || null_argument(op, "query", query))
    return DB_STATUS_FAIL;
  if (!store_is_open()) return DB_STATUS_FAIL;

  t_kvp* record = static_cast<t_kvp*>(malloc(sizeof(t_kvp)));
  if (record == nullptr) return DB_STATUS_NO_RESOURCES;
  log_debug("%s: id %s :: key %s", op, query_id, key);
  record->id = strdup(query_id);
  if (record->id == nullptr || !copy_pair(record, 0, key, value)) {
    free(record->id);
    free(record);
    return DB_STATUS_NO_RESOURCES;
  }
  record->nbr_kvp = 1;
  *query = record;
  return DB_STATUS_OK;
}

int32_t db_query_add_key(void* query, const char* key, const char* value) {
  const char* const op = "db_query_add_key";
  // The key's message comes first, also for a null record; a null key has no text to write, so
  // that call gets only the error.
  if (key != nullptr) log_debug("%s: key %s", op, key);
  if (null_argument(op, "query", query) || null_argument(op, "key", key) ||
      null_argument(op, "value", value))
    return DB_STATUS_FAIL;
  t_kvp* record = static_cast<t_kvp*>(query);
  if (record->nbr_kvp >= MAX_KVP) return DB_STATUS_NO_RESOURCES;
  if (!copy_pair(record, record->nbr_kvp, key, value)) return DB_STATUS_NO_RESOURCES;
  ++record->nbr_kvp;
  return DB_STATUS_OK;
}

int32_t db_query_execute(uint64_t /*handle*/, void* query, uint16_t* result) {
  const char* const op = "db_query_execute";
  if (null_argument(op, "query", query) || null_argument(op, "result", result))
    return DB_STATUS_FAIL;
  return run_query(static_cast<const t_kvp*>(query), ScanMode::kPlain, nullptr, op, result);
}

int32_t db_query_execute_match_and_range(uint64_t /*handle*/, void* query, uint16_t* result) {
  const char* const op = "db_query_execute_match_and_range";
  if (null_argument(op, "query", query) || null_argument(op, "result", result))
    return DB_STATUS_FAIL;
  return run_query(static_cast<const t_kvp*>(query), ScanMode::kRange, nullptr, op, result);
}

int32_t db_query_free(void* query) {
  if (null_argument("db_query_free", "query", query)) return DB_STATUS_FAIL;
  t_kvp* record = static_cast<t_kvp*>(query);
  for (int i = 0; i < record->nbr_kvp; ++i) {
    free(record->key[i]);
    free(record->value[i]);
  }
  free(record->id);
  free(record);
  return DB_STATUS_OK;
}

}  // namespace iop_db
