// The database text as the module reads it: where it ends, how it is cut into lines, and what
// the module's own parser takes from each line.
#ifndef IOP_DB_TOOLS_DATABASE_DATABASE_TEXT_H
#define IOP_DB_TOOLS_DATABASE_DATABASE_TEXT_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/kvp.h"
#include "text/line_parser.h"

namespace iop_db_tool {

struct DbLine {
  int number;             // from 1, counting every LF of the file, so an editor shows the same
  std::string_view text;  // without its LF
};

// Cuts `text` with the scans' own cutter: it ends at its first NUL, lines end at LF, and empty
// lines yield nothing. The lines point into `text`.
std::vector<DbLine> cut_lines(const std::string& text);

// One line run through the module's parser on a private copy, with what the parser decided.
// The record's texts point into the copy; locate them with offset_of.
class ParsedLine {
 public:
  explicit ParsedLine(std::string_view text);

  bool usable() const { return usable_; }  // what evaluate_line returns
  const iop_db::t_kvp& record() const { return record_; }
  const iop_db::LineDecision& decision() const { return decision_; }
  // The parser took a query id: the line is not a comment or only spaces.
  bool has_id() const {
    return decision_.end != iop_db::LineEnd::kComment && decision_.end != iop_db::LineEnd::kNoId;
  }
  // Where in the line a text of the record starts.
  size_t offset_of(const char* text) const { return static_cast<size_t>(text - copy_.get()); }

 private:
  std::unique_ptr<char[]> copy_;
  iop_db::t_kvp record_ = {};
  bool usable_;
  iop_db::LineDecision decision_;
};

// Why the parser rejected the line `text`, for a ParsedLine of it whose decision is kRejected:
// "condition 'BCD' holds no '=' (it needs exactly one)".
std::string rejected_condition(const ParsedLine& parsed, std::string_view text);

// A copy of the text that the store has loaded (without the NUL that the store adds).
std::string loaded_text();

}  // namespace iop_db_tool

#endif
