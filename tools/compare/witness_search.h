// The search of `iop-db diff` for a witness: a query of a changed id that the old and the new
// lines answer differently, built from the conditions of the lines that differ. Its work is
// counted, not timed, so that it ends alike on every machine.
#ifndef IOP_DB_TOOLS_COMPARE_WITNESS_SEARCH_H
#define IOP_DB_TOOLS_COMPARE_WITNESS_SEARCH_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compare/database_diff.h"
#include "database/loaded_database.h"

namespace iop_db_tool {

struct Witness {
  bool range;  // a match-and-range query
  std::vector<std::string> keys;
  std::vector<std::string> values;
  bool old_match;  // the answers of the walk over each side's lines
  bool new_match;
};

// The work that the searches of one diff may still spend, shared by all its ids: comparison
// steps, each bounded before the walk as its pattern length times its string length.
struct SearchBudget {
  int64_t steps_left;
};

// Enough for any pair of files of a few megabytes to be searched in a second or two.
inline constexpr int64_t kDiffSearchSteps = int64_t{600} * 1000 * 1000;

struct SearchOutcome {
  std::optional<Witness> witness;
  int candidates;  // asked of both sides
  // No witness, and some candidate was left unasked because a budget ran out.
  bool stopped;
};

// Tries candidate queries, cheapest kinds first, until one tells the sides apart or the
// candidates or a budget run out. `change` is one of changed_ids(old_db, new_db).
SearchOutcome find_witness(const IdChange& change, const LoadedDatabase& old_db,
                           const LoadedDatabase& new_db, SearchBudget* budget);

}  // namespace iop_db_tool

#endif
