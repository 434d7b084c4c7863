// The pattern comparison written as its recursive definition, call for call, for the tests to
// hold the module's non-recursive comparison against. Slow on purpose: no shortcut of any kind.
#ifndef IOP_DB_TESTS_SUPPORT_LIKE_ORACLE_H
#define IOP_DB_TESTS_SUPPORT_LIKE_ORACLE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace iop_db_test {

// The (pattern rest, string rest) of one call, in call order: what each call traces.
using OracleCalls = std::vector<std::pair<std::string, std::string>>;

// 1 when `string` fits `pattern`, else 0. Appends every call to `calls` when it is not null.
int oracle_like_compare(const uint8_t* pattern, const uint8_t* string, OracleCalls* calls);

inline int oracle_like_compare(const std::string& pattern, const std::string& string,
                               OracleCalls* calls = nullptr) {
  return oracle_like_compare(reinterpret_cast<const uint8_t*>(pattern.c_str()),
                             reinterpret_cast<const uint8_t*>(string.c_str()), calls);
}

// How many match-all runs a comparison with this pattern can enter, one after another: each
// unescaped "*" with the "*" and "_" bytes that follow it is one run.
int match_all_runs(const std::string& pattern);

}  // namespace iop_db_test

#endif
