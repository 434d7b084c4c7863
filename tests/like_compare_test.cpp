// The pattern comparison on chosen cases: wildcards, escape, the string's "*", case folding,
// malformed and truncated UTF-8, and the exact traces it writes while tracing is on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iop_db.h"
#include "log_capture.h"
#include "text/like_compare.h"

namespace {

using iop_db_test::debug;
using iop_db_test::LogCapture;
using iop_db_test::LogMessage;

struct CompareCase {
  const char* pattern;
  const char* string;
  int result;
};

const CompareCase kCases[] = {
    {"", "", 1},
    {"", "*", 0},
    {"a", "", 0},
    {"abc", "ABC", 1},
    {"ABC", "abc", 1},
    {"ab", "abc", 0},
    {"abc", "ab", 0},
    {"a_c", "abc", 1},
    {"a_c", "ac", 0},
    {"_", "", 0},
    {"a*", "a", 1},
    {"*", "", 1},
    {"*_", "", 0},
    {"*__", "a", 0},
    {"*b", "aab", 1},
    {"*b", "aabc", 0},
    {"a\\*", "ax", 0},
    {"a\\*", "a*", 1},
    {"a\\_c", "a_c", 1},
    {"a\\_c", "abc", 0},
    {"\\\\", "\\", 1},
    {"a\\", "a", 1},
    {"*\\", "a", 0},
    {"x", "*", 1},
    {"abcd", "ab*", 1},
    {"abc", "abc*", 0},
    {"*x", "ab*cd", 1},
    {"*__x", "a*", 0},
    {"a__x", "a*", 1},
    {"KEY_START_PROD_ID", "key start prod id", 1},
    {"\xC3\xA9", "\xC3\x89", 1},
    {"_", "\xC3\xA9", 1},
    {"_", "\xF0\x9F\x98\x80", 1},
    {"\xE2\x84\xAA", "k", 1},
    {"\xC3\x9F", "ss", 0},
    {"\xC1\x81", "a", 1},
    {"_", "\xC1\xA1", 0},
    {"__", "\xC1\xA1", 1},
    {"a", "\xC1\xA1", 1},
    // Further cases of our own.
    {"a", "a*", 0},  // the pattern ends before the string's "*" is reached
    {"\\", "", 1},   // a lone escape compares nothing
    {"\\", "x", 0},
    {"\\a", "A", 1},  // an escaped ordinary character still folds
    {"\\*", "*", 1},  // the string's "*" decides, even for an escaped pattern character
    {"_*", "*", 1},   // checked before the "_" steps
    {"**", "", 1},
    {"*a*", "bab", 1},
    {"*a*b", "ab", 1},
    {"*a*b", "ba", 0},
    {"a*b*c", "aXbYc", 1},
    {"a*b*c", "aXcYb", 0},
    {"*_*", "", 0},
    {"*_*", "x", 1},
    {"*", "\xC3", 1},     // a final "*" fits whatever is left, truncated or not
    {"\xC3", "\xC3", 0},  // characters cut short by the NUL fit nothing, not even each other
    {"\xC3\xA9", "\xC3", 0},
    {"\xC3", "\xC3\xA9", 0},
    {"_", "\xC3", 1},  // stepping stops at the NUL
    {"_", "\xE2\x84", 1},
    {"__", "\xE2\x84", 0},
    {"\xE2\x84\xAA", "\xE2\x84", 0},
    {"\xC0\xAA", "abc", 1},  // an overlong "*" in the pattern is a match-all: read by value
    {"\xC0\xAA"
     "b",
     "ab", 1},
    {"a", "\xC0\xAA", 0},  // in the string only the byte "*" counts
    {"\xC1\x9F", "x", 1},  // an overlong "_" is a match-one
    {"\xC1\x9C"
     "*",
     "x", 0},  // an overlong "\" escapes the "*" after it
    {"\xC1\x9C"
     "*",
     "*", 1},
    {"\xE1\xBA\x9E", "\xC3\x9F", 1},  // U+1E9E and U+00DF both fold to U+00DF
    // Dotted capital I (U+0130) and dotless small i (U+0131) next to ASCII I and i: in the
    // default mappings I folds to i and the other two only to themselves; the Turkic ones
    // (U_FOLD_CASE_EXCLUDE_SPECIAL_I) fold I to U+0131 and U+0130 to i. Each row whose answer
    // the Turkic mappings change is marked.
    {"I", "i", 1},
    {"i", "I", 1},
    {"I", "\xC4\xB0", 0},
    {"I", "\xC4\xB1", 0},  // Turkic: 1
    {"i", "\xC4\xB0", 0},  // Turkic: 1
    {"i", "\xC4\xB1", 0},
    {"\xC4\xB0", "I", 0},
    {"\xC4\xB0", "i", 0},  // Turkic: 1
    {"\xC4\xB0", "\xC4\xB0", 1},
    {"\xC4\xB0", "\xC4\xB1", 0},
    {"\xC4\xB1", "I", 0},  // Turkic: 1
    {"\xC4\xB1", "i", 0},
    {"\xC4\xB1", "\xC4\xB1", 1},
    {"\xC4\xB1", "\xC4\xB0", 0},
    {"\\I", "\xC4\xB1", 0},                   // Turkic: 1
    {"istanbul*", "\xC4\xB0stanbul Kit", 0},  // Turkic: 1
    {"*\xC4\xB1*", "xIx", 0},                 // Turkic: 1
    {"D\xC4\xB0_", "di*", 0},                 // Turkic: 1
    {"\xCF\x82", "\xCF\x83", 1},              // final sigma and sigma fold alike
};

TEST(LikeCompare, Cases) {
  iop_db_verbose = 0;
  for (const CompareCase& c : kCases)
    EXPECT_EQ(iop_db::icuLikeCompare(c.pattern, c.string), c.result)
        << "pattern [" << c.pattern << "], string [" << c.string << "]";
}

LogMessage call(const std::string& pattern, const std::string& string) {
  return debug("icuLikeCompare: pattern [" + pattern + "], string [" + string + "]");
}

struct TraceCase {
  const char* pattern;
  const char* string;
  int result;
  std::vector<LogMessage> traces;
};

// Each call traces first; a match-all traces one call per position it tries, never the end.
TEST(LikeCompare, TracesOneMessagePerCall) {
  const TraceCase cases[] = {
      {"*b", "aab", 1, {call("*b", "aab"), call("b", "aab"), call("b", "ab"), call("b", "b")}},
      {"*b",
       "aabc",
       0,
       {call("*b", "aabc"), call("b", "aabc"), call("b", "abc"), call("b", "bc"), call("b", "c")}},
      {"abc", "ABC", 1, {call("abc", "ABC")}},
      {"", "", 1, {call("", "")}},
      {"a*", "a", 1, {call("a*", "a")}},
      {"*\\", "a", 0, {call("*\\", "a"), call("\\", "a")}},
      {"*x",
       "ab*cd",
       1,
       {call("*x", "ab*cd"), call("x", "ab*cd"), call("x", "b*cd"), call("x", "*cd")}},
      {"a*_b", "axyb", 1, {call("a*_b", "axyb"), call("b", "yb"), call("b", "b")}},
      {"*b",
       "\xC3\xA9"
       "b",
       1,
       {call("*b",
             "\xC3\xA9"
             "b"),
        call("b",
             "\xC3\xA9"
             "b"),
        call("b", "b")}},
      // Stepping over C1 alone lands on A1 62, which reads as one character, "b".
      {"*b",
       "\xC1\xA1"
       "b",
       1,
       {call("*b",
             "\xC1\xA1"
             "b"),
        call("b",
             "\xC1\xA1"
             "b"),
        call("b",
             "\xA1"
             "b")}},
      {"x*__", "xab", 1, {call("x*__", "xab")}},
  };
  LogCapture log;
  iop_db_verbose = 1;
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(std::string("pattern [") + c.pattern + "], string [" + c.string + "]");
    EXPECT_EQ(iop_db::icuLikeCompare(c.pattern, c.string), c.result);
    EXPECT_EQ(log.take(), c.traces);
  }
  iop_db_verbose = 0;
}

TEST(LikeCompare, NoTracesWhileFlagIsZero) {
  LogCapture log;
  iop_db_verbose = 0;
  EXPECT_EQ(iop_db::icuLikeCompare("*b", "aab"), 1);
  EXPECT_EQ(iop_db::icuLikeCompare("*a*b*c", "\xC1xaxbxc"), 1);
  EXPECT_TRUE(log.take().empty());
}

}  // namespace
