// The exception lines of one query id as they bear on answers: what `iop-db diff` compares and
// what the shadowed-line check of `iop-db check` compares, so that both call lines alike on the
// same grounds. Why each step keeps every answer: effective_conditions.cpp.
#ifndef IOP_DB_TOOLS_DATABASE_EFFECTIVE_CONDITIONS_H
#define IOP_DB_TOOLS_DATABASE_EFFECTIVE_CONDITIONS_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/parsed_database.h"
#include "text/kvp.h"

namespace iop_db_tool {

// A key and a value as the comparison sees them: case-folded as it folds them.
using Condition = std::pair<std::string, std::string>;
// A line's conditions as a multiset: folded, in a canonical order.
using Conditions = std::vector<Condition>;

Conditions effective_conditions(const iop_db::t_kvp& line);

struct EffectiveLine {
  const UsableLine* line;
  Conditions conditions;
};

// The lines of one id that a scan can reach, in file order: all of them up to and including
// the first without conditions.
std::vector<EffectiveLine> effective_lines(const std::vector<UsableLine>& lines);

// True when the two sets of reachable lines give every query of their id the same answer by
// the rules of effective_conditions.cpp: both hold a line without conditions, or both hold the
// same conditions, however often and in whatever order.
bool answer_alike(const std::vector<EffectiveLine>& a, const std::vector<EffectiveLine>& b);

}  // namespace iop_db_tool

#endif
