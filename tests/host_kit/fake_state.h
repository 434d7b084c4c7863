// What a counting stand-in module (fake_module.cpp) has been asked, and the faults it is told to
// give. Tests find it under the library's symbol "fake_state".
#ifndef IOP_DB_TESTS_HOST_KIT_FAKE_STATE_H
#define IOP_DB_TESTS_HOST_KIT_FAKE_STATE_H

#include <cstdint>

struct FakeState {
  int failing_opens;     // this many db_open calls fail with open_failure
  int32_t open_failure;  // DB_STATUS_FAIL or DB_STATUS_NO_RESOURCES
  int failing_creates;   // this many db_query_create calls fail with DB_STATUS_NO_RESOURCES
  int opens;             // successful db_open calls
  int closes;
  int file_open_errors;
  int single_queries;  // db_query
  int creates;         // successful db_query_create calls
  int added_keys;      // db_query_add_key calls
  int executes;
  int range_executes;
  int frees;
  int32_t answer_status;  // what db_query and both executes return; DB_STATUS_OK when 0
  uint16_t answer;        // the result they write with DB_STATUS_OK; DB_RESULT_MATCH when 0
};

// Only the stand-in defines it; a test reaches it through dlsym.
extern "C" FakeState fake_state;

// db_query_add_key refuses this key with DB_STATUS_NO_RESOURCES, as a full or unallocatable
// record would.
inline constexpr const char* kFakeFailingKey = "FAKE_NO_ROOM";

#endif
