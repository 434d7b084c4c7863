// The line parser on single lines: comment lines, tokens and their limits, CRs, quotes, rejected
// and over-long lines, with the exact record it fills and the messages it writes, with tracing
// off and on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <string>
#include <utility>
#include <vector>

#include "iop_db.h"
#include "log_capture.h"
#include "text/kvp.h"
#include "text/line_count.h"
#include "text/line_parser.h"
#include "text/text_line.h"

namespace {

using iop_db_test::debug;
using iop_db_test::error;
using iop_db_test::LogCapture;
using iop_db_test::LogMessage;

using Conditions = std::vector<std::pair<std::string, std::string>>;

struct ParseCase {
  std::string line;
  int result;
  std::string id;  // checked when result is 1
  Conditions conditions;
  std::vector<LogMessage> messages;  // with tracing off
};

LogMessage invalid(const std::string& token) {
  return error("check_kvp: exception invalid, ignored [" + token + "]");
}
const LogMessage kTooMany = error("evaluate_line: too many keyvaluepairs in exception");

const std::vector<ParseCase>& cases() {
  static const std::vector<ParseCase> table = {
      // Comment lines: only the first byte counts.
      {"# x", 0, "", {}, {}},
      {"-x", 0, "", {}, {}},
      {"/x", 0, "", {}, {}},
      {"#", 0, "", {}, {}},
      {" # note", 0, "", {}, {invalid("note")}},
      // Query id and spacing.
      {"QUERY_A", 1, "QUERY_A", {}, {}},
      {"   ID    A=1   ", 1, "ID", {{"A", "1"}}, {}},
      {"ID\tA=1", 1, "ID\tA=1", {}, {}},
      {"\"Q\" A=1", 1, "\"Q\"", {{"A", "1"}}, {}},
      {"    ", 0, "", {}, {}},
      // CRs: removed at the end of a condition only.
      {"ID A=1\r", 1, "ID", {{"A", "1"}}, {}},
      {"ID A=1\r\r\r", 1, "ID", {{"A", "1"}}, {}},
      {"ID A=1 \r", 1, "ID", {{"A", "1"}}, {}},
      {"ID A=1  \r\r B=2", 1, "ID", {{"A", "1"}}, {}},
      {"ID\r", 1, "ID\r", {}, {}},
      {"\r", 1, "\r", {}, {}},
      {"ID A\rB=1", 1, "ID", {{"A\rB", "1"}}, {}},
      {"ID AB\r\r", 1, "ID", {}, {}},
      {"ID ABC\r", 0, "", {}, {invalid("ABC")}},
      // Short tokens end the conditions silently.
      {"ID X A=1", 1, "ID", {}, {}},
      {"ID A=", 1, "ID", {}, {}},
      {"ID A=1 B", 1, "ID", {{"A", "1"}}, {}},
      {"ID A=1 =2", 1, "ID", {{"A", "1"}}, {}},
      {"ID A=1 B C=3", 1, "ID", {{"A", "1"}}, {}},
      {"ID \xC3\xA9", 1, "ID", {}, {}},
      {"ID K=\xC3\xA9", 1, "ID", {{"K", "\xC3\xA9"}}, {}},
      // Not exactly one "=" rejects the whole line.
      {"ID A=1 BCD", 0, "", {}, {invalid("BCD")}},
      {"ID A=1 B==2", 0, "", {}, {invalid("B==2")}},
      {"ID K=\"a=b\"", 0, "", {}, {invalid("K=\"a=b\"")}},
      {"ID NAME=\"My Car\"", 0, "", {}, {invalid("Car\"")}},
      {"ID A=1 B C==3", 1, "ID", {{"A", "1"}}, {}},
      // Five conditions at most; a further token is not examined.
      {"ID A=1 B=2 C=3 D=4 E=5",
       1,
       "ID",
       {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}},
       {}},
      {"ID A=1 B=2 C=3 D=4 E=5   ",
       1,
       "ID",
       {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}},
       {}},
      {"ID A=1 B=2 C=3 D=4 E=5 F=6",
       1,
       "ID",
       {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}},
       {kTooMany}},
      {"ID A=1 B=2 C=3 D=4 E=5 XYZ",
       1,
       "ID",
       {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}},
       {kTooMany}},
      {"ID A=1 B=2 C=3 D=4 E=5 \r",
       1,
       "ID",
       {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}},
       {kTooMany}},
      {"ID A=1 A=1 A=2", 1, "ID", {{"A", "1"}, {"A", "1"}, {"A", "2"}}, {}},
      // Quotes: the first run without a quote stays.
      {"ID NAME=\"Kit\"", 1, "ID", {{"NAME", "Kit"}}, {}},
      {"ID \"NAME\"=Kit", 1, "ID", {{"NAME", "Kit"}}, {}},
      {"ID NAME=Car\"Kit\"", 1, "ID", {{"NAME", "Car"}}, {}},
      {"ID NAME=\"\"Kit", 1, "ID", {{"NAME", "Kit"}}, {}},
      {"ID K=a\"b\"c", 1, "ID", {{"K", "a"}}, {}},
      // Empty keys and values become empty texts.
      {"ID =abc", 1, "ID", {{"", "abc"}}, {}},
      {"ID AB=", 1, "ID", {{"AB", ""}}, {}},
      {"ID K=\"\"", 1, "ID", {{"K", ""}}, {}},
      {"ID \"\"=1", 1, "ID", {{"", "1"}}, {}},
      {"ID K=\"", 1, "ID", {{"K", ""}}, {}},
      // Tokens longer than the parser's 16-byte blocks, with what matters on either side of a
      // block's end.
      {"INTEROP_DISABLE_LE_SECURE_CONNECTIONS NAME=Carkit_Audio_System_0123 ADDR=00:1A:7D:*",
       1,
       "INTEROP_DISABLE_LE_SECURE_CONNECTIONS",
       {{"NAME", "Carkit_Audio_System_0123"}, {"ADDR", "00:1A:7D:*"}},
       {}},
      {"ID ABCDEFGHIJKLMNOPQRSTUVWXYZ=1", 1, "ID", {{"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "1"}}, {}},
      {"ID A=BCDEFGHIJKLMNOPQRSTUVWXYZ=1", 0, "", {}, {invalid("A=BCDEFGHIJKLMNOPQRSTUVWXYZ=1")}},
      {"ID A=BCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 C",
       1,
       "ID",
       {{"A", "BCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"}},
       {}},
      {"ID NAME=Carkit_Audio_System\"Kit\"", 1, "ID", {{"NAME", "Carkit_Audio_System"}}, {}},
      {"ID KEY=0123456789A", 1, "ID", {{"KEY", "0123456789A"}}, {}},
      {"ID KEY=0123456789AB", 1, "ID", {{"KEY", "0123456789AB"}}, {}},
      {"ID KEY=0123456789ABC", 1, "ID", {{"KEY", "0123456789ABC"}}, {}},
      {"ID KEY=0123456789ABC\r\r", 1, "ID", {{"KEY", "0123456789ABC"}}, {}},
  };
  return table;
}

bool is_comment(const std::string& line) {
  return !line.empty() && (line[0] == '#' || line[0] == '-' || line[0] == '/');
}

std::vector<LogMessage> traced_messages(const ParseCase& c) {
  if (is_comment(c.line)) return {};
  std::vector<LogMessage> out = {debug("evaluate_line: line=" + c.line)};
  out.insert(out.end(), c.messages.begin(), c.messages.end());
  if (c.result == 1)
    for (const auto& [key, value] : c.conditions)
      out.push_back(debug("evaluate_line: QUERY ID " + c.id + " " + key + "=" + value));
  return out;
}

// Parses one line in a buffer with guard bytes on both sides and checks the record, the
// messages and that nothing outside the line was written.
void check_case(const ParseCase& c, const std::vector<LogMessage>& expected, LogCapture& log) {
  SCOPED_TRACE("line [" + c.line + "]");
  const std::string guard_before = "<";
  const std::string guard_after = std::string(1, '\0') + ">GUARD";
  std::string buffer = guard_before + c.line + guard_after;
  char* line = buffer.data() + guard_before.size();

  char sentinel[] = "untouched";
  iop_db::t_kvp record;
  record.id = sentinel;
  record.nbr_kvp = -7;
  for (int i = 0; i < MAX_KVP; ++i) record.key[i] = record.value[i] = sentinel;

  EXPECT_EQ(iop_db::evaluate_line(line, &record), c.result);
  EXPECT_EQ(log.take(), expected);
  EXPECT_EQ(buffer.substr(0, guard_before.size()), guard_before);
  EXPECT_EQ(buffer.substr(guard_before.size() + c.line.size()), guard_after);
  if (is_comment(c.line)) {
    EXPECT_EQ(record.id, sentinel);
    EXPECT_EQ(record.nbr_kvp, -7);
  }
  if (c.result != 1) return;
  EXPECT_EQ(std::string(record.id), c.id);
  ASSERT_EQ(record.nbr_kvp, static_cast<int32_t>(c.conditions.size()));
  for (int i = 0; i < record.nbr_kvp; ++i) {
    EXPECT_EQ(std::string(record.key[i]), c.conditions[i].first) << "condition " << i;
    EXPECT_EQ(std::string(record.value[i]), c.conditions[i].second) << "condition " << i;
  }
  for (int i = record.nbr_kvp; i < MAX_KVP; ++i) {
    EXPECT_EQ(record.key[i], sentinel) << "entry " << i << " beyond nbr_kvp was written";
    EXPECT_EQ(record.value[i], sentinel) << "entry " << i << " beyond nbr_kvp was written";
  }
}

TEST(LineParser, LinesWithTracingOff) {
  LogCapture log;
  iop_db_verbose = 0;
  for (const ParseCase& c : cases()) check_case(c, c.messages, log);
}

TEST(LineParser, LinesWithTracingOn) {
  LogCapture log;
  iop_db_verbose = 1;
  for (const ParseCase& c : cases()) check_case(c, traced_messages(c), log);
  iop_db_verbose = 0;
}

// The quiet parse that the line index makes once per load: the same answer and record as
// evaluate_line, no message even with tracing on, an error flagged exactly where evaluate_line
// writes one, and the end of every text where its NUL is. The index lets the parser read past the
// line's NUL: bytes there that would mean something in a token must change nothing.
TEST(LineParser, PaddedParseGivesTheSameRecordAndWhereItsTextsEnd) {
  LogCapture log;
  iop_db_verbose = 1;
  const std::string readable_junk(iop_db::kParsePadding, '=');
  for (const ParseCase& c : cases())
    for (const std::string& after : {std::string(">"), "\" =" + readable_junk}) {
      SCOPED_TRACE("line [" + c.line + "] followed by [" + after + "]");
      std::string buffer = "<" + c.line + std::string(1, '\0') + after;
      const size_t readable = after == ">" ? c.line.size() + 1 : c.line.size() + 1 + after.size();
      iop_db::t_kvp record;
      iop_db::PieceEnds ends;
      bool writes_error = false;
      EXPECT_EQ(
          iop_db::parse_padded_line(buffer.data() + 1, readable, &record, &writes_error, &ends),
          c.result);
      EXPECT_EQ(writes_error, !c.messages.empty());
      EXPECT_EQ(buffer.front(), '<');
      EXPECT_EQ(buffer.substr(1 + c.line.size()), std::string(1, '\0') + after);
      if (c.result != 1) continue;
      EXPECT_EQ(std::string(record.id), c.id);
      EXPECT_EQ(ends.id, record.id + c.id.size());
      ASSERT_EQ(record.nbr_kvp, static_cast<int32_t>(c.conditions.size()));
      for (int i = 0; i < record.nbr_kvp; ++i) {
        EXPECT_EQ(std::string(record.key[i]), c.conditions[i].first) << "condition " << i;
        EXPECT_EQ(ends.key[i], record.key[i] + c.conditions[i].first.size()) << "condition " << i;
        EXPECT_EQ(std::string(record.value[i]), c.conditions[i].second) << "condition " << i;
        EXPECT_EQ(ends.value[i], record.value[i] + c.conditions[i].second.size())
            << "condition " << i;
      }
    }
  iop_db_verbose = 0;
  EXPECT_EQ(log.take(), std::vector<LogMessage>{});
}

// Any non-zero value of the flag traces, not only 1.
TEST(LineParser, AnyNonZeroFlagTraces) {
  LogCapture log;
  iop_db_verbose = -1;
  std::string line = "ID A=1";
  iop_db::t_kvp record;
  EXPECT_EQ(iop_db::evaluate_line(line.data(), &record), 1);
  iop_db_verbose = 0;
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{debug("evaluate_line: line=ID A=1"),
                                                 debug("evaluate_line: QUERY ID ID A=1")}));
}

// The quiet parse says how it finished with a line and which token ended its conditions, for
// tools that must not read that from the messages: those are cut at 1023 bytes.
struct DecisionCase {
  std::string line;
  iop_db::ParseStop why;
  std::string token;  // as the stop's offset and length give it
  uint32_t equals;
};

TEST(LineParser, QuietParseTellsItsDecision) {
  using iop_db::ParseStop;
  const std::string long_token = std::string(1500, 'k') + "=v=w";
  const std::vector<DecisionCase> table = {
      {"# x", ParseStop::kComment, "", 0},
      {"   ", ParseStop::kNoId, "", 0},
      {"ID", ParseStop::kAllTaken, "", 0},
      {"ID A=1 B=2\r", ParseStop::kAllTaken, "", 0},
      {"ID A=1 B=2 C=3 D=4 E=5   ", ParseStop::kAllTaken, "", 0},
      {"ID X A=1", ParseStop::kShortToken, "X", 0},
      {"ID A=1 \r", ParseStop::kShortToken, "", 0},
      {"ID A=1 AB\r\r C=3", ParseStop::kShortToken, "AB", 0},
      {"ID A=1 BCD", ParseStop::kRejected, "BCD", 0},
      {"ID B==2\r", ParseStop::kRejected, "B==2", 2},
      {"ID " + long_token, ParseStop::kRejected, long_token, 2},
      {"ID A=1 B=2 C=3 D=4 E=5 F=6 G=7", ParseStop::kTooMany, "F=6", 0},
      {"ID A=1 B=2 C=3 D=4 E=5  X", ParseStop::kTooMany, "X", 0},
      {"ID A=1 B=2 C=3 D=4 E=5 \r", ParseStop::kTooMany, "\r", 0},
  };
  LogCapture log;
  for (const DecisionCase& c : table) {
    SCOPED_TRACE("line [" + c.line.substr(0, 40) + "]");
    std::string buffer = c.line;
    iop_db::t_kvp record;
    bool writes_error;
    iop_db::ParseStopAt stop;
    const int usable = iop_db::parse_line_quietly(buffer.data(), &record, &writes_error, &stop);
    EXPECT_EQ(stop.why, c.why);
    EXPECT_EQ(usable, c.why == ParseStop::kAllTaken || c.why == ParseStop::kShortToken ||
                          c.why == ParseStop::kTooMany);
    EXPECT_EQ(writes_error, c.why == ParseStop::kTooMany || c.why == ParseStop::kRejected);
    if (!c.token.empty() || c.why == ParseStop::kShortToken) {
      EXPECT_EQ(c.line.substr(stop.token, stop.length), c.token);
    }
    EXPECT_EQ(stop.equals, c.equals);
  }
  EXPECT_TRUE(log.take().empty());
}

// The scans' cut of a text of `size` bytes: runs of LF yield no line, a NUL ends the text, and
// so does the size, whatever byte lies after it.
TEST(TextLine, CutsAtLfNulAndSize) {
  struct Case {
    std::string bytes;
    size_t size;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"A B=C\n\n\nD\n", 10, {"A B=C", "D"}},
      {"\n\n", 2, {}},
      {"", 0, {}},
      {"A\nBCD", 4, {"A", "BC"}},
      {"A\nBCD", 2, {"A"}},
      {std::string("A\nB\0C\nD", 8), 8, {"A", "B"}},
      {std::string("\0A", 2), 2, {}},
  };
  for (const Case& c : cases) {
    // Bytes past the size are there but never read as part of a line.
    const std::string text = c.bytes + "XY";
    std::vector<std::string> got;
    iop_db::TextLine at;
    for (uint32_t from = 0; iop_db::text_line_at(text.data(), c.size, from, &at);
         from = at.offset + at.length)
      got.push_back(text.substr(at.offset, at.length));
    EXPECT_EQ(got, c.lines) << "size " << c.size;
    const size_t nul = c.bytes.find('\0');
    EXPECT_EQ(iop_db::scanned_size(text.data(), c.size), std::min(nul, c.size));
  }
}

// The text layer's stated contracts hold in every test build, which keeps assert live (the
// Checked build type of scripts/); a build with NDEBUG has no check to show.
TEST(TextContracts, BrokenOnesStopTheProgram) {
#ifdef NDEBUG
  GTEST_SKIP() << "built with NDEBUG: assert is compiled out";
#else
  char id[] = "ID", key[] = "K", value[] = "V";
  iop_db::t_kvp query{id, {key}, {value}, 1};
  iop_db::t_kvp over = query;
  over.nbr_kvp = MAX_KVP + 1;
  EXPECT_DEATH(iop_db::count_line(&query, &over, iop_db::ScanMode::kPlain, nullptr), "MAX_KVP");
  EXPECT_DEATH(iop_db::count_line(&over, &query, iop_db::ScanMode::kRange, nullptr), "MAX_KVP");
  // From the end of a last line without LF, one step too far.
  const char text[] = "A B=C";
  iop_db::TextLine line;
  EXPECT_DEATH(iop_db::text_line_at(text, sizeof text - 1, sizeof text, &line), "from");
  EXPECT_DEATH(iop_db::text_line_at(text, sizeof text, sizeof text, &line), "from");
#endif
}

}  // namespace
