// Which exception lines of a database the cases of `iop-db test` exercise, measured on the module's
// scan as each case is asked: the lines each case reaches, the line that decides it, and each
// condition met or not met on the way.
#ifndef IOP_DB_TOOLS_COMPARE_CASE_COVERAGE_H
#define IOP_DB_TOOLS_COMPARE_CASE_COVERAGE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/text_hash.h"
#include "database/db_line.h"
#include "database/loaded_database.h"
#include "text/kvp.h"
#include "text/line_count.h"

namespace iop_db_tool {

struct ConditionCoverage {
  int64_t met = 0;      // cases that reached the line with some pair fitting it, or a bound held
  int64_t not_met = 0;  // cases that reached the line without
};

// A line's conditions, in the order of its places(), held in the line: a large database's
// lines cost no allocation each.
class LineConditions {
 public:
  explicit LineConditions(int count = 0) : count_(static_cast<size_t>(count)) {}
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  ConditionCoverage& operator[](size_t j) { return of_[j]; }
  const ConditionCoverage& operator[](size_t j) const { return of_[j]; }
  const ConditionCoverage* begin() const { return of_; }
  const ConditionCoverage* end() const { return of_ + count_; }

 private:
  ConditionCoverage of_[MAX_KVP];
  size_t count_;
};

// A condition as written: where its key stands in the line, in characters from 1, and its key
// and value as parsed.
struct ConditionPlace {
  size_t column;
  std::string key;
  std::string value;
};

enum class LineState {
  kCounted,      // a scan reaches it, and it can decide
  kUnreachable,  // an earlier line of its id has no conditions
  kShadowed,     // an earlier line of its id has the same conditions, as check's rule says
};

struct LineCoverage {
  int number;
  std::string_view text;  // in the database's text
  std::string_view id;    // in the database's parse
  LineState state;
  int by;  // kUnreachable, kShadowed: the earlier line that decides first
  int64_t reached = 0;
  int64_t decided = 0;
  LineConditions conditions;

  // Its conditions as written, in the order of `conditions`.
  std::vector<ConditionPlace> places() const;
};

struct CoverageFigures {
  size_t cases_run = 0, cases_not_run = 0;
  size_t lines = 0, decided = 0;  // of the counted lines
  size_t unreachable = 0, shadowed = 0;
  size_t conditions = 0, met = 0, not_met = 0;  // conditions of the counted lines
  size_t ids = 0, asked = 0;

  size_t branches() const { return 2 * conditions; }
  size_t branches_hit() const { return met + not_met; }
};

// What the module's scan counts as the cases are asked, by the lines' offsets in the text: the
// parse that numbers the lines is made only after the store has let its copy go.
class ScanTally {
 public:
  ScanTally();
  ScanTally(const ScanTally&) = delete;  // the observer points at it
  ScanTally& operator=(const ScanTally&) = delete;

  // For the ask of one run case.
  const iop_db::ScanObserver* observer() {
    met_now_ = 0;
    next_ = kNoSlot;  // a scan's first line is looked up
    return &observer_;
  }
  // After an ask that matched: the line counted last decided it. Returns its offset.
  uint32_t decided();

 private:
  friend class CaseCoverage;
  static void combination(void* context, int query_pair, int condition,
                          iop_db::CombinationTest test, bool counted, int32_t product_id,
                          int32_t bound);
  static void counted(void* context, uint32_t offset, int conditions);
  uint32_t slot_of(uint32_t offset, int conditions);

  iop_db::CountObserver count_;
  iop_db::ScanObserver observer_;
  // By slot, one for each line counted so far, in the order first counted (see slot_of).
  std::unordered_map<uint32_t, uint32_t> run_starts_;  // by offset
  std::vector<uint32_t> offsets_;
  std::vector<int64_t> reached_, decided_;
  std::vector<uint32_t> first_met_;  // where the slot's line's conditions start in met_
  std::vector<int64_t> met_;
  static constexpr uint32_t kNoSlot = UINT32_MAX;
  uint32_t next_ = kNoSlot, last_ = 0;
  uint32_t met_now_ = 0;  // the conditions met in the count under way, one bit each
};

class CaseCoverage {
 public:
  // Every exception line of `db` (its usable lines), with what `tally` counted of them.
  CaseCoverage(const LoadedDatabase& db, const ScanTally& tally);

  // A case that was asked, and the line it matched at `offset`, if it did (else null).
  const LineCoverage* run(const iop_db::t_kvp& query, std::optional<uint32_t> offset);
  // A case that was not asked.
  void not_run() { ++not_run_; }

  // In file order.
  const std::vector<LineCoverage>& lines() const { return lines_; }
  // The ids that no run case asks, each with its first line, in file order of those lines.
  std::vector<std::pair<std::string_view, int>> ids_never_asked() const;
  CoverageFigures figures() const;

 private:
  void add(const ScanTally& tally);

  const LoadedDatabase& db_;
  std::vector<LineCoverage> lines_;
  std::vector<int32_t> index_of_;                    // by line number: its place in lines_, or -1
  std::unordered_map<uint32_t, uint32_t> place_at_;  // by offset: a counted or shadowed line's
  std::unordered_set<std::string_view, TextHash> asked_;  // ids of the database, in its parse
  size_t run_ = 0;
  size_t not_run_ = 0;
};

// "50.0%" as lcov writes a rate: one decimal, never 0.0% for some and never 100.0% short of all.
std::string percent(size_t hit, size_t all);

}  // namespace iop_db_tool

#endif
