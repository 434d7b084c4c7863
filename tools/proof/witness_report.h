// A witness as every command shows it: confirmed first by the module on both files, then printed
// as the two iop-db query commands that ask it. diff and check --fix share this one form.
#ifndef IOP_DB_TOOLS_PROOF_WITNESS_REPORT_H
#define IOP_DB_TOOLS_PROOF_WITNESS_REPORT_H

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "database/loaded_database.h"
#include "proof/witness_search.h"

namespace iop_db_tool {

// Asks each witness, of the query id of the same index, of both files through the module. A
// witness that the module does not answer differently is reset, with a line on stderr from
// "iop-db COMMAND". False when a file could not be loaded again (its reason already reported).
bool confirm_witnesses(const char* command, LoadedDatabase* old_db, LoadedDatabase* new_db,
                       const std::vector<std::string_view>& ids,
                       std::vector<std::optional<Witness>>* witnesses);

// "MATCH" or "NO MATCH".
const char* answer_name(bool match);

// One side of a witness: the name that its answer is given for, and the file its command asks.
struct WitnessSide {
  const char* label;
  const char* file;
};

// "  witness: NO MATCH in OLD, MATCH in NEW:" and the command that asks it of each file, or one
// command when both sides are the same file.
void print_witness(FILE* out, WitnessSide old_side, WitnessSide new_side, std::string_view id,
                   const Witness& w);

}  // namespace iop_db_tool

#endif
