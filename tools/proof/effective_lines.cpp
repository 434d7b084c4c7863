// A query of id Q matches when some line of Q that the scan reaches has a count that reaches its
// number of conditions, and a line's count depends on nothing but the query and the conditions
// the parser took from that line. Hence, for the MATCH / NO MATCH answer of every query:
//
//  - The order of lines within an id does not count, nor does a line repeated: the answer is
//    whether any reached line matches. Which line is the first to match does depend on the
//    order, so `iop-db test` cases of the form match@N can change where diff sees no change.
//  - A line without conditions matches every query of its id (the count 0 reaches 0): no line
//    after it is reached, and no line before it changes an answer. Every id that has one
//    answers MATCH to everything, whatever its other lines are.
//  - Which conditions of a line count alike: database/effective_conditions.cpp.
//
// Lines that differ may still answer alike (`Q A=1 A=1` and `Q A=1`, `Q A=*` and `Q A=**`);
// `iop-db diff` looks for a query that tells them apart before it says that an answer changes.
#include "proof/effective_lines.h"

#include <set>

namespace iop_db_tool {

namespace {

std::set<Conditions> condition_sets(const std::vector<EffectiveLine>& lines) {
  std::set<Conditions> sets;
  for (const EffectiveLine& line : lines) sets.insert(line.conditions);
  return sets;
}

// True when the lines hold a line without conditions: every query of the id then matches.
bool matches_every_query(const std::vector<EffectiveLine>& lines) {
  return !lines.empty() && lines.back().conditions.empty();
}

}  // namespace

std::vector<EffectiveLine> effective_lines(const IdLines& lines) {
  std::vector<EffectiveLine> reached;
  for (const DbLine& line : lines) reached.push_back({line, effective_conditions(line.record)});
  return reached;
}

bool answer_alike(const std::vector<EffectiveLine>& a, const std::vector<EffectiveLine>& b) {
  if (matches_every_query(a) && matches_every_query(b)) return true;
  return condition_sets(a) == condition_sets(b);
}

}  // namespace iop_db_tool
