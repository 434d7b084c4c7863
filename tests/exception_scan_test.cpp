// The exception scan behind db_query and db_query_execute: the counting rule, which side is the
// pattern, zero-condition lines, several lines with one id, malformed lines met on every query,
// the end of the text at a NUL, and the exact messages with tracing off and on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "iop_db.h"
#include "module/store.h"
#include "query/exception_scan.h"
#include "query/kvp.h"
#include "query/query_calls.h"
#include "store_fixture.h"

namespace {

using iop_db_test::debug;
using iop_db_test::error;
using iop_db_test::kNotWritten;
using iop_db_test::LogMessage;
using iop_db_test::Pairs;
using iop_db_test::StoreFixture;

using ScanTest = StoreFixture;

constexpr uint16_t M = DB_RESULT_MATCH;
constexpr uint16_t N = DB_RESULT_NO_MATCH;

struct ScanCase {
  std::string db;
  std::string id;
  Pairs pairs;
  uint16_t result;
};

TEST_F(ScanTest, Answers) {
  const ScanCase cases[] = {
      // The threshold is the line's number of conditions; every fitting combination counts.
      {"Q A=1 B=2", "Q", {{"A", "1"}, {"B", "2"}}, M},
      {"Q A=1 B=2", "Q", {{"A", "1"}}, N},
      {"Q A=1 B=2", "Q", {{"A", "1"}, {"B", "2"}, {"X", "3"}}, M},
      {"Q A=1 B=2", "Q", {{"A", "1"}, {"A", "1"}}, M},
      {"Q A=1 B=2", "Q", {{"*", "*"}}, M},
      {"Q A=1 B=2", "Q", {{"*", "1"}}, N},
      {"Q A=1 B=2", "Q", {{"B", "2"}, {"A", "1"}}, M},
      {"Q AB=1 AC=1", "Q", {{"A*", "1"}}, M},
      {"Q AB=1 AC=2", "Q", {{"A*", "1"}}, N},
      // Query ids compare byte for byte.
      {"Q", "Q", {{"K", "V"}}, M},
      {"Q", "q", {{"K", "V"}}, N},
      {"Q", "Q ", {{"K", "V"}}, N},
      {"Q\r\n", "Q", {{"K", "V"}}, N},
      // Query keys are patterns against line keys, line values against query values.
      {"Q NAME=Car*", "Q", {{"NAME", "Carkit"}}, M},
      {"Q NAME=Car*", "Q", {{"name", "Carkit"}}, M},
      {"Q NAME=Car*", "Q", {{"NAME", "Bus"}}, N},
      {"Q AxB=1", "Q", {{"A_B", "1"}}, M},
      {"Q A_B=1", "Q", {{"AxB", "1"}}, N},
      {"Q A=_", "Q", {{"A", "1"}}, M},
      {"Q A=1", "Q", {{"A", "_"}}, N},
      {"Q KEY=1", "Q", {{"K*", "1"}}, M},
      {"Q K=1", "Q", {{"K", "*"}}, M},
      {"Q *=1", "Q", {{"ANY", "1"}}, M},
      {"Q K=1", "Q", {{"K", "\"1\""}}, N},
      // The first line that reaches its threshold decides; earlier lines do not hide it.
      {"Q A=1 BCD\nQ A=1", "Q", {{"A", "1"}}, M},
      {"Q A=2\nQ A=1", "Q", {{"A", "1"}}, M},
      {"Q A=1 B=2\nQ A=1", "Q", {{"A", "1"}}, M},
      {"Q A=1\nQ", "Q", {{"B", "2"}}, M},
      {"R\nQ A=1", "Q", {{"B", "2"}}, N},
      // Lines: runs of LF, comment lines, CRLF, and the NUL that ends the text.
      {"", "Q", {{"K", "V"}}, N},
      {"# only\n\n\n-x\n/y\n", "Q", {{"K", "V"}}, N},
      {"\n\n\nQ A=1\n\n", "Q", {{"A", "1"}}, M},
      {"Q A=1\r\nR B=2\r\n", "R", {{"B", "2"}}, M},
      {"#Q\nQ A=1", "Q", {{"A", "1"}}, M},
      {std::string("R\n\0Q\n", 5), "Q", {{"K", "V"}}, N},
      {std::string("R\n\0Q\n", 5), "R", {{"K", "V"}}, M},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE("database [" + c.db + "], query " + c.id);
    open_db(c.db);
    if (HasFatalFailure()) return;
    EXPECT_EQ(run(iop_db::db_query_execute, c.id, c.pairs), c.result);
    iop_db::db_close(0);
  }
}

TEST_F(ScanTest, MessagesWithTracingOff) {
  open_db("Q A=1 B=2\n");
  uint16_t result = kNotWritten;
  EXPECT_EQ(iop_db::db_query(0, 0, "Q", "*", "*", &result), DB_STATUS_OK);
  EXPECT_EQ(result, M);
  EXPECT_EQ(log.take(),
            (std::vector<LogMessage>{debug("db_query: id Q :: key *, value *"),
                                     debug("execute_query: MATCH!"), debug("db_query: result 0")}));
  EXPECT_EQ(iop_db::db_query(0, 0, "Q", "A", "1", &result), DB_STATUS_OK);
  EXPECT_EQ(result, N);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{debug("db_query: id Q :: key A, value 1"),
                                                 debug("db_query: result 1")}));

  EXPECT_EQ(run(iop_db::db_query_execute, "Q", {{"A", "1"}, {"B", "2"}}), M);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{debug("execute_query: MATCH!"),
                                                 debug("db_query_execute: result 0")}));
  EXPECT_EQ(run(iop_db::db_query_execute, "Q", {{"A", "1"}}), N);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{debug("db_query_execute: result 1")}));
}

LogMessage call(const std::string& pattern, const std::string& string) {
  return debug("icuLikeCompare: pattern [" + pattern + "], string [" + string + "]");
}

TEST_F(ScanTest, MessagesWithTracingOn) {
  open_db("R X=1\nQ A=1 B=2\nQ\nS Y=1\n");
  iop_db_verbose = 1;
  uint16_t result = kNotWritten;
  EXPECT_EQ(iop_db::db_query(0, 0, "Q", "A", "1", &result), DB_STATUS_OK);
  EXPECT_EQ(result, M);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{
                            debug("db_query: id Q :: key A, value 1"),
                            debug("evaluate_line: line=R X=1"),
                            debug("evaluate_line: QUERY ID R X=1"),
                            debug("evaluate_line: line=Q A=1 B=2"),
                            debug("evaluate_line: QUERY ID Q A=1"),
                            debug("evaluate_line: QUERY ID Q B=2"),
                            call("A", "A"),
                            debug("match: A MATCH VAL ? 1 - 1"),
                            call("1", "1"),
                            debug("match: MATCH! A=1"),
                            call("A", "B"),
                            debug("match: queryid Q matches 1 (2)"),
                            debug("evaluate_line: line=Q"),
                            debug("match: queryid Q matches 0 (0)"),
                            debug("execute_query: MATCH!"),
                            debug("db_query: result 0"),
                        }));

  EXPECT_EQ(run(iop_db::db_query_execute, "S", {{"Y", "1"}, {"Y*", "2"}}), M);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{
                            debug("evaluate_line: line=R X=1"),
                            debug("evaluate_line: QUERY ID R X=1"),
                            debug("evaluate_line: line=Q A=1 B=2"),
                            debug("evaluate_line: QUERY ID Q A=1"),
                            debug("evaluate_line: QUERY ID Q B=2"),
                            debug("evaluate_line: line=Q"),
                            debug("evaluate_line: line=S Y=1"),
                            debug("evaluate_line: QUERY ID S Y=1"),
                            call("Y", "Y"),
                            debug("match: Y MATCH VAL ? 1 - 1"),
                            call("1", "1"),
                            debug("match: MATCH! Y=1"),
                            call("Y*", "Y"),
                            debug("match: Y* MATCH VAL ? 1 - 2"),
                            call("1", "2"),
                            debug("match: queryid S matches 1 (1)"),
                            debug("execute_query: MATCH!"),
                            debug("db_query_execute: result 0"),
                        }));
}

// Lines are parsed before their id is compared, anew on every query: a malformed or over-long
// line reports itself on each query that reaches it, whatever id is asked for.
TEST_F(ScanTest, MalformedLinesReportOnEveryQueryThatReachesThem) {
  open_db("BAD A=1 XYZ\nLONG A=1 B=2 C=3 D=4 E=5 F=6\nR\n");
  const std::vector<LogMessage> parser_messages = {
      error("check_kvp: exception invalid, ignored [XYZ]"),
      error("evaluate_line: too many keyvaluepairs in exception")};
  for (int round = 0; round < 2; ++round) {
    uint16_t result = kNotWritten;
    EXPECT_EQ(iop_db::db_query(0, 0, "R", "K", "V", &result), DB_STATUS_OK);
    EXPECT_EQ(result, M);
    EXPECT_EQ(log.take(),
              (std::vector<LogMessage>{
                  debug("db_query: id R :: key K, value V"), parser_messages[0], parser_messages[1],
                  debug("execute_query: MATCH!"), debug("db_query: result 0")}));
  }
  EXPECT_EQ(run(iop_db::db_query_execute, "ABSENT", {{"K", "V"}}), N);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{parser_messages[0], parser_messages[1],
                                                 debug("db_query_execute: result 1")}));
  // The over-long line is used with its five conditions.
  EXPECT_EQ(run(iop_db::db_query_execute, "LONG", {{"*", "*"}}), M);
  EXPECT_EQ(run(iop_db::db_query_execute, "BAD", {{"A", "1"}}), N);
}

TEST_F(ScanTest, ScanStoppingEarlierDoesNotReachMalformedLine) {
  open_db("R\nBAD A=1 XYZ\n");
  uint16_t result = kNotWritten;
  EXPECT_EQ(iop_db::db_query(0, 0, "R", "K", "V", &result), DB_STATUS_OK);
  EXPECT_EQ(log.take(),
            (std::vector<LogMessage>{debug("db_query: id R :: key K, value V"),
                                     debug("execute_query: MATCH!"), debug("db_query: result 0")}));
}

// The scan cuts and parses a copy: the module's text stays as loaded, whichever way the scan
// ends, so the same query gives the same answer again.
TEST(ExceptionScan, LeavesTheLoadedTextUnchanged) {
  iop_db_test::LogCapture log;
  const std::string text = "# c\nQ A=\"1\" B=2\r\nR X=1 BAD\n\nS\n";
  struct Query {
    const char* id;
    const char* key;
    const char* value;
    iop_db::ScanResult result;
  } const queries[] = {
      {"Q", "*", "*", iop_db::ScanResult::kMatch},
      {"S", "K", "V", iop_db::ScanResult::kMatch},
      {"T", "K", "V", iop_db::ScanResult::kNoMatch},
      {"Q", "*", "*", iop_db::ScanResult::kMatch},
  };
  std::string data = text;
  iop_db::t_module module = {};
  module.data = data.data();
  module.size = static_cast<int32_t>(data.size() + 1);
  for (const Query& q : queries) {
    iop_db::t_kvp query;
    query.id = const_cast<char*>(q.id);
    query.key[0] = const_cast<char*>(q.key);
    query.value[0] = const_cast<char*>(q.value);
    query.nbr_kvp = 1;
    EXPECT_EQ(iop_db::execute_query(&module, &query, iop_db::ScanMode::kPlain), q.result) << q.id;
    EXPECT_EQ(std::string(data.c_str(), data.size()), text);
  }
}

}  // namespace
