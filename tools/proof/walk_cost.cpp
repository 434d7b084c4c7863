// A comparison costs at most its pattern length times its string length when the pattern may
// hold a match-all, and the shorter length otherwise, which bounds the module's comparison on any
// text. A walk compares each query key with each line key, and each value whose key fits with
// that line value; the sums below bound that for every line at once.
#include "proof/walk_cost.h"

#include <algorithm>
#include <cstring>

#include "iop_db.h"
#include "text/line_count.h"

namespace iop_db_tool {

namespace {

// Whether the comparison may meet a match-all in `pattern`: a "*", or a byte that may begin a
// character read as one (C0 AA reads as "*").
bool may_match_all(std::string_view pattern) {
  return std::any_of(pattern.begin(), pattern.end(),
                     [](char c) { return c == '*' || static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

int64_t compare_steps(std::string_view pattern, std::string_view string) {
  const int64_t p = static_cast<int64_t>(pattern.size()) + 1;
  const int64_t s = static_cast<int64_t>(string.size()) + 1;
  return may_match_all(pattern) ? p * s : std::min(p, s);
}

WalkCost WalkCost::any_lines_of(size_t bytes) {
  WalkCost cost;
  const auto n = static_cast<int64_t>(bytes) + 1;
  cost.lines_ = cost.conditions_ = cost.key_bytes_ = cost.wild_value_bytes_ = n;
  return cost;
}

void WalkCost::add(const LoadedDatabase& db, std::string_view id) {
  const IdLines lines = db.lines_of(id);
  for (auto it = lines.begin(); it != lines.end(); ++it) {
    const iop_db::t_kvp record = it.record();
    ++lines_;
    for (int j = 0; j < record.nbr_kvp; ++j) {
      const std::string_view value = record.value[j];
      ++conditions_;
      key_bytes_ += static_cast<int64_t>(strlen(record.key[j])) + 1;
      if (may_match_all(value)) {
        wild_value_bytes_ += static_cast<int64_t>(value.size()) + 1;
      } else {
        ++tame_values_;
        tame_value_bytes_ += static_cast<int64_t>(value.size()) + 1;
      }
    }
  }
}

int64_t WalkCost::steps(const iop_db::t_kvp& query, bool range) const {
  int64_t total = lines_;
  for (int i = 0; i < query.nbr_kvp; ++i) {
    const std::string_view key = query.key[i];
    const int64_t k = static_cast<int64_t>(key.size()) + 1;
    const int64_t v = static_cast<int64_t>(strlen(query.value[i])) + 1;
    total += may_match_all(key) ? k * key_bytes_ : std::min(k * conditions_, key_bytes_);
    total += v * wild_value_bytes_ + std::min(v * tame_values_, tame_value_bytes_);
    // The two bound names against each line key, and a bound read as a decimal.
    if (range && key == DB_KEY_PRODUCT_ID_RANGE)
      total += 2 * static_cast<int64_t>(sizeof iop_db::kLowerBoundKey) * conditions_ +
               wild_value_bytes_ + tame_value_bytes_;
  }
  return total;
}

}  // namespace iop_db_tool
