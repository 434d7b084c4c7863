// The pattern comparison on any pattern and string: the input up to its first NUL is the
// pattern, the rest up to the next NUL the string. The result must be 0 or 1, the same with and
// without tracing, and, where the recursive definition is cheap enough to run, the same as the
// definition's.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_log.h"
#include "iop_db.h"
#include "like_oracle.h"
#include "text/like_compare.h"

namespace {

// The definition tries about (string length + 1) ^ (match-all runs) positions.
constexpr double kOracleBudget = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  discard_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\0');
  const std::string pattern = input.substr(0, cut);
  const std::string string = cut == std::string::npos ? "" : input.substr(cut + 1).c_str();
  const auto* p = reinterpret_cast<const uint8_t*>(pattern.c_str());
  const auto* s = reinterpret_cast<const uint8_t*>(string.c_str());

  const int quiet = iop_db::icuLikeCompare(p, s, 0);
  if (quiet != 0 && quiet != 1) abort();
  iop_db_verbose = 1;
  const int traced = iop_db::icuLikeCompare(p, s, 0);
  iop_db_verbose = 0;
  if (traced != quiet) abort();

  const int runs = iop_db_test::match_all_runs(pattern);
  if (std::pow(static_cast<double>(string.size() + 1), runs) <= kOracleBudget &&
      iop_db_test::oracle_like_compare(p, s, nullptr) != quiet)
    abort();
  return 0;
}
