// Stand-ins for the module, for the host kit's tests: built once per FAKE_* variant, each a
// library that is wrong in one way the loader must catch, or (FAKE_COUNTING) a well-formed module
// that counts the calls it gets so that a test can see every open balanced by a close and every
// query record freed. Not the module: nothing here loads a file.
#include <cstdlib>
#include <cstring>

#include "fake_state.h"
#include "iop_db.h"

__attribute__((visibility("default"))) FakeState fake_state = {};

// Not file-local: a variant that leaves an operation or the record unused still defines them.
namespace fake {

int32_t fake_open(uint64_t* handle) {
  if (fake_state.failing_opens > 0) {
    --fake_state.failing_opens;
    return fake_state.open_failure;
  }
  ++fake_state.opens;
  *handle = 0x1D;
  return DB_STATUS_OK;
}

int32_t fake_close(uint64_t /*handle*/) {
  ++fake_state.closes;
  return DB_STATUS_OK;
}

// The answer the test set, a match unless it set another, so that a test sees it written.
int32_t answer(uint16_t* result) {
  if (fake_state.answer_status == DB_STATUS_OK) *result = fake_state.answer;
  return fake_state.answer_status;
}

int32_t fake_query(uint64_t /*handle*/, uint16_t /*unused*/, const char* /*id*/,
                   const char* /*key*/, const char* /*value*/, uint16_t* result) {
  ++fake_state.single_queries;
  return answer(result);
}

int32_t fake_create(uint16_t /*unused*/, const char* /*id*/, const char* /*key*/,
                    const char* /*value*/, void** query) {
  if (fake_state.failing_creates > 0) {
    --fake_state.failing_creates;
    return DB_STATUS_NO_RESOURCES;
  }
  *query = malloc(1);
  ++fake_state.creates;
  return DB_STATUS_OK;
}

int32_t fake_add_key(void* /*query*/, const char* key, const char* /*value*/) {
  ++fake_state.added_keys;
  return strcmp(key, kFakeFailingKey) == 0 ? DB_STATUS_NO_RESOURCES : DB_STATUS_OK;
}

int32_t fake_execute(uint64_t /*handle*/, void* /*query*/, uint16_t* result) {
  ++fake_state.executes;
  return answer(result);
}

int32_t fake_execute_match_and_range(uint64_t /*handle*/, void* /*query*/, uint16_t* result) {
  ++fake_state.range_executes;
  return answer(result);
}

int32_t fake_free(void* query) {
  ++fake_state.frees;
  free(query);
  return DB_STATUS_OK;
}

int32_t fake_set_file_open_error(uint64_t* /*handle*/) {
  ++fake_state.file_open_errors;
  return DB_STATUS_OK;
}

#if defined(FAKE_WRONG_TYPE)
constexpr const char* kType = "TYPE_BLE";
#elif defined(FAKE_NULL_TYPE)
constexpr const char* kType = nullptr;
#else
constexpr const char* kType = "TYPE_BLUETOOTH";
#endif

// Not const-internal either, for the variants whose entry never returns it.
extern const t_db_interface kRecord = {
#if defined(FAKE_WRONG_SIZE)
    112,
#else
    sizeof(t_db_interface),
#endif
    0,
#if defined(FAKE_WRONG_HEADER)
    0,
#else
    1,
#endif
    kType,
    fake_open,
    fake_close,
    fake_query,
    fake_create,
    fake_add_key,
    fake_execute,
    fake_execute_match_and_range,
#if defined(FAKE_MISSING_OPERATION)
    nullptr,
#else
    fake_free,
#endif
    fake_set_file_open_error,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace fake

#if !defined(FAKE_NO_ENTRY)
__attribute__((visibility("default"))) const t_db_interface* iop_db_get_interface() {
#if defined(FAKE_NO_RECORD)
  return nullptr;
#else
  return &fake::kRecord;
#endif
}
#endif

#if !defined(FAKE_NO_FLAG)
__attribute__((visibility("default"))) int32_t iop_db_verbose = 0;
#endif
