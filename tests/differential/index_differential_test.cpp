// The index on texts dense in the bytes the line format treats specially (LF, space, "=", double
// quote, CR, NUL, bytes of 0x80 and up, the comment bytes), with lines shorter and longer than a
// 64-byte block and with CRs, LFs and NULs at the edges of blocks: the module's scan, which
// answers from the index, against the literal scan, results and messages, with tracing off and
// on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "boundary/store_calls.h"
#include "direct_query.h"
#include "literal_scan.h"
#include "log_capture.h"
#include "store/exception_scan.h"
#include "store/line_index.h"
#include "store/store.h"
#include "store/text_blocks.h"
#include "store_fixture.h"
#include "text/line_parser.h"

namespace {

using iop_db::ScanMode;

constexpr size_t kBlock = 64;

class DenseText {
 public:
  explicit DenseText(uint32_t seed) : random_(seed) {}

  // A text of whole lines, then, at random, bytes moved so that a CR, LF or NUL falls on either
  // side of a block edge.
  std::string text() {
    std::string out;
    const int lines = pick(30) + 1;
    for (int i = 0; i < lines; ++i) out += line() + (pick(8) == 0 ? "\r\n" : "\n");
    if (pick(3) == 0) {
      const char edge_bytes[] = {'\r', '\n', '\0', ' ', '='};
      for (size_t at = kBlock - 1; at + 1 < out.size(); at += kBlock)
        out[at + pick(2)] = edge_bytes[pick(sizeof edge_bytes)];
    }
    return out;
  }

  int pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

  std::string id() {
    static const char* const kIds[] = {"Q", "R", "Q1", "\"Q\"", "Q\r", "\xC3\xA9", "#Q", "a=b"};
    return kIds[pick(8)];
  }

 private:
  std::string noise(int most) {
    static const char kBytes[] = {'\n', ' ', '=', '"', '\r', '\0', '\x80', '\xFF',
                                  '#',  '-', '/', 'K', 'V',  'a',  '1',    ' '};
    std::string out;
    for (int n = pick(most); n > 0; --n) out += kBytes[pick(sizeof kBytes)];
    return out;
  }

  std::string condition() {
    static const char* const kKeys[] = {"K", "KEY", "\"K\"", "K\r", "\xC3\xA9", ""};
    static const char* const kValues[] = {"1", "V*", "\"a b\"", "x\r", "==", "", "\xFF"};
    std::string out = kKeys[pick(6)];
    out += pick(6) == 0 ? "" : "=";
    out += kValues[pick(7)];
    if (pick(4) == 0) out += noise(4);
    return out;
  }

  std::string line() {
    switch (pick(6)) {
      case 0:
        return noise(150);  // up to a few blocks of the special bytes alone
      case 1:
        return std::string(static_cast<size_t>(pick(3)), ' ') + id();
      default: {
        std::string out = std::string(static_cast<size_t>(pick(2)), ' ') + id();
        // Long lines: padding inside a value takes the line past one block or several.
        for (int c = pick(7); c > 0; --c)
          out += std::string(static_cast<size_t>(1 + pick(2)), ' ') + condition() +
                 (pick(5) == 0 ? std::string(static_cast<size_t>(pick(120)), 'x') : "");
        return out;
      }
    }
  }

  std::mt19937 random_;
};

std::string shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    char hex[8];
    snprintf(hex, sizeof hex, c < 0x20 || c >= 0x7F ? "\\x%02X" : "%c", c);
    out += hex;
  }
  return out;
}

class DenseScanTest : public iop_db_test::StoreFixture {};

// The scans themselves, messages included, with tracing off and on.
TEST_F(DenseScanTest, ModuleScanAgreesWithTheLiteralScan) {
  DenseText generator(28);
  for (int n = 0; n < 3000; ++n) {
    const std::string text = generator.text();
    while (iop_db::store_is_open()) iop_db::db_close(0);
    open_db(text);
    for (int q = 0; q < 4; ++q) {
      iop_db_test::OwnedQuery query{generator.id(), {{"K", q % 2 == 0 ? "1" : "V"}}};
      if (q == 3) query.pairs.push_back({"KEY", "a b"});
      const iop_db::t_kvp record = query.record();
      for (ScanMode mode : {ScanMode::kPlain, ScanMode::kRange})
        for (int verbose : {0, 1}) {
          iop_db_verbose = verbose;
          log.take();
          const iop_db::ScanResult literal =
              iop_db_test::run_locked(iop_db_test::literal_execute_query, &record, mode);
          const auto literal_messages = log.take();
          const iop_db::ScanResult module =
              iop_db_test::run_locked(iop_db::execute_query, &record, mode);
          const auto module_messages = log.take();
          iop_db_verbose = 0;
          ASSERT_EQ(module, literal) << shown(text);
          ASSERT_EQ(module_messages, literal_messages) << shown(text);
        }
    }
  }
}

// The index's line buffer holds the longest line of the text it was made of, with its NUL and the
// parser's padding; a copy of a longer line, from some other text, stops the program.
TEST(IndexContracts, ALineLongerThanTheBufferStopsTheProgram) {
#ifdef NDEBUG
  GTEST_SKIP() << "built with NDEBUG: assert is compiled out";
#else
  const char text[] = "ID KEY=VALUE\n";
  iop_db::LineIndex* index = iop_db::make_line_index(text, sizeof text - 1);
  ASSERT_NE(index, nullptr);
  EXPECT_STREQ(iop_db::copy_line(index, text, 0), "ID KEY=VALUE");
  const std::string longer(sizeof text + 1 + iop_db::kParsePadding, 'X');
  EXPECT_DEATH(iop_db::copy_line(index, longer.c_str(), 0), "room");
  iop_db::free_line_index(index);
#endif
}

// Ids of eight bytes chosen so that a hash without a secret, of the kind the index once used
// (a multiply and a fold per word, constants in the open), gave all of them one value: each step
// of such a hash can be undone, so the ids come from the value. Against that key-less hash they
// fell on one slot and the parse took time quadratic in their number (20,000 such lines, 1.2 s);
// against the index's keyed hash they spread over its table like any other ids.
TEST(IndexContracts, IdsChosenForOneHashSpreadOverTheTable) {
  constexpr uint64_t kMultiplyIn = 0xFF51AFD7ED558CCDull;
  constexpr uint64_t kMultiplyOut = 0xC4CEB9FE1A85EC53ull;
  const auto inverse = [](uint64_t odd) {
    uint64_t x = odd;  // right in its low 3 bits; each step doubles the right bits
    for (int i = 0; i < 5; ++i) x *= 2 - odd * x;
    return x;
  };
  const auto unfold = [](uint64_t x) { return x ^ (x >> 32); };  // x ^= x >> 32 is its own inverse
  std::mt19937_64 random(9);
  std::string text;
  constexpr int kIds = 20000;
  for (int made = 0; made < kIds;) {
    const uint64_t hash = uint64_t{0x12345678} << 32 | (random() & 0xFFFFFFFF);
    const uint64_t word =
        unfold(hash * inverse(kMultiplyOut)) * inverse(kMultiplyIn) ^ (0x9E3779B97F4A7C15ull ^ 8);
    char id[8];
    memcpy(id, &word, sizeof id);
    // strchr finds the NUL too, so no id holds one.
    if (std::any_of(id, id + 8, [](char c) { return strchr(" \n\r\"=#", c) != nullptr; })) continue;
    text.append(id, 8).append(" K=1\n");
    ++made;
  }
  iop_db::LineIndex* index = iop_db::make_line_index(text.c_str(), text.size());
  ASSERT_NE(index, nullptr);
  uint32_t longest_run = 0;
  for (uint32_t s = 0, run = 0; s < index->nbr_slots; ++s) {
    run = index->slots[s] != 0 ? run + 1 : 0;
    longest_run = std::max(longest_run, run);
  }
  // At this table's load of 5/6 the longest run of taken slots of random ids is a few hundred.
  EXPECT_LT(longest_run, static_cast<uint32_t>(kIds / 10)) << "of " << index->nbr_slots << " slots";
  iop_db::free_line_index(index);
}

// The vector count of LFs sizes the parse's table, so it must never miss one: texts all of LF
// (each byte counter at its most before it is summed), of none, and mixed, at every alignment,
// around the lengths where whole blocks and the sums end.
TEST(TextBlocks, CountLfsAgreesWithAByteLoop) {
  std::mt19937 random(5);
  constexpr size_t kSum = iop_db::kMostBlocks * iop_db::kTextBlock;
  for (const int density : {0, 3, 50, 100}) {
    std::string text(3 * kSum + 200, 'a');
    for (char& c : text)
      if (static_cast<int>(random() % 100) < density) c = '\n';
    for (const size_t length : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, kSum - 1,
                                kSum, kSum + 1, 2 * kSum + 64, 3 * kSum + 7}) {
      for (size_t start = 0; start < 64; start += 9) {
        const char* at = text.data() + start;
        ASSERT_EQ(iop_db::count_lfs(at, length),
                  static_cast<uint64_t>(std::count(at, at + length, '\n')))
            << "density " << density << ", length " << length << ", start " << start;
      }
    }
  }
}

}  // namespace
