// A line's conditions as they bear on answers: what `iop-db diff` compares and what the
// shadowed-line check of `iop-db check` compares, so that both call lines alike on the same
// grounds. Why they keep every answer: effective_conditions.cpp.
#ifndef IOP_DB_TOOLS_DATABASE_EFFECTIVE_CONDITIONS_H
#define IOP_DB_TOOLS_DATABASE_EFFECTIVE_CONDITIONS_H

#include <cstdint>
#include <string>

#include "text/kvp.h"

namespace iop_db_tool {

// A line's conditions as a multiset, in one string: each condition as its key, a NUL, its value
// and a NUL (a key or value holds no NUL), the conditions in byte order. Two lines have the same
// multiset exactly when their strings are equal, and a line without conditions has the empty
// string. One string per line keeps a database of millions of lines small.
using Conditions = std::string;

// Keys and values case-folded as the comparison folds them.
Conditions effective_conditions(const iop_db::t_kvp& line);
// A hash of effective_conditions(line) made without making it: lines whose effective conditions
// are equal have equal fingerprints, so that only lines whose fingerprints agree need comparing.
uint64_t effective_fingerprint(const iop_db::t_kvp& line);
// Keys and values as the parser took them.
Conditions parsed_conditions(const iop_db::t_kvp& line);

}  // namespace iop_db_tool

#endif
