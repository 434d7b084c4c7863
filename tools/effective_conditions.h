// The exception lines of one query id as they bear on answers: what `iop-db diff` compares and
// what the shadowed-line check of `iop-db check` compares, so that both call lines alike on the
// same grounds. Why each step keeps every answer: effective_conditions.cpp.
#ifndef IOP_DB_TOOLS_EFFECTIVE_CONDITIONS_H
#define IOP_DB_TOOLS_EFFECTIVE_CONDITIONS_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parsed_database.h"
#include "text/kvp.h"

namespace iop_db_tool {

// A key and a value as the comparison sees them (see folded).
using Condition = std::pair<std::string, std::string>;
// A line's conditions as a multiset: folded, in a canonical order.
using Conditions = std::vector<Condition>;

// `text` with each character folded as the comparison folds it, when the whole text is valid
// UTF-8; otherwise its bytes as they stand.
std::string folded(std::string_view text);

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

// True when the lines hold a line without conditions: every query of the id then matches.
bool matches_every_query(const std::vector<EffectiveLine>& lines);

}  // namespace iop_db_tool

#endif
