// The exception scan behind db_query and db_query_execute: the counting rule, which side is the
// pattern, zero-condition lines, several lines with one id, malformed lines met on every query,
// the end of the text at a NUL, and the exact messages with tracing off and on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boundary/query_calls.h"
#include "boundary/store_calls.h"
#include "iop_db.h"
#include "store/store.h"
#include "store/store_state.h"
#include "store_fixture.h"

namespace {

using iop_db_test::debug;
using iop_db_test::error;
using iop_db_test::kNotWritten;
using iop_db_test::LogMessage;
using iop_db_test::Pairs;
using iop_db_test::StoreFixture;

using ScanTest = StoreFixture;

// The logged texts "result 0" and "result 1" further down are these two values: 0 for a match, 1
// for none.
constexpr uint16_t M = DB_RESULT_MATCH;
constexpr uint16_t N = DB_RESULT_NO_MATCH;

// One row of the answer table: the text to load, one query on it and the answer expected.
struct ScanCase {
  // A std::string, not a C string, because two rows hold a NUL inside the text and are built with
  // an explicit length of 5.
  std::string db;
  std::string id;
  Pairs pairs;
  uint16_t result;
};

TEST_F(ScanTest, Answers) {
  // A line matches when its count of fitting combinations reaches its number of conditions,
  // whichever ones they are. Against "A=1 B=2", the pair A=1 given twice counts 1 + 1 = 2 and
  // matches though B never fits, and a single "*"="*" fits both conditions. In the length rows "Q
  // A=" takes 4 bytes, so 251 and 65531 value bytes end the condition at byte 255 and 65535, and
  // one byte more steps past.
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
      {"Q A=1\nR\nQ A=2", "Q", {{"A", "2"}}, M},
      // Lines and tokens have no length limit.
      {"Q K=" + std::string(100000, 'x'), "Q", {{"K", std::string(100000, 'x')}}, M},
      {"Q K=" + std::string(100000, 'x'), "Q", {{"K", std::string(99999, 'x')}}, N},
      {"R\nQ A=1", "Q", {{"B", "2"}}, N},
      // Conditions that lie past the first 255 and 65535 bytes of their line, and ones that end
      // exactly there.
      {"Q" + std::string(300, ' ') + "A=1 B=22", "Q", {{"A", "1"}, {"B", "22"}}, M},
      {"Q" + std::string(300, ' ') + "A=1 B=22", "Q", {{"A", "1"}, {"B", "2"}}, N},
      {"Q" + std::string(70000, ' ') + "A=1 B=22", "Q", {{"A", "1"}, {"B", "22"}}, M},
      {"Q" + std::string(70000, ' ') + "A=1 B=22", "Q", {{"A", "1"}, {"B", "222"}}, N},
      {"Q A=" + std::string(251, 'x'), "Q", {{"A", std::string(251, 'x')}}, M},
      {"Q A=" + std::string(252, 'x'), "Q", {{"A", std::string(252, 'x')}}, M},
      {"Q A=" + std::string(65531, 'x'), "Q", {{"A", std::string(65531, 'x')}}, M},
      {"Q A=" + std::string(65532, 'x'), "Q", {{"A", std::string(65532, 'x')}}, M},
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
    // A fatal assertion inside a helper returns from that helper only, so the test has to stop
    // itself before it queries a text that did not load.
    if (HasFatalFailure()) return;
    EXPECT_EQ(run(iop_db::db_query_execute, c.id, c.pairs), c.result);
    // Each row needs the store to itself, so its text is closed before the next one is opened.
    iop_db::db_close(0);
  }
}

// With tracing off the scan itself writes a single line for a match and none for a miss. The other
// messages come from the calls around it.
TEST_F(ScanTest, MessagesWithTracingOff) {
  open_db("Q A=1 B=2\n");
  uint16_t result = kNotWritten;
  EXPECT_EQ(iop_db::db_query(0, 0, "Q", "*", "*", &result), DB_STATUS_OK);
  EXPECT_EQ(result, M);
  // take() also empties the log, so every expected list holds only what was written since the take
  // before it. A message left over from the load would fail this first one.
  EXPECT_EQ(log.take(),
            (std::vector<LogMessage>{debug("db_query: id Q :: key *, value *"),
                                     debug("execute_query: MATCH!"), debug("db_query: result 0")}));
  // A=1 fits one condition of two, so the count stays at 1 against a threshold of 2.
  EXPECT_EQ(iop_db::db_query(0, 0, "Q", "A", "1", &result), DB_STATUS_OK);
  EXPECT_EQ(result, N);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{debug("db_query: id Q :: key A, value 1"),
                                                 debug("db_query: result 1")}));

  // The prepared query writes its result but, unlike db_query, no message that names the id and
  // pair at the start.
  EXPECT_EQ(run(iop_db::db_query_execute, "Q", {{"A", "1"}, {"B", "2"}}), M);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{debug("execute_query: MATCH!"),
                                                 debug("db_query_execute: result 0")}));
  EXPECT_EQ(run(iop_db::db_query_execute, "Q", {{"A", "1"}}), N);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{debug("db_query_execute: result 1")}));
}

// The expected trace of one comparison, pattern first. The sides swap between key and value: the
// query's key is the pattern for the line's key, but the line's value is the pattern for the
// query's value. So call("1", "2") below is line value 1 against query value 2.
LogMessage call(const std::string& pattern, const std::string& string) {
  return debug("icuLikeCompare: pattern [" + pattern + "], string [" + string + "]");
}

// Pins the order of the traces: a line is traced, then its conditions, and comparisons follow only
// if the id is the query's. A value is compared only after its key has fitted, so B, whose key
// fails, has no value comparison. The first Q line ends at "matches 1 (2)", the bare Q line
// matches at "matches 0 (0)", and S is never reached.
TEST_F(ScanTest, MessagesWithTracingOn) {
  open_db("R X=1\nQ A=1 B=2\nQ\nS Y=1\n");
  // Set after the load, because opening a database runs a query of its own, the one that looks for
  // this switch in the text.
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

  // Both pairs are compared although the first already brings the count to the threshold of 1: the
  // count is judged once the line's combinations are done. The key Y* fits Y too, but value 1 does
  // not fit 2, so the line ends at "matches 1 (1)".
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
  // XYZ has no "=", which rejects its whole line, and LONG has six conditions where five are kept.
  // R has none, so any query for R matches there, after both errors.
  open_db("BAD A=1 XYZ\nLONG A=1 B=2 C=3 D=4 E=5 F=6\nR\n");
  const std::vector<LogMessage> parser_messages = {
      error("check_kvp: exception invalid, ignored [XYZ]"),
      error("evaluate_line: too many keyvaluepairs in exception")};
  // The second round catches an error that is written only when the text is first parsed and is
  // lost once a parse is kept for later queries.
  for (int round = 0; round < 2; ++round) {
    uint16_t result = kNotWritten;
    EXPECT_EQ(iop_db::db_query(0, 0, "R", "K", "V", &result), DB_STATUS_OK);
    EXPECT_EQ(result, M);
    EXPECT_EQ(log.take(),
              (std::vector<LogMessage>{
                  debug("db_query: id R :: key K, value V"), parser_messages[0], parser_messages[1],
                  debug("execute_query: MATCH!"), debug("db_query: result 0")}));
  }
  // No line has this id, so the scan runs to the end of the text and writes both errors without a
  // match.
  EXPECT_EQ(run(iop_db::db_query_execute, "ABSENT", {{"K", "V"}}), N);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{parser_messages[0], parser_messages[1],
                                                 debug("db_query_execute: result 1")}));
  // The over-long line is used with its five conditions.
  EXPECT_EQ(run(iop_db::db_query_execute, "LONG", {{"*", "*"}}), M);
  // A=1 alone would fit, but the rejected line is not used even for the conditions that stand
  // before the malformed one.
  EXPECT_EQ(run(iop_db::db_query_execute, "BAD", {{"A", "1"}}), N);
}

// The bare R line matches at once with 0 of 0 conditions, so the malformed line behind it must
// stay silent.
TEST_F(ScanTest, ScanStoppingEarlierDoesNotReachMalformedLine) {
  open_db("R\nBAD A=1 XYZ\n");
  uint16_t result = kNotWritten;
  EXPECT_EQ(iop_db::db_query(0, 0, "R", "K", "V", &result), DB_STATUS_OK);
  EXPECT_EQ(log.take(),
            (std::vector<LogMessage>{debug("db_query: id R :: key K, value V"),
                                     debug("execute_query: MATCH!"), debug("db_query: result 0")}));
}

// Of several lines with the query's id the first that reaches its threshold stops the scan, so
// only the malformed lines before it report.
TEST_F(ScanTest, ReportsMalformedLinesUpToTheFirstMatchOnly) {
  // A=1 with B=1 reaches 2 of 2 on the first Q line, before YYY. B=2 counts 0 there and matches on
  // the second Q line, after YYY; adding A=1 brings the first line to only 1 of 2, so the outcome
  // is the same. A=1 alone gets 1 of 2, then 0 of 1, and matches on the last line, after YYY and
  // ZZZ.
  open_db("P A=9\nQ A=1 B=1\nBAD X=1 YYY\nQ B=2\nBAD X=1 ZZZ\nQ A=1\n");
  const LogMessage yyy = error("check_kvp: exception invalid, ignored [YYY]");
  const LogMessage zzz = error("check_kvp: exception invalid, ignored [ZZZ]");
  const LogMessage match = debug("execute_query: MATCH!");
  const LogMessage result = debug("db_query_execute: result 0");
  struct Case {
    Pairs pairs;
    std::vector<LogMessage> messages;
  } const cases[] = {
      {{{"A", "1"}, {"B", "1"}}, {match, result}},
      {{{"B", "2"}}, {yyy, match, result}},
      {{{"B", "2"}, {"A", "1"}}, {yyy, match, result}},
      {{{"A", "1"}}, {yyy, zzz, match, result}},
  };
  for (const Case& c : cases) {
    // Labels a case by its first pair, so a case needs at least one pair. The first and last cases
    // both read "A=1".
    SCOPED_TRACE(c.pairs[0].first + "=" + c.pairs[0].second);
    EXPECT_EQ(run(iop_db::db_query_execute, "Q", c.pairs), M);
    EXPECT_EQ(log.take(), c.messages);
  }
}

// The matching line's own parser message comes before the match, as that line is parsed first.
TEST_F(ScanTest, MatchingLineReportsItsOwnMessage) {
  // The sixth condition brings the error, yet the line still matches with the five it keeps. The
  // BAD line stands after the match and adds nothing.
  open_db("R A=1 B=2 C=3 D=4 E=5 F=6\nBAD A=1 XYZ\n");
  EXPECT_EQ(run(iop_db::db_query_execute, "R", {{"*", "*"}}), M);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{
                            error("evaluate_line: too many keyvaluepairs in exception"),
                            debug("execute_query: MATCH!"), debug("db_query_execute: result 0")}));
}

// Many query ids, some alike: each query finds the lines of its own id only.
TEST_F(ScanTest, ManyQueryIds) {
  std::string db;
  // Each line's value repeats the number in its id, so a lookup that lands on another id's line
  // gives a wrong answer instead of passing by chance.
  for (int i = 0; i < 3000; ++i) db += "ID" + std::to_string(i) + " K=" + std::to_string(i) + "\n";
  // Three near misses: an id that differs from ID7 only in case, one that keeps a CR before the
  // space, and one that is a prefix of all the generated ids.
  db += "id7 K=x\nID7\r K=y\nID K=z\n";
  open_db(db);
  // Steps of 7 sample 429 ids and include ID7, the one with look-alikes. Asking each id for i + 1
  // uses the value on the next id's line, which must not be found.
  for (int i = 0; i < 3000; i += 7) {
    const std::string id = "ID" + std::to_string(i);
    EXPECT_EQ(run(iop_db::db_query_execute, id, {{"K", std::to_string(i)}}), M) << id;
    EXPECT_EQ(run(iop_db::db_query_execute, id, {{"K", std::to_string(i + 1)}}), N) << id;
  }
  EXPECT_EQ(run(iop_db::db_query_execute, "ID7", {{"K", "x"}}), N);
  EXPECT_EQ(run(iop_db::db_query_execute, "ID7", {{"K", "y"}}), N);
  EXPECT_EQ(run(iop_db::db_query_execute, "ID", {{"K", "z"}}), M);
  // The generated ids end at ID2999, so this is the first number past them.
  EXPECT_EQ(run(iop_db::db_query_execute, "ID3000", {{"K", "3000"}}), N);
}

// Tells the messages that only tracing adds from the others. A new kind of trace needs its prefix
// here, or the test below takes it for a changed message.
bool is_trace(const LogMessage& m) {
  // The two evaluate_line prefixes are spelled out further because the error "evaluate_line: too
  // many keyvaluepairs in exception" starts alike and must be kept. Searching backwards from
  // position 0 can only find the prefix at the very start.
  for (const char* prefix : {"evaluate_line: line=", "evaluate_line: QUERY ID ",
                             "icuLikeCompare: ", "match: ", "match_and_range: "})
    if (m.text.rfind(prefix, 0) == 0) return true;
  return false;
}

// Tracing adds trace messages and changes nothing else: not the answers, and not the other
// messages or their order, over a database of awkward lines.
TEST_F(ScanTest, TracingChangesOnlyTheTraces) {
  // No expected answers are given for this text: each query is compared only with its own second
  // run, so any line may be added here.
  open_db(
      "# comment\n ID A=1 BCD\nID A=1 B=2 C=3 D=4 E=5 F=6\nID A=1\r\nID A=2 \r\nQ A=1 B==2\n"
      "ID NAME=\"Kit\" \"K\"=v\nID =abc AB= K=\"\"\n   \nQ NAME=\"My Car\"\nID\tA=1\n"
      "\"Q\" A=1\nQ K=\xC3\xA9 \xC3\xA9\nQ KEY_START_PROD_ID=5 KEY_END_PROD_ID=9\n"
      "ID A=3 X B=4\nID\r\n\r\nR A=1 A=1\nQ\nID X A=1\nID A=9\n");
  // Some ids contain a tab, a CR or quotes, as they stand in the text above, and "none" takes the
  // scan through every line.
  const char* const ids[] = {"ID", "Q", "R", "\"Q\"", "ID\tA=1", "ID\r", "\r", "#", "none"};
  // The empty key and the empty values aim at the conditions "=abc", "AB=" and K="", and 7 lies
  // between the start 5 and the end 9 of the range line.
  const Pairs queries[] = {
      {{"*", "*"}},
      {{"A", "1"}},
      {{"A", "2"}, {"B", "2"}},
      {{"NAME", "Kit"}, {"K", "v"}},
      {{"", "abc"}, {"AB", ""}, {"K", ""}},
      {{"K", "\xC3\x89"}},
      {{"KEY_DID_PROD_ID_RANGE", "7"}},
      {{"A", "3"}, {"B", "4"}},
  };
  for (const char* id : ids) {
    for (const Pairs& pairs : queries) {
      for (iop_db_test::QueryRunner runner :
           {iop_db::db_query_execute, iop_db::db_query_execute_match_and_range}) {
        SCOPED_TRACE(std::string("query ") + id + " " + pairs[0].first + "=" + pairs[0].second);
        // Must be cleared on each pass, since the traced run of the pass before leaves it at 1.
        iop_db_verbose = 0;
        const uint16_t quiet = run(runner, id, pairs);
        // Taken before the traced run starts, so that the two runs' messages do not mix.
        const std::vector<LogMessage> quiet_messages = log.take();
        iop_db_verbose = 1;
        const uint16_t traced = run(runner, id, pairs);
        std::vector<LogMessage> untraced;
        // Filtering keeps the order of what remains, so comparing the lists checks the order as
        // well as the texts.
        for (const LogMessage& m : log.take())
          if (!is_trace(m)) untraced.push_back(m);
        EXPECT_EQ(traced, quiet);
        EXPECT_EQ(untraced, quiet_messages);
      }
    }
  }
  iop_db_verbose = 0;
}

// Queries never write the loaded text, whichever way their scan ends, so the same query gives
// the same answer again.
TEST_F(ScanTest, LeavesTheLoadedTextUnchanged) {
  // The text ends without a newline, so its last line, which is also over-long, runs right up to
  // the closing NUL.
  const std::string text = "# c\nQ A=\"1\" B=2\r\nR X=1 BAD\n\nS\nT A=1 B=2 C=3 D=4 E=5 F=6";
  open_db(text);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(run(iop_db::db_query_execute, "Q", {{"*", "*"}}), M);
    EXPECT_EQ(run(iop_db::db_query_execute, "S", {{"K", "V"}}), M);
    EXPECT_EQ(run(iop_db::db_query_execute_match_and_range, "T", {{"*", "*"}}), M);
    // An absent id makes the scan pass every line, the malformed ones included, before it gives
    // up.
    EXPECT_EQ(run(iop_db::db_query_execute, "U", {{"K", "V"}}), N);
    // The same full pass again with tracing on, because the traced scan walks the text
    // differently.
    iop_db_verbose = 1;
    EXPECT_EQ(run(iop_db::db_query_execute, "U", {{"K", "V"}}), N);
    iop_db_verbose = 0;
    const iop_db::StoreSnapshot store = iop_db::inspect_store();
    // The stored size counts the closing NUL. A wrong size ends the test here, before the bytes
    // are compared.
    ASSERT_EQ(store.size, static_cast<int32_t>(text.size() + 1));
    // The NUL is appended as a one-character string because appending the literal "\0" would add
    // nothing, and the terminator must be unchanged too.
    EXPECT_EQ(store.text, text + std::string(1, '\0'));
  }
}

}  // namespace
