// Inputs at sizes no real database or device sends: a value of 300,000 runs of "*", a 16 MiB
// line, 1,000,000 lines, five conditions of 1 MiB each. The answers must be right, with no
// stack overflow; each case prints its time (a figure, not a check).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "boundary/query_calls.h"
#include "iop_db.h"
#include "store_fixture.h"

namespace {

// Runs queries against values, lines and databases of extreme size and checks the result codes,
// where 0 is a match and 1 is none. Each test builds its database text in memory, loads it through
// open_db, and then asks either with single queries or, for several pairs, with a query record.
// The steps run inside timed, which prints the duration and judges nothing. Loading has to succeed
// first, so a test ends early when it fails fatally.
std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class ExtremeInputTest : public iop_db_test::StoreFixture {
 protected:
  uint16_t query(const std::string& id, const std::string& key, const std::string& value) {
    // A value that is neither result code, so a query that leaves the result unwritten fails the
    // caller's comparison instead of passing for a match.
    uint16_t result = 0xBEEF;
    EXPECT_EQ(iop_db::db_query(0, 0, id.c_str(), key.c_str(), value.c_str(), &result),
              DB_STATUS_OK);
    // Empties the captured log, so messages do not pile up over the queries of a test.
    log.take();
    return result;
  }

  // Runs `call` and prints how long it took under `what`.
  template <class Call>
  void timed(const char* what, Call call) {
    // The steady clock never steps back, so a change of the system time cannot distort the figure.
    const auto start = std::chrono::steady_clock::now();
    call();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    printf("extreme input: %-52s %9.1f ms\n", what, took.count());
  }
};

TEST_F(ExtremeInputTest, ValueOf300000MatchAllRuns) {
  const size_t runs = 300000;
  timed("load a value of 300,000 runs of \"*\"",
        [&] { open_db("Q K=" + repeat("*a", runs) + "\n"); });
  // A fatal assertion returns only from the function it stands in, here at most the lambda or
  // open_db, so the test has to ask before it goes on.
  ASSERT_FALSE(HasFatalFailure());
  // Every "*" takes nothing and every a of the pattern takes one a of the value.
  timed("fit it to 300,000 a", [&] { EXPECT_EQ(query("Q", "K", repeat("a", runs)), 0); });
  // One a short: 300,000 runs each need an a of their own, so the last one goes without.
  timed("fit it to 299,999 a", [&] { EXPECT_EQ(query("Q", "K", repeat("a", runs - 1)), 1); });
  // Here each "*" has to take one b before its a.
  timed("fit it to 300,000 ba", [&] { EXPECT_EQ(query("Q", "K", repeat("ba", runs)), 0); });
  timed("fit it to 1,000,000 b", [&] { EXPECT_EQ(query("Q", "K", repeat("b", 1000000)), 1); });
  // Not valid UTF-8: the comparison sweeps a set of positions per run, n * m work in all.
  timed("fit it to C1 and 5,000 a",
        [&] { EXPECT_EQ(query("Q", "K", "\xC1" + repeat("a", 5000)), 1); });
  // The query key as a pattern of as many runs, against the line key.
  timed("query key of 300,000 runs against the key",
        [&] { EXPECT_EQ(query("Q", repeat("*K", runs), "a"), 1); });
}

TEST_F(ExtremeInputTest, LineOf16MiB) {
  // 16 bytes repeated 2^20 times are 16,777,216 bytes.
  const std::string value = repeat("0123456789abcdef", 1 << 20);
  timed("load a line of 16 MiB", [&] { open_db("FIRST K=1\nQ K=" + value + "\nLAST K=1\n"); });
  ASSERT_FALSE(HasFatalFailure());
  timed("match its 16 MiB value", [&] { EXPECT_EQ(query("Q", "K", value), 0); });
  timed("16 MiB value with its last byte changed", [&] {
    std::string other = value;
    // The last byte was f, so the value has the same length and differs only at its very end.
    other.back() = 'x';
    EXPECT_EQ(query("Q", "K", other), 1);
  });
  // Shows that reading goes on correctly at the line that follows the long one.
  timed("the line after it", [&] { EXPECT_EQ(query("LAST", "K", "1"), 0); });
}

TEST_F(ExtremeInputTest, DatabaseOf1000000Lines) {
  const int lines = 1000000;
  std::string text;
  // The longest line, "ID_999 K=999999" with its newline, has 16 bytes, so 24 for each line is
  // enough and the text never has to grow.
  text.reserve(static_cast<size_t>(lines) * 24);
  for (int i = 0; i < lines; ++i)
    text += "ID_" + std::to_string(i % 1000) + " K=" + std::to_string(i) + "\n";
  timed("load 1,000,000 lines", [&] { open_db(text); });
  ASSERT_FALSE(HasFatalFailure());
  timed("match in the last line (1,000 ids)",
        [&] { EXPECT_EQ(query("ID_999", "K", std::to_string(lines - 1)), 0); });
  timed("the same again", [&] { EXPECT_EQ(query("ID_999", "K", std::to_string(lines - 1)), 0); });
  // The id exists, so its 1,000 lines must all be ruled out by their values.
  timed("no line of that value", [&] { EXPECT_EQ(query("ID_999", "K", "x"), 1); });
  timed("no line of that id", [&] { EXPECT_EQ(query("ID_X", "K", "1"), 1); });
}

TEST_F(ExtremeInputTest, FiveConditionsOf1MiBEach) {
  const size_t mib = size_t{1} << 20;
  std::string line = "Q";
  std::string values[MAX_KVP];
  for (int i = 0; i < MAX_KVP; ++i) {
    // K0 is all a, K1 all b and so on, so no value can pass for another's.
    values[i] = std::string(mib, static_cast<char>('a' + i));
    line += " K" + std::to_string(i) + "=" + values[i];
  }
  timed("load five conditions of 1 MiB", [&] { open_db(line + "\n"); });
  ASSERT_FALSE(HasFatalFailure());

  for (const bool last_differs : {false, true}) {
    void* record = nullptr;
    uint16_t result = 0xBEEF;
    timed(last_differs ? "record of five 1 MiB pairs, one differing" : "record of five 1 MiB pairs",
          [&] {
            // Creating the record already supplies the first pair, which is why the loop below
            // starts at 1. If an assertion fails here only the lambda ends; result then keeps
            // 0xBEEF and the check after it fails too.
            ASSERT_EQ(iop_db::db_query_create(0, "Q", "K0", values[0].c_str(), &record),
                      DB_STATUS_OK);
            for (int i = 1; i < MAX_KVP; ++i) {
              std::string value = values[i];
              // Only the last byte of the last pair changes. The other pairs still fit, so the
              // expected no match rests on that one byte.
              if (last_differs && i == MAX_KVP - 1) value.back() = 'z';
              const std::string key = "K" + std::to_string(i);
              ASSERT_EQ(iop_db::db_query_add_key(record, key.c_str(), value.c_str()), DB_STATUS_OK);
            }
            EXPECT_EQ(iop_db::db_query_execute(0, record, &result), DB_STATUS_OK);
          });
    EXPECT_EQ(result, last_differs ? DB_RESULT_NO_MATCH : DB_RESULT_MATCH);
    EXPECT_EQ(iop_db::db_query_free(record), DB_STATUS_OK);
    log.take();
  }
}

}  // namespace
