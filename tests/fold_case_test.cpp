// The properties of the comparison's folding that let the tools compare conditions case-folded
// (iop-db diff, the shadowed-line check): a condition whose key and value are replaced by their
// folded texts gives every query the same answer. Checked over every Unicode scalar value.
#include <gtest/gtest.h>

#include <cstdint>

#include "text/like_compare.h"

namespace {

bool scalar(uint32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Folding twice is folding once: comparing fold(c) against a query character folds it again.
TEST(FoldCase, IsIdempotentAndYieldsScalarValues) {
  for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!scalar(c)) continue;
    const uint32_t f = iop_db::fold_case(c);
    ASSERT_TRUE(scalar(f)) << std::hex << c;
    ASSERT_EQ(f == 0, c == 0) << std::hex << c;
    ASSERT_EQ(iop_db::fold_case(f), f) << std::hex << c;
  }
}

// An ASCII result is the character itself or a lower-case letter: the wildcards, the escape,
// the string-side "*", the space, signs and digits (all that atoi reads in a bound) are fixed
// points, and no other character folds onto one of them.
TEST(FoldCase, ReachesNoAsciiButLowerCaseLetters) {
  for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!scalar(c)) continue;
    const uint32_t f = iop_db::fold_case(c);
    if (f >= 0x80 || f == c) continue;
    ASSERT_TRUE(f >= 'a' && f <= 'z') << std::hex << c << " folds to " << f;
  }
  for (const unsigned char c : "*_\\ +-09\t\r") EXPECT_EQ(iop_db::fold_case(c), c);
}

TEST(FoldCase, IsTheComparisonsFolding) {
  EXPECT_EQ(iop_db::fold_case('A'), uint32_t{'a'});
  EXPECT_EQ(iop_db::fold_case(0x212A), uint32_t{'k'});  // Kelvin sign
  EXPECT_EQ(iop_db::fold_case(0xC9), 0xE9u);
  EXPECT_EQ(iop_db::fold_case(0xDF), 0xDFu);    // no simple folding to "ss"
  EXPECT_EQ(iop_db::fold_case(0x130), 0x130u);  // not the Turkic variant
  EXPECT_EQ(iop_db::fold_case('I'), uint32_t{'i'});
}

}  // namespace
