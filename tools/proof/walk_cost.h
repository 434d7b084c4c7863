// What a walk of the scans over one id's lines may cost, known before it runs: counted, not timed,
// so that the tools that bound their work stop alike on every machine.
#ifndef IOP_DB_TOOLS_PROOF_WALK_COST_H
#define IOP_DB_TOOLS_PROOF_WALK_COST_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "database/loaded_database.h"
#include "text/kvp.h"

namespace iop_db_tool {

// The most steps that icuLikeCompare(pattern, string) takes.
int64_t compare_steps(std::string_view pattern, std::string_view string);

// The comparisons of a walk over the lines of one id, summed so that a query's cost comes from
// its own pairs alone.
class WalkCost {
 public:
  // A cost over any lines of a text of `bytes` bytes, known without parsing it: every line, key
  // and value no longer than the text, and every value taken to hold a match-all.
  static WalkCost any_lines_of(size_t bytes);
  // Adds the reachable lines of `id` in `db`.
  void add(const LoadedDatabase& db, std::string_view id);
  // The most comparison steps that a walk with `query` over the added lines takes, `range` for
  // the match-and-range scan.
  int64_t steps(const iop_db::t_kvp& query, bool range) const;

 private:
  int64_t lines_ = 0;
  int64_t conditions_ = 0;
  int64_t key_bytes_ = 0;  // each line key's length + 1
  // Line values, each length + 1: those that may hold a match-all, and the others.
  int64_t wild_value_bytes_ = 0;
  int64_t tame_values_ = 0;
  int64_t tame_value_bytes_ = 0;
};

}  // namespace iop_db_tool

#endif
