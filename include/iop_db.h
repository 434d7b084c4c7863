// The interface between a Bluetooth host stack and the IOP database module: the record of
// operations that iop_db_get_interface() returns, its status codes and query results, and the
// trace flag. The record's layout is a binary contract with the host and is checked below.
#ifndef IOP_DB_H
#define IOP_DB_H

#include <cstddef>
#include <cstdint>

// Statuses returned by every operation. Any status but DB_STATUS_OK means no out-argument was
// written.
constexpr int32_t DB_STATUS_OK = 0;
constexpr int32_t DB_STATUS_FAIL = 1;           // store not open, null argument, failed load
constexpr int32_t DB_STATUS_NO_RESOURCES = 10;  // no memory, or no room for another pair

// Query results, written through a uint16_t*.
constexpr uint16_t DB_RESULT_MATCH = 0;
constexpr uint16_t DB_RESULT_NO_MATCH = 1;

// Most key/value pairs in a query and most conditions in a database line.
constexpr int MAX_KVP = 5;

// The query key whose value db_query_execute_match_and_range reads as a decimal product id.
constexpr char DB_KEY_PRODUCT_ID_RANGE[] = "KEY_DID_PROD_ID_RANGE";

// Operations behind the record's slots. A handle is never read; a query record is an opaque
// address made by db_query_create and released by db_query_free.
//
// Null pointers: each operation lists below the pointer arguments that may not be null. A null
// one gets DB_STATUS_FAIL before anything else happens (no out-argument written, no user
// counted, no lock taken, a record left with the pairs it had) and one error message,
// "<operation>: argument <name> is null", naming the first null argument. db_query_add_key
// still writes its "db_query_add_key: key <key>" message first when its key is not null.

// Not null: handle.
typedef int32_t (*t_db_open)(uint64_t* handle);
// Reads no pointer.
typedef int32_t (*t_db_close)(uint64_t handle);
// Not null: query_id, key, value, result.
typedef int32_t (*t_db_query)(uint64_t handle, uint16_t unused, const char* query_id,
                              const char* key, const char* value, uint16_t* result);
// Not null: query_id, key, value, query.
typedef int32_t (*t_db_query_create)(uint16_t unused, const char* query_id, const char* key,
                                     const char* value, void** query);
// Not null: query, key, value.
typedef int32_t (*t_db_query_add_key)(void* query, const char* key, const char* value);
// Not null: query, result.
typedef int32_t (*t_db_query_execute)(uint64_t handle, void* query, uint16_t* result);
// Not null: query, result.
typedef int32_t (*t_db_query_execute_match_and_range)(uint64_t handle, void* query,
                                                      uint16_t* result);
// Not null: query.
typedef int32_t (*t_db_query_free)(void* query);
// Reads no pointer: handle may be null.
typedef int32_t (*t_db_set_file_open_error)(uint64_t* handle);

struct t_db_interface {
  uint64_t size;          // 120
  uint32_t header_word0;  // 0
  uint32_t header_word1;  // 1
  const char* type;       // "TYPE_BLUETOOTH"
  t_db_open db_open;
  t_db_close db_close;
  t_db_query db_query;
  t_db_query_create db_query_create;
  t_db_query_add_key db_query_add_key;
  t_db_query_execute db_query_execute;
  t_db_query_execute_match_and_range db_query_execute_match_and_range;
  t_db_query_free db_query_free;
  t_db_set_file_open_error db_set_file_open_error;
  const void* slot10;  // null
  const void* slot11;  // null
  const void* slot12;  // null
};

static_assert(sizeof(void*) == 8, "the record is laid out for 64-bit addresses");
static_assert(sizeof(t_db_interface) == 120, "record size");
static_assert(alignof(t_db_interface) == 8, "record alignment");
static_assert(offsetof(t_db_interface, size) == 0, "size");
static_assert(offsetof(t_db_interface, header_word0) == 8, "header_word0");
static_assert(offsetof(t_db_interface, header_word1) == 12, "header_word1");
static_assert(offsetof(t_db_interface, type) == 16, "type");
static_assert(offsetof(t_db_interface, db_open) == 24, "db_open");
static_assert(offsetof(t_db_interface, db_close) == 32, "db_close");
static_assert(offsetof(t_db_interface, db_query) == 40, "db_query");
static_assert(offsetof(t_db_interface, db_query_create) == 48, "db_query_create");
static_assert(offsetof(t_db_interface, db_query_add_key) == 56, "db_query_add_key");
static_assert(offsetof(t_db_interface, db_query_execute) == 64, "db_query_execute");
static_assert(offsetof(t_db_interface, db_query_execute_match_and_range) == 72,
              "db_query_execute_match_and_range");
static_assert(offsetof(t_db_interface, db_query_free) == 80, "db_query_free");
static_assert(offsetof(t_db_interface, db_set_file_open_error) == 88, "db_set_file_open_error");
static_assert(offsetof(t_db_interface, slot10) == 96, "slot10");
static_assert(offsetof(t_db_interface, slot11) == 104, "slot11");
static_assert(offsetof(t_db_interface, slot12) == 112, "slot12");

// The host resolves this under its C++ mangled name, _Z20iop_db_get_interfacev.
const t_db_interface* iop_db_get_interface();

// Non-zero while trace messages are written. The host may read or write it at any time; the
// module only ever sets it to 1 (a database holding "__IOPFLAGS __KEY_ENABLE_VERBOSE=1").
extern "C" int32_t iop_db_verbose;

#endif  // IOP_DB_H
