// The counting rule of both scans. Keys are compared with the query key as the pattern, values with
// the line value as the pattern. In range mode a query pair whose key is exactly
// "KEY_DID_PROD_ID_RANGE" is also tested against line keys that "KEY_START_PROD_ID" or
// "KEY_END_PROD_ID" fit as patterns, when its own key test fails.
#include "text/line_count.h"

#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "text/like_compare.h"
#include "text/log.h"

namespace iop_db {

namespace {

void notify(const CountObserver* observer, int i, int j, CombinationTest test, bool counted,
            int32_t product_id = 0, int32_t bound = 0) {
  if (observer != nullptr)
    observer->combination(observer->context, i, j, test, counted, product_id, bound);
}

// The bound tests of a "KEY_DID_PROD_ID_RANGE" pair whose key test failed. Returns 1 when the
// line key names a bound (the lower one first) and the product id lies on its inner side.
int32_t count_bound(const t_kvp* query, const t_kvp* line, int i, int j,
                    const CountObserver* observer) {
  const Bound named = bound_named_by(line->key[j]);
  if (named == Bound::kNone) return 0;
  const bool lower = named == Bound::kLower;
  const int32_t product = read_decimal(query->value[i]);
  const int32_t bound = read_decimal(line->value[j]);
  // Both traces read "low <= high": the bound then the product id for the lower bound, the
  // product id then the bound for the upper one.
  const int32_t low = lower ? bound : product;
  const int32_t high = lower ? product : bound;
  log_trace(lower ? "%s: %s START RANGE VAL ? %d <= %d" : "%s: %s END RANGE VAL ? %d <= %d",
            "match_and_range", line->key[j], low, high);
  notify(observer, i, j, lower ? CombinationTest::kLowerBound : CombinationTest::kUpperBound,
         low <= high, product, bound);
  if (low > high) return 0;
  log_trace(lower ? "%s: START RANGE! %s=%d" : "%s: END RANGE! %s=%d", "match_and_range",
            line->key[j], product);
  return 1;
}

}  // namespace

Bound bound_named_by(const char* key) {
  if (icuLikeCompare(kLowerBoundKey, key)) return Bound::kLower;
  if (icuLikeCompare(kUpperBoundKey, key)) return Bound::kUpper;
  return Bound::kNone;
}

int32_t read_decimal(const char* text) {
  const long long value = strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int32_t count_line(const t_kvp* query, const t_kvp* line, ScanMode mode,
                   const CountObserver* observer) {
  assert(query->nbr_kvp >= 0 && query->nbr_kvp <= MAX_KVP);
  assert(line->nbr_kvp >= 0 && line->nbr_kvp <= MAX_KVP);
  const char* const name = mode == ScanMode::kPlain ? "match" : "match_and_range";
  int32_t count = 0;
  for (int i = 0; i < query->nbr_kvp; ++i) {
    const bool range =
        mode == ScanMode::kRange && strcmp(query->key[i], DB_KEY_PRODUCT_ID_RANGE) == 0;
    for (int j = 0; j < line->nbr_kvp; ++j) {
      // The bound names hold no "*", so only these two comparisons can run out of memory.
      const int key_fits = icuLikeCompare(query->key[i], line->key[j]);
      if (key_fits == kLikeNoMemory) return kCountNoMemory;
      if (!key_fits) {
        if (range) count += count_bound(query, line, i, j, observer);
        continue;
      }
      log_trace("%s: %s MATCH VAL ? %s - %s", name, query->key[i], line->value[j], query->value[i]);
      const int value_fits = icuLikeCompare(line->value[j], query->value[i]);
      if (value_fits == kLikeNoMemory) return kCountNoMemory;
      notify(observer, i, j, CombinationTest::kValue, value_fits != 0);
      if (!value_fits) continue;
      log_trace("%s: MATCH! %s=%s", name, query->key[i], query->value[i]);
      ++count;
    }
  }
  if (mode == ScanMode::kPlain)
    log_trace("%s: queryid %s matches %d (%d)", name, query->id, count, line->nbr_kvp);
  else
    log_trace("%s: queryid %s match and range %d (%d)", name, query->id, count, line->nbr_kvp);
  return count;
}

}  // namespace iop_db
