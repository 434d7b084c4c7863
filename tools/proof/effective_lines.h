// The exception lines of one query id as they bear on answers: what `iop-db diff` compares. Why
// each step keeps every answer: effective_lines.cpp.
#ifndef IOP_DB_TOOLS_PROOF_EFFECTIVE_LINES_H
#define IOP_DB_TOOLS_PROOF_EFFECTIVE_LINES_H

#include <vector>

#include "database/db_line.h"
#include "database/effective_conditions.h"
#include "database/loaded_database.h"

namespace iop_db_tool {

struct EffectiveLine {
  DbLine line;  // its record points into the database's parse
  Conditions conditions;
};

// The lines of one id that a scan can reach, in file order: all of them up to and including
// the first without conditions.
std::vector<EffectiveLine> effective_lines(const IdLines& lines);

// True when the two sets of reachable lines give every query of their id the same answer by
// the rules of effective_lines.cpp: both hold a line without conditions, or both hold the same
// conditions, however often and in whatever order.
bool answer_alike(const std::vector<EffectiveLine>& a, const std::vector<EffectiveLine>& b);

}  // namespace iop_db_tool

#endif
