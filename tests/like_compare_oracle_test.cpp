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
#include "query/like_compare.h"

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

// Texts made of pieces: wildcards and escape, letters that fold together, valid two- to
// four-byte characters, overlong forms of "*", "_", "\" and letters, and lone bytes from each
// lead range, which become truncated characters at the end of a text and misaligned readings in
// its middle.
class TextGenerator {
 public:
  explicit TextGenerator(uint32_t seed) : rng_(seed) {}

  std::string text(int max_pieces) {
    std::string out;
    const int n = std::uniform_int_distribution<int>(0, max_pieces)(rng_);
    for (int i = 0; i < n; ++i) out += piece();
    return out;
  }

 private:
  std::string piece() {
    static const char* const kFixed[] = {
        "a",        "a",
        "b",        "A",
        "*",        "*",
        "_",        "\\",
        "\xC3\xA9", "\xC3\x89",
        "\xC0\xAA", "\xC1\x9F",
        "\xC1\x9C", "\xC1\x81",
        "\xC1\xA1", "\xE2\x84\xAA",
        "k",        "\xF0\x9F\x98\x80",
    };
    constexpr int kFixedCount = sizeof kFixed / sizeof kFixed[0];
    const int pick = std::uniform_int_distribution<int>(0, kFixedCount + 2)(rng_);
    if (pick < kFixedCount) return kFixed[pick];
    // A lone byte from 0x80..0xC1, 0xC2..0xDF or 0xE0..0xFF.
    static const int kLow[] = {0x80, 0xC2, 0xE0};
    static const int kHigh[] = {0xC1, 0xDF, 0xFF};
    const int range = pick - kFixedCount;
    return std::string(
        1, static_cast<char>(std::uniform_int_distribution<int>(kLow[range], kHigh[range])(rng_)));
  }

  std::mt19937 rng_;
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
  TextGenerator gen(20240601);
  int failures = 0;
  for (int i = 0; i < 400000 && failures < 10; ++i) {
    const std::string pattern = gen.text(7);
    const std::string string = gen.text(9);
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
  TextGenerator gen(777);
  int failures = 0;
  for (int i = 0; i < 150000 && failures < 10; ++i) {
    const std::string pattern = gen.text(6);
    if (match_all_runs(pattern) > 1) continue;
    const std::string string = gen.text(8);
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
