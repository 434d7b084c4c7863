// The tools' hash of texts against texts chosen so that the standard library's string hash gives
// all of them one value: libstdc++ hashes with a fixed seed and steps that can be undone, so one
// block of eight bytes after any prefix sets the hash to any value. With that hash a table of such
// texts is one bucket, and `iop-db diff` on 20,000 such lines of one id took 1.7 s instead of
// 0.06 s; with the keyed hash they spread like any other texts.
#include "base/text_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace iop_db_tool {
namespace {

// libstdc++'s string hash for 64-bit size_t, steps and constants as that library has them.
constexpr uint64_t kMultiply = 0xc6a4a7935bd1e995ull;
constexpr uint64_t kSeed = 0xc70f6907ull;

uint64_t inverse(uint64_t odd) {
  uint64_t x = odd;  // right in its low 3 bits; each step doubles the right bits
  for (int i = 0; i < 5; ++i) x *= 2 - odd * x;
  return x;
}

uint64_t shift_mix(uint64_t v) {
  return v ^ (v >> 47);  // its own inverse
}

uint64_t mixed_block(uint64_t block) {
  return shift_mix(block * kMultiply) * kMultiply;
}

// Texts of 24 bytes, "Q K=" and 12 bytes of their own, then the block that makes their state, and
// so their hash, one value.
std::vector<std::string> texts_of_one_std_hash(int count) {
  const uint64_t unmultiply = inverse(kMultiply);
  const uint64_t wanted = 0x0123456789abcdefull * unmultiply;  // the state before the last multiply
  std::mt19937_64 random(3);
  std::vector<std::string> texts;
  while (static_cast<int>(texts.size()) < count) {
    std::string text = "Q K=";
    for (int i = 0; i < 12; ++i) text += static_cast<char>('A' + random() % 26);
    uint64_t state = kSeed ^ (24 * kMultiply);
    for (size_t at = 0; at < 16; at += 8) {
      uint64_t block;
      memcpy(&block, text.data() + at, sizeof block);
      state = (state ^ mixed_block(block)) * kMultiply;
    }
    const uint64_t last = shift_mix((wanted ^ state) * unmultiply) * unmultiply;
    char bytes[8];
    memcpy(bytes, &last, sizeof bytes);
    // strchr finds the NUL too.
    if (std::any_of(bytes, bytes + 8, [](char c) { return strchr(" \n\r\"=", c) != nullptr; }))
      continue;
    texts.push_back(text.append(bytes, 8));
  }
  return texts;
}

TEST(TextHash, SpreadsTextsThatTheStandardHashGivesOneValue) {
  const std::vector<std::string> texts = texts_of_one_std_hash(2000);
  const std::hash<std::string> standard;
  if (std::any_of(texts.begin(), texts.end(),
                  [&](const std::string& t) { return standard(t) != standard(texts[0]); }))
    GTEST_SKIP() << "this standard library hashes strings otherwise";
  std::unordered_set<std::string, TextHash> table(texts.begin(), texts.end());
  ASSERT_EQ(table.size(), texts.size());
  size_t fullest = 0;
  for (size_t b = 0; b < table.bucket_count(); ++b)
    fullest = std::max(fullest, table.bucket_size(b));
  // 2,000 texts in at least as many buckets: random keys put at most a handful in any one.
  EXPECT_LE(fullest, 12u);
}

}  // namespace
}  // namespace iop_db_tool
