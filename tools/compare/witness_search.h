// The search of `iop-db diff` for a witness: a query of a changed id that the old and the new
// lines answer differently, built from the conditions of the lines that differ.
#ifndef IOP_DB_TOOLS_COMPARE_WITNESS_SEARCH_H
#define IOP_DB_TOOLS_COMPARE_WITNESS_SEARCH_H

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

// Tries a bounded number of candidate queries; none when none of them tells the sides apart.
// `change` is one of changed_ids(old_db, new_db).
std::optional<Witness> find_witness(const IdChange& change, const LoadedDatabase& old_db,
                                    const LoadedDatabase& new_db);

}  // namespace iop_db_tool

#endif
