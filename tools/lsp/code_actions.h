// The code actions of a range: a quick fix for each finding there that has a fix, titled with the
// label that check --fix's proof gives it, and the fix-all that makes every safe fix of the range
// in check --fix's rounds. The proofs are the costly part of the server: they run only when the
// actions are asked for, and only for the range asked.
#ifndef IOP_DB_TOOLS_LSP_CODE_ACTIONS_H
#define IOP_DB_TOOLS_LSP_CODE_ACTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "lsp/document.h"

namespace iop_db_tool {

inline constexpr char kFixAllKind[] = "source.fixAll.iop-db";

struct ActionRequest {
  std::string uri_json;  // the document's URI, as JSON
  std::string path;      // of the document's file, for the witnesses' commands
  size_t begin, end;     // bytes of the range asked
  bool quick_fixes;      // the kinds asked for ("only")
  bool fix_all;
  bool document_changes;  // the client takes versioned edits
};

// The CodeActions as a JSON array in `out`; false, with `problem` saying why, when the lint or
// the proof could not be made.
bool code_actions_json(const Document& doc, const ActionRequest& request, PositionEncoding e,
                       std::string* out, std::string* problem);

}  // namespace iop_db_tool

#endif
