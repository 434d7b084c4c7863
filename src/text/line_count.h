// Counting how far a query meets one parsed line: every fitting (query pair, condition) combination
// adds 1, and the line matches when the count reaches its number of conditions.
#ifndef IOP_DB_SRC_TEXT_LINE_COUNT_H
#define IOP_DB_SRC_TEXT_LINE_COUNT_H

#include <cstdint>

#include "text/kvp.h"

namespace iop_db {

enum class ScanMode { kPlain, kRange };

// What one combination was tested for and whether it added to the count.
enum class CombinationTest { kValue, kLowerBound, kUpperBound };

// Lets a tool watch the counting without a second copy of it. Called once for each
// combination that got past the key test or a bound-name test, after the test.
struct CountObserver {
  void (*combination)(void* context, int query_pair, int condition, CombinationTest test,
                      bool counted, int32_t product_id, int32_t bound);
  void* context;
};

// Lets a tool watch a whole scan: `count` gets each combination of each line the scan counts,
// then `counted` that line's offset in the scanned text and its number of conditions, before the
// scan decides on the line.
struct ScanObserver {
  const CountObserver* count;
  void (*counted)(void* context, uint32_t offset, int conditions);
  void* context;
};

// The range bounds: a query pair whose key is exactly DB_KEY_PRODUCT_ID_RANGE is also tested
// against the line keys that these fit as patterns.
inline constexpr char kLowerBoundKey[] = "KEY_START_PROD_ID";
inline constexpr char kUpperBoundKey[] = "KEY_END_PROD_ID";

enum class Bound { kNone, kLower, kUpper };

// The bound that the line key `key` names to the range test; the lower bound is tried first.
Bound bound_named_by(const char* key);

// Writes the scan's traces. `observer` may be null. Both records hold at most MAX_KVP pairs.
// Returns kCountNoMemory when a comparison ran out of memory: the line's answer is then unknown
// and the scan cannot go on.
inline constexpr int32_t kCountNoMemory = -1;
int32_t count_line(const t_kvp* query, const t_kvp* line, ScanMode mode,
                   const CountObserver* observer);

// The scans' stop rule: `line`, of the query's id and counted by count_line, decides the query
// with a match when its count reaches its number of conditions, so a line without conditions
// decides every query of its id. kCountNoMemory decides nothing.
inline bool decides_query(const t_kvp* line, int32_t count) {
  return count >= line->nbr_kvp;
}

// A decimal integer as atoi reads it, saturated to the int32_t range.
int32_t read_decimal(const char* text);

}  // namespace iop_db

#endif
