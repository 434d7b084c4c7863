// The comparison's shortcut for two ASCII characters against ICU's simple case folding, for
// every pair of ASCII characters. An escaped pattern character is always compared as an
// ordinary one, so "\c" against "d" asks exactly whether c and d fold alike.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

#include "text/like_compare.h"

namespace {

TEST(AsciiFold, EveryPairFoldsAsIcuFoldsIt) {
  int fitting = 0;
  for (int c = 1; c < 0x80; ++c) {
    for (int d = 1; d < 0x80; ++d) {
      if (d == '*') continue;  // a "*" in the string fits before anything is compared
      const std::string pattern = {'\\', static_cast<char>(c)};
      const std::string string(1, static_cast<char>(d));
      const bool folded_alike =
          u_foldCase(c, U_FOLD_CASE_DEFAULT) == u_foldCase(d, U_FOLD_CASE_DEFAULT);
      EXPECT_EQ(iop_db::icuLikeCompare(pattern.c_str(), string.c_str()), folded_alike ? 1 : 0)
          << "pattern \\x" << std::hex << c << ", string \\x" << d;
      fitting += folded_alike;
    }
  }
  // Each character fits itself, and the 26 letters fit their other case too.
  EXPECT_EQ(fitting, 127 - 1 + 2 * 26);
}

}  // namespace
