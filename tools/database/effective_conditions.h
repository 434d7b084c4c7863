// A line's conditions as they bear on answers: what `iop-db diff` compares and what the
// shadowed-line check of `iop-db check` compares, so that both call lines alike on the same
// grounds. Why they keep every answer: effective_conditions.cpp.
#ifndef IOP_DB_TOOLS_DATABASE_EFFECTIVE_CONDITIONS_H
#define IOP_DB_TOOLS_DATABASE_EFFECTIVE_CONDITIONS_H

#include <string>
#include <utility>
#include <vector>

#include "text/kvp.h"

namespace iop_db_tool {

// A key and a value as the comparison sees them: case-folded as it folds them.
using Condition = std::pair<std::string, std::string>;
// A line's conditions as a multiset: folded, in a canonical order.
using Conditions = std::vector<Condition>;

Conditions effective_conditions(const iop_db::t_kvp& line);

}  // namespace iop_db_tool

#endif
