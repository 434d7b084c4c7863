// The module's non-recursive comparison against the recursive definition (support/like_oracle)
// on generated inputs that stress the byte ranges where reading and stepping disagree, truncated
// characters, overlong forms and the string's "*"; results always, traces where the pattern has
// at most one match-all run. Also the design's two counterexamples and very long patterns.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "iop_db.h"
#include "like_oracle.h"
#include "log_capture.h"
#include "text/like_compare.h"

namespace {

using iop_db_test::LogCapture;
using iop_db_test::LogMessage;
using iop_db_test::match_all_runs;
using iop_db_test::oracle_like_compare;
using iop_db_test::OracleCalls;

std::string hex(const std::string& text) {
  std::string out;
  char byte[4];
  for (unsigned char c : text) {
    snprintf(byte, sizeof byte, "%02X ", c);
    out += byte;
  }
  return out.empty() ? "(empty)" : out.substr(0, out.size() - 1);
}

// Generated (pattern, string) pairs of three kinds, in turn:
//  - free: pieces of every sort, among them wildcards and escape, letters that fold together,
//    the dotted and dotless i beside ASCII I and i (their folding is the one that ICU's Turkic
//    option changes), valid two- to four-byte characters, overlong forms of "*", "_", "\" and
//    letters, and lone bytes from each lead range, which become truncated characters at the end of
//    a text and misaligned readings in its middle;
//  - runs: patterns of match-all runs, "_" and letters against short strings holding "*", where
//    an inner match-all steps over the string's "*";
//  - misaligned: the same patterns against strings where stepping over a lead byte 0x80..0xC1
//    alone and reading it with the byte after it lead to different places (C1 E1 reads as "a").
class PairGenerator {
 public:
  explicit PairGenerator(uint32_t seed) : rng_(seed) {}

  void next(std::string* pattern, std::string* string) {
    static const std::vector<std::string> kFree = {"a",        "a",
                                                   "b",        "A",
                                                   "*",        "*",
                                                   "_",        "\\",
                                                   "\xC3\xA9", "\xC3\x89",
                                                   "\xC0\xAA", "\xC1\x9F",
                                                   "\xC1\x9C", "\xC1\x81",
                                                   "\xC1\xA1", "\xE2\x84\xAA",
                                                   "k",        "\xF0\x9F\x98\x80",
                                                   "I",        "i",
                                                   "\xC4\xB0", "\xC4\xB1",
                                                   kLone1,     kLone2,
                                                   kLone3};
    static const std::vector<std::string> kRunString = {"a", "b", "a", "b", "*"};
    static const std::vector<std::string> kMisaligned = {"a",    "b",    "c", "\xC1", "\xC3",
                                                         "\xE1", "\x80", "*", kLone1};
    switch (kind_++ % 3) {
      case 0:
        *pattern = text(kFree, 7);
        *string = text(kFree, 9);
        break;
      case 1:
        *pattern = run_pattern({"a", "b", "\\_"});
        *string = text(kRunString, 6);
        break;
      default:
        *pattern = run_pattern({"a", "b", "c", "A"});
        *string = text(kMisaligned, 6);
        break;
    }
  }

 private:
  static constexpr const char* kLone1 = "(80-C1)";
  static constexpr const char* kLone2 = "(C2-DF)";
  static constexpr const char* kLone3 = "(E0-FF)";

  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string piece(const std::string& p) {
    if (p == kLone1) return std::string(1, static_cast<char>(0x80 + below(0x42)));
    if (p == kLone2) return std::string(1, static_cast<char>(0xC2 + below(0x1E)));
    if (p == kLone3) return std::string(1, static_cast<char>(0xE0 + below(0x20)));
    return p;
  }

  std::string text(const std::vector<std::string>& pieces, int max_pieces) {
    std::string out;
    for (int n = below(max_pieces + 1); n > 0; --n) out += piece(pieces[below(pieces.size())]);
    return out;
  }

  // One to three segments, each mostly a "*", then up to two "_" and up to two letters.
  std::string run_pattern(const std::vector<std::string>& letters) {
    std::string out;
    for (int segments = 1 + below(3); segments > 0; --segments) {
      if (below(10) != 0) out += "*";
      out += std::string(below(3), '_');
      for (int n = below(3); n > 0; --n) out += letters[below(letters.size())];
    }
    return out;
  }

  std::mt19937 rng_;
  unsigned kind_ = 0;
};

std::vector<LogMessage> as_traces(const OracleCalls& calls) {
  std::vector<LogMessage> out;
  for (const auto& [pattern, string] : calls)
    out.push_back(
        iop_db_test::debug("icuLikeCompare: pattern [" + pattern + "], string [" + string + "]"));
  return out;
}

TEST(LikeCompareOracle, ResultsAgreeWithTheDefinition) {
  iop_db_verbose = 0;
  PairGenerator gen(20240601);
  int failures = 0;
  std::string pattern;
  std::string string;
  for (int i = 0; i < 900000 && failures < 10; ++i) {
    gen.next(&pattern, &string);
    const int expected = oracle_like_compare(pattern, string);
    const int got = iop_db::icuLikeCompare(pattern.c_str(), string.c_str());
    if (got != expected) {
      ++failures;
      ADD_FAILURE() << "pattern " << hex(pattern) << ", string " << hex(string) << ": got " << got
                    << ", the definition gives " << expected;
    }
  }
}

TEST(LikeCompareOracle, TracesAgreeForOneMatchAllRun) {
  LogCapture log;
  PairGenerator gen(777);
  int failures = 0;
  std::string pattern;
  std::string string;
  for (int i = 0; i < 300000 && failures < 10; ++i) {
    gen.next(&pattern, &string);
    if (match_all_runs(pattern) > 1) continue;
    OracleCalls calls;
    const int expected = oracle_like_compare(pattern, string, &calls);
    iop_db_verbose = 1;
    const int got = iop_db::icuLikeCompare(pattern.c_str(), string.c_str());
    iop_db_verbose = 0;
    const std::vector<LogMessage> traces = log.take();
    if (got != expected || traces != as_traces(calls)) {
      ++failures;
      ADD_FAILURE() << "pattern " << hex(pattern) << ", string " << hex(string) << ": got " << got
                    << " with " << traces.size() << " traces, the definition gives " << expected
                    << " with " << calls.size();
    }
  }
}

// Greedy matching that keeps only the last "*" gets both of these wrong.
TEST(LikeCompareOracle, DesignCounterexamples) {
  iop_db_verbose = 0;
  struct Case {
    const char* pattern;
    const char* string;
  } const cases[] = {
      // At 0 the inner "*" steps over C1 and then over C3 79 together; at 1, C1 C3 reads as "C".
      {"*c*y", "\x63\xC1\xC3\x79"},
      // The "__" after the inner "*" step over the string's "*"; the outer one lands on it.
      {"*a*__a", "aa*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(oracle_like_compare(c.pattern, c.string), 1);
    EXPECT_EQ(iop_db::icuLikeCompare(c.pattern, c.string), 1);
  }
}

std::string repeat(const std::string& piece, int times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// One level per "*": a recursive comparison would need 300,000 frames here.
TEST(LikeCompareOracle, VeryManyMatchAllRunsOnValidText) {
  iop_db_verbose = 0;
  const std::string pattern = repeat("*a", 300000);
  EXPECT_EQ(iop_db::icuLikeCompare(pattern.c_str(), repeat("a", 300000).c_str()), 1);
  EXPECT_EQ(iop_db::icuLikeCompare(pattern.c_str(), repeat("a", 299999).c_str()), 0);
  EXPECT_EQ(iop_db::icuLikeCompare(pattern.c_str(), repeat("ba", 300000).c_str()), 1);
  EXPECT_EQ(iop_db::icuLikeCompare(pattern.c_str(), repeat("ba", 299999).c_str()), 0);
  // The string's "*" is reached by every level long before the a's run out.
  EXPECT_EQ(iop_db::icuLikeCompare(pattern.c_str(), (repeat("a", 1000) + "*").c_str()), 1);
}

// The same over text where reading and stepping disagree: 80 61 reads as "!", so only stepping
// over the 80 alone leads to the a's.
TEST(LikeCompareOracle, ManyMatchAllRunsOnMalformedText) {
  iop_db_verbose = 0;
  const std::string string = "\x80" + repeat("a", 3000);
  EXPECT_EQ(iop_db::icuLikeCompare(repeat("*a", 3000).c_str(), string.c_str()), 1);
  EXPECT_EQ(iop_db::icuLikeCompare(repeat("*a", 3001).c_str(), string.c_str()), 0);
  const std::string long_string = "\xC1" + repeat("a", 100000);
  EXPECT_EQ(iop_db::icuLikeCompare(repeat("*a", 40).c_str(), long_string.c_str()), 1);
  EXPECT_EQ(iop_db::icuLikeCompare((repeat("*a", 40) + "b").c_str(), long_string.c_str()), 0);
}

}  // namespace
