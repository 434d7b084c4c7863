// The cases that `iop-db test --suggest` offers: for an exception line that no case decides, a
// line of a cases file whose case the module answers with that line, found among the witness
// search's candidates built from the line's conditions and confirmed through the module.
#ifndef IOP_DB_TOOLS_COMPARE_CASE_SUGGEST_H
#define IOP_DB_TOOLS_COMPARE_CASE_SUGGEST_H

#include <cstdint>
#include <string>
#include <string_view>

#include "database/loaded_database.h"
#include "proof/witness_search.h"

namespace iop_db_tool {

// What all the suggestions of one run may spend, in comparison steps (walk_cost.h).
inline constexpr int64_t kSuggestSteps = int64_t{600} * 1000 * 1000;

struct Suggestion {
  std::string case_line;  // empty when none was found
  bool stopped;           // none found, and a bound of counted work was reached
};

// A case for line `number` of `id`, a reachable line that can decide. The store of `db` must be
// open: a case is printed only once the module answers it with a match that this line decides.
Suggestion suggest_case(const LoadedDatabase& db, std::string_view id, int number,
                        SearchBudget* budget);

// `text` as one field of a cases file: as it stands when it can be, otherwise in double quotes
// with \" and \\ for a quote and a backslash.
std::string case_field(std::string_view text);

}  // namespace iop_db_tool

#endif
