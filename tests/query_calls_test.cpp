// The query operations: statuses and untouched out-arguments on a closed store and for null or
// full records, the record's own copies of its texts, runs across a close and reopen, ignored
// handles and 16-bit arguments, and the messages each operation writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "boundary/query_calls.h"
#include "boundary/store_calls.h"
#include "iop_db.h"
#include "store_fixture.h"
#include "text/kvp.h"

namespace {

using iop_db_test::debug;
using iop_db_test::error;
using iop_db_test::kNotWritten;
using iop_db_test::LogMessage;
using iop_db_test::StoreFixture;

using QueryCallsTest = StoreFixture;

void* const kUnwritten = reinterpret_cast<void*>(0x5A5A);

// A record made while the store was open, one of plain pairs and one that asks a range, run after
// the store has closed.
TEST_F(QueryCallsTest, ClosedStoreFailsWithoutMessageOrOutput) {
  const std::pair<const char*, const char*> first_pairs[] = {{"K", "V"},
                                                             {DB_KEY_PRODUCT_ID_RANGE, "1"}};
  for (const auto& [key, value] : first_pairs) {
    SCOPED_TRACE(key);
    open_db("Q\n");
    void* record = nullptr;
    ASSERT_EQ(iop_db::db_query_create(0, "Q", key, value, &record), DB_STATUS_OK);
    iop_db::db_close(0);
    log.take();

    uint16_t result = kNotWritten;
    EXPECT_EQ(iop_db::db_query(0, 0, "Q", "K", "V", &result), DB_STATUS_FAIL);
    EXPECT_EQ(iop_db::db_query_execute(0, record, &result), DB_STATUS_FAIL);
    EXPECT_EQ(iop_db::db_query_execute_match_and_range(0, record, &result), DB_STATUS_FAIL);
    EXPECT_EQ(result, kNotWritten);
    void* other = kUnwritten;
    EXPECT_EQ(iop_db::db_query_create(0, "Q", "K", "V", &other), DB_STATUS_FAIL);
    EXPECT_EQ(other, kUnwritten);
    EXPECT_TRUE(log.take().empty());

    // Records do not depend on the store.
    EXPECT_EQ(iop_db::db_query_add_key(record, "K2", "V2"), DB_STATUS_OK);
    EXPECT_EQ(log.take(), (std::vector<LogMessage>{debug("db_query_add_key: key K2")}));
    EXPECT_EQ(iop_db::db_query_free(record), DB_STATUS_OK);
    EXPECT_TRUE(log.take().empty());
  }
}

// Every null argument is refused with one error message; db_query_add_key's message for the key
// still comes first when there is a key. tests/module_test.cpp has every argument of every call.
TEST_F(QueryCallsTest, NullRecords) {
  open_db("Q\n");
  uint16_t result = kNotWritten;
  EXPECT_EQ(iop_db::db_query_add_key(nullptr, "K", "V"), DB_STATUS_FAIL);
  EXPECT_EQ(log.take(),
            (std::vector<LogMessage>{debug("db_query_add_key: key K"),
                                     error("db_query_add_key: argument query is null")}));
  EXPECT_EQ(iop_db::db_query_execute(0, nullptr, &result), DB_STATUS_FAIL);
  EXPECT_EQ(iop_db::db_query_execute_match_and_range(0, nullptr, &result), DB_STATUS_FAIL);
  EXPECT_EQ(iop_db::db_query_free(nullptr), DB_STATUS_FAIL);
  EXPECT_EQ(result, kNotWritten);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{
                            error("db_query_execute: argument query is null"),
                            error("db_query_execute_match_and_range: argument query is null"),
                            error("db_query_free: argument query is null")}));
  // A closed store is not looked at before the arguments.
  iop_db::db_close(0);
  log.take();
  EXPECT_EQ(iop_db::db_query(0, 0, "Q", nullptr, "V", &result), DB_STATUS_FAIL);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{error("db_query: argument key is null")}));
  EXPECT_EQ(result, kNotWritten);
}

TEST_F(QueryCallsTest, RecordHoldsAtMostFivePairs) {
  open_db("Q A=1 B=2 C=3 D=4 E=5\n");
  void* record = nullptr;
  ASSERT_EQ(iop_db::db_query_create(0, "Q", "A", "1", &record), DB_STATUS_OK);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{debug("db_query_create: id Q :: key A")}));
  const char* const keys[] = {"B", "C", "D", "E"};
  const char* const values[] = {"2", "3", "4", "5"};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(iop_db::db_query_add_key(record, keys[i], values[i]), DB_STATUS_OK);
  EXPECT_EQ(iop_db::db_query_add_key(record, "F", "6"), DB_STATUS_NO_RESOURCES);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{
                            debug("db_query_add_key: key B"), debug("db_query_add_key: key C"),
                            debug("db_query_add_key: key D"), debug("db_query_add_key: key E"),
                            debug("db_query_add_key: key F")}));
  const iop_db::t_kvp* kvp = static_cast<const iop_db::t_kvp*>(record);
  EXPECT_STREQ(kvp->id, "Q");
  ASSERT_EQ(kvp->nbr_kvp, 5);
  EXPECT_STREQ(kvp->key[4], "E");
  EXPECT_STREQ(kvp->value[4], "5");
  uint16_t result = kNotWritten;
  EXPECT_EQ(iop_db::db_query_execute(0, record, &result), DB_STATUS_OK);
  EXPECT_EQ(result, DB_RESULT_MATCH);
  EXPECT_EQ(kvp->nbr_kvp, 5);
  EXPECT_EQ(iop_db::db_query_free(record), DB_STATUS_OK);
}

// The record copies every text: the caller may reuse its buffers at once.
TEST_F(QueryCallsTest, RecordKeepsItsOwnCopies) {
  open_db("Q A=1 B=2\n");
  char id[] = "Q";
  char key[] = "A";
  char value[] = "1";
  void* record = nullptr;
  ASSERT_EQ(iop_db::db_query_create(0, id, key, value, &record), DB_STATUS_OK);
  strcpy(key, "B");
  strcpy(value, "2");
  EXPECT_EQ(iop_db::db_query_add_key(record, key, value), DB_STATUS_OK);
  strcpy(id, "X");
  strcpy(key, "X");
  strcpy(value, "X");
  uint16_t result = kNotWritten;
  EXPECT_EQ(iop_db::db_query_execute(0, record, &result), DB_STATUS_OK);
  EXPECT_EQ(result, DB_RESULT_MATCH);
  EXPECT_EQ(iop_db::db_query_free(record), DB_STATUS_OK);
}

TEST_F(QueryCallsTest, RecordRunsAgainAfterCloseAndReopen) {
  open_db("Q A=1\n");
  void* hit = nullptr;
  void* miss = nullptr;
  ASSERT_EQ(iop_db::db_query_create(0, "Q", "A", "1", &hit), DB_STATUS_OK);
  ASSERT_EQ(iop_db::db_query_create(0, "Q", "A", "2", &miss), DB_STATUS_OK);
  for (int round = 0; round < 2; ++round) {
    uint16_t result = kNotWritten;
    EXPECT_EQ(iop_db::db_query_execute(0, hit, &result), DB_STATUS_OK);
    EXPECT_EQ(result, DB_RESULT_MATCH);
    EXPECT_EQ(iop_db::db_query_execute(0, miss, &result), DB_STATUS_OK);
    EXPECT_EQ(result, DB_RESULT_NO_MATCH);
    iop_db::db_close(0);
    if (round == 0) open_db("Q A=1\n");
  }
  iop_db::db_query_free(hit);
  iop_db::db_query_free(miss);
}

// No operation reads a handle or the 16-bit argument.
TEST_F(QueryCallsTest, HandleAndSixteenBitArgumentsAreIgnored) {
  open_db("Q A=1\n");
  const uint64_t handles[] = {0, 1, ~uint64_t{0}};
  const uint16_t unused[] = {0, 1, 0xFFFF};
  for (uint64_t handle : handles) {
    for (uint16_t u : unused) {
      uint16_t result = kNotWritten;
      EXPECT_EQ(iop_db::db_query(handle, u, "Q", "A", "1", &result), DB_STATUS_OK);
      EXPECT_EQ(result, DB_RESULT_MATCH);
      void* record = nullptr;
      ASSERT_EQ(iop_db::db_query_create(u, "Q", "A", "2", &record), DB_STATUS_OK);
      EXPECT_EQ(iop_db::db_query_execute(handle, record, &result), DB_STATUS_OK);
      EXPECT_EQ(result, DB_RESULT_NO_MATCH);
      EXPECT_EQ(iop_db::db_query_execute_match_and_range(handle, record, &result), DB_STATUS_OK);
      EXPECT_EQ(result, DB_RESULT_NO_MATCH);
      iop_db::db_query_free(record);
    }
  }
}

// Query texts are taken as they are: no quote removal, trimming or CR removal on this side.
TEST_F(QueryCallsTest, QueryTextsAreUsedAsGiven) {
  open_db("Q A=1\nR A=x\n");
  struct Case {
    const char* id;
    const char* key;
    const char* value;
    uint16_t result;
  } const cases[] = {
      {"Q", "A", "1", DB_RESULT_MATCH},     {"Q", "\"A\"", "1", DB_RESULT_NO_MATCH},
      {"Q", "A", "1 ", DB_RESULT_NO_MATCH}, {"Q", "A", "1\r", DB_RESULT_NO_MATCH},
      {" Q", "A", "1", DB_RESULT_NO_MATCH}, {"R", "a", "X", DB_RESULT_MATCH},
      {"Q", "", "", DB_RESULT_NO_MATCH},
  };
  for (const Case& c : cases) {
    uint16_t result = kNotWritten;
    EXPECT_EQ(iop_db::db_query(0, 0, c.id, c.key, c.value, &result), DB_STATUS_OK);
    EXPECT_EQ(result, c.result) << "[" << c.id << "] [" << c.key << "] [" << c.value << "]";
  }
}

}  // namespace
