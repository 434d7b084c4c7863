// The search of `iop-db diff` for a witness: a query of a changed id that the old and the new
// lines answer differently, built from the conditions of the lines that differ; and the same
// candidates for any other query sought from lines' conditions. Its work is counted, not timed,
// so that it ends alike on every machine.
#ifndef IOP_DB_TOOLS_PROOF_WITNESS_SEARCH_H
#define IOP_DB_TOOLS_PROOF_WITNESS_SEARCH_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/loaded_database.h"
#include "proof/database_diff.h"
#include "proof/walk_cost.h"
#include "text/kvp.h"
#include "text/line_count.h"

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

struct Candidate {
  bool range;  // a match-and-range query
  std::vector<std::string> keys;
  std::vector<std::string> values;
};

struct CandidateOutcome {
  std::optional<Candidate> found;
  int candidates;  // asked
  bool stopped;    // none found, and some candidate was left unasked because a budget ran out
};

// Whether a candidate, as a query of the searched id, is the one looked for.
using Wanted = std::function<bool(const iop_db::t_kvp& query, iop_db::ScanMode mode)>;

// Tries candidate queries of `id` built from the conditions of `lines`, cheapest kinds first,
// until `wanted` holds for one or the candidates or a budget run out. `cost` covers the lines
// that `wanted` walks.
CandidateOutcome search_candidates(std::string_view id,
                                   const std::vector<const iop_db::t_kvp*>& lines,
                                   const WalkCost& cost, SearchBudget* budget,
                                   const Wanted& wanted);

// Tries candidate queries, cheapest kinds first, until one tells the sides apart or the
// candidates or a budget run out. `change` is one of changed_ids(old_db, new_db).
SearchOutcome find_witness(const IdChange& change, const LoadedDatabase& old_db,
                           const LoadedDatabase& new_db, SearchBudget* budget);

}  // namespace iop_db_tool

#endif
