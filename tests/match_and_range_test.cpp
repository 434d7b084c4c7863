// The match-and-range query: product ids against the bounds of a line, the exact key that asks
// for range tests, the pattern-matched bound names, decimal reading of ids and bounds, and the
// messages with tracing off and on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boundary/query_calls.h"
#include "boundary/store_calls.h"
#include "iop_db.h"
#include "store_fixture.h"

namespace {

using iop_db_test::debug;
using iop_db_test::LogMessage;
using iop_db_test::Pairs;
using iop_db_test::StoreFixture;

using RangeTest = StoreFixture;

constexpr uint16_t M = DB_RESULT_MATCH;
constexpr uint16_t N = DB_RESULT_NO_MATCH;
const char* const kRange = "KEY_DID_PROD_ID_RANGE";

struct RangeCase {
  const char* db;
  Pairs pairs;
  uint16_t range_result;  // db_query_execute_match_and_range
  uint16_t plain_result;  // db_query_execute
};

TEST_F(RangeTest, Answers) {
  const char* const both = "Q KEY_START_PROD_ID=100 KEY_END_PROD_ID=200";
  const RangeCase cases[] = {
      {both, {{kRange, "100"}}, M, N},
      {both, {{kRange, "150"}}, M, N},
      {both, {{kRange, "200"}}, M, N},
      {both, {{kRange, "99"}}, N, N},
      {both, {{kRange, "201"}}, N, N},
      // Each range pair is counted against each bound, even if none lies within the range.
      {both, {{kRange, "50"}, {kRange, "250"}}, M, N},
      {both, {{kRange, "50"}, {kRange, "60"}}, M, N},
      {"Q KEY_A=7 KEY_START_PROD_ID=100 KEY_END_PROD_ID=200",
       {{"KEY_A", "7"}, {kRange, "150"}},
       M,
       N},
      {"Q KEY_A=7 KEY_START_PROD_ID=100 KEY_END_PROD_ID=200",
       {{"KEY_A", "8"}, {kRange, "150"}},
       N,
       N},
      // One bound is a range open on the other side.
      {"Q KEY_START_PROD_ID=100", {{kRange, "500"}}, M, N},
      {"Q KEY_START_PROD_ID=100", {{kRange, "99"}}, N, N},
      {"Q KEY_END_PROD_ID=100", {{kRange, "-5"}}, M, N},
      {"Q KEY_END_PROD_ID=100", {{kRange, "101"}}, N, N},
      // Bound names are patterns: case folds, "_" is any character.
      {"Q key_start_prod_id=100", {{kRange, "150"}}, M, N},
      {"Q KEY.START.PROD.ID=100", {{kRange, "150"}}, M, N},
      {"Q KEY_START_PROD_IDX=100", {{kRange, "150"}}, N, N},
      // Only the exact key asks for range tests.
      {both, {{"key_did_prod_id_range", "150"}}, N, N},
      {both, {{"KEY_DID_PROD_ID_RANG*", "150"}}, N, N},
      // A fitting key leads to the value test only.
      {"Q KEY_DID_PROD_ID_RANGE=150", {{kRange, "150"}}, M, M},
      {"Q KEY_DID_PROD_ID_RANGE=150", {{kRange, "151"}}, N, N},
      {"Q KEY_START_PROD_ID=100", {{"KEY_*", "150"}}, N, N},
      {"Q KEY_START_PROD_ID=100", {{"KEY_*", "100"}}, M, M},
      // A line key with a '*' that the product id's key reaches is fitted by that key, so the
      // value is compared and no bound is tested, although the bound names fit it too.
      {"Q *=100", {{kRange, "150"}}, N, N},
      {"Q *=100", {{kRange, "100"}}, M, M},
      {"Q KEY_*=100", {{kRange, "150"}}, N, N},
      {"Q KEY*=100", {{kRange, "150"}}, N, N},
      {"Q KEY_S*=100", {{kRange, "150"}}, M, N},
      {"Q KEY_E*=200", {{kRange, "150"}}, M, N},
      // Decimal reading: no digits read as 0, text after the digits is ignored.
      {"Q KEY_END_PROD_ID=0", {{kRange, "abc"}}, M, N},
      {"Q KEY_END_PROD_ID=0", {{kRange, "1"}}, N, N},
      {"Q KEY_START_PROD_ID=xyz", {{kRange, "0"}}, M, N},
      {"Q KEY_START_PROD_ID=xyz", {{kRange, "-1"}}, N, N},
      {"Q KEY_START_PROD_ID=1", {{kRange, "0x10"}}, N, N},
      {"Q KEY_START_PROD_ID=16", {{kRange, "  +16abc"}}, M, N},
      {"Q KEY_START_PROD_ID=16", {{kRange, "\t16"}}, M, N},
      {"Q KEY_END_PROD_ID=-3", {{kRange, "-3"}}, M, N},
      // Numbers outside 32 bits saturate.
      {"Q KEY_START_PROD_ID=2147483647", {{kRange, "99999999999"}}, M, N},
      {"Q KEY_END_PROD_ID=2147483646", {{kRange, "99999999999"}}, N, N},
      {"Q KEY_END_PROD_ID=-2147483648", {{kRange, "-99999999999"}}, M, N},
      {"Q KEY_START_PROD_ID=4294967396", {{kRange, "2147483646"}}, N, N},
      // Without a range pair the answer is that of the plain scan.
      {"Q A=1 B=2", {{"A", "1"}, {"B", "2"}}, M, M},
      {"Q A=1 B=2", {{"A", "1"}}, N, N},
      {"Q", {{"K", "V"}}, M, M},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::string("database [") + c.db + "], first pair " + c.pairs[0].first + "=" +
                 c.pairs[0].second);
    open_db(c.db);
    if (HasFatalFailure()) return;
    EXPECT_EQ(run(iop_db::db_query_execute_match_and_range, "Q", c.pairs), c.range_result);
    EXPECT_EQ(run(iop_db::db_query_execute, "Q", c.pairs), c.plain_result);
    iop_db::db_close(0);
  }
}

TEST_F(RangeTest, MessagesWithTracingOff) {
  open_db("R\nQ KEY_START_PROD_ID=100 KEY_END_PROD_ID=200\n");
  EXPECT_EQ(run(iop_db::db_query_execute_match_and_range, "Q", {{kRange, "150"}}), M);
  EXPECT_EQ(log.take(),
            (std::vector<LogMessage>{debug("execute_query_match_and_range: MATCH AND RANGE!"),
                                     debug("db_query_execute_match_and_range: result 0")}));
  EXPECT_EQ(run(iop_db::db_query_execute_match_and_range, "Q", {{kRange, "250"}}), N);
  EXPECT_EQ(log.take(),
            (std::vector<LogMessage>{debug("db_query_execute_match_and_range: result 1")}));
}

LogMessage call(const std::string& pattern, const std::string& string) {
  return debug("icuLikeCompare: pattern [" + pattern + "], string [" + string + "]");
}

TEST_F(RangeTest, MessagesWithTracingOn) {
  open_db("Q KEY_A=7 KEY_START_PROD_ID=100 KEY_END_PROD_ID=200\n");
  iop_db_verbose = 1;
  EXPECT_EQ(run(iop_db::db_query_execute_match_and_range, "Q", {{"KEY_A", "7"}, {kRange, "150"}}),
            M);
  EXPECT_EQ(log.take(),
            (std::vector<LogMessage>{
                debug("evaluate_line: line=Q KEY_A=7 KEY_START_PROD_ID=100 "
                      "KEY_END_PROD_ID=200"),
                debug("evaluate_line: QUERY ID Q KEY_A=7"),
                debug("evaluate_line: QUERY ID Q KEY_START_PROD_ID=100"),
                debug("evaluate_line: QUERY ID Q KEY_END_PROD_ID=200"),
                // KEY_A=7: the value test, and no range tests for other keys.
                call("KEY_A", "KEY_A"),
                debug("match_and_range: KEY_A MATCH VAL ? 7 - 7"),
                call("7", "7"),
                debug("match_and_range: MATCH! KEY_A=7"),
                call("KEY_A", "KEY_START_PROD_ID"),
                call("KEY_A", "KEY_END_PROD_ID"),
                // The product id: the key test fails everywhere, then the bounds.
                call(kRange, "KEY_A"),
                call("KEY_START_PROD_ID", "KEY_A"),
                call("KEY_END_PROD_ID", "KEY_A"),
                call(kRange, "KEY_START_PROD_ID"),
                call("KEY_START_PROD_ID", "KEY_START_PROD_ID"),
                debug("match_and_range: KEY_START_PROD_ID START RANGE VAL ? 100 <= 150"),
                debug("match_and_range: START RANGE! KEY_START_PROD_ID=150"),
                call(kRange, "KEY_END_PROD_ID"),
                call("KEY_START_PROD_ID", "KEY_END_PROD_ID"),
                call("KEY_END_PROD_ID", "KEY_END_PROD_ID"),
                debug("match_and_range: KEY_END_PROD_ID END RANGE VAL ? 150 <= 200"),
                debug("match_and_range: END RANGE! KEY_END_PROD_ID=150"),
                debug("match_and_range: queryid Q match and range 3 (3)"),
                debug("execute_query_match_and_range: MATCH AND RANGE!"),
                debug("db_query_execute_match_and_range: result 0"),
            }));

  // Bounds that do not hold are traced without their success message.
  EXPECT_EQ(run(iop_db::db_query_execute_match_and_range, "Q", {{kRange, "250"}}), N);
  const std::vector<LogMessage> messages = log.take();
  const std::vector<LogMessage> range_messages = {
      debug("match_and_range: KEY_START_PROD_ID START RANGE VAL ? 100 <= 250"),
      debug("match_and_range: START RANGE! KEY_START_PROD_ID=250"),
      debug("match_and_range: KEY_END_PROD_ID END RANGE VAL ? 250 <= 200"),
      debug("match_and_range: queryid Q match and range 1 (3)"),
      debug("db_query_execute_match_and_range: result 1")};
  std::vector<LogMessage> untraced;
  for (const LogMessage& m : messages)
    if (m.text.rfind("icuLikeCompare: ", 0) != 0 && m.text.rfind("evaluate_line: ", 0) != 0)
      untraced.push_back(m);
  EXPECT_EQ(untraced, range_messages);
}

}  // namespace
