// One line of a database text and what the module's own parser takes from it: the form in which
// every tool sees a line, whether it comes from a loaded database or from check's stream.
#ifndef IOP_DB_TOOLS_DATABASE_DB_LINE_H
#define IOP_DB_TOOLS_DATABASE_DB_LINE_H

#include <string>
#include <string_view>

#include "text/kvp.h"
#include "text/line_parser.h"

namespace iop_db_tool {

struct DbLine {
  int number;             // from 1, counting every LF of the file, so an editor shows the same
  std::string_view text;  // without its LF
  bool usable;            // what evaluate_line returns
  iop_db::t_kvp record;   // its texts point into the parsed copy of the line
  iop_db::ParseStopAt stop;

  // The parser took a query id: the line is not a comment or only spaces.
  bool has_id() const {
    return stop.why != iop_db::ParseStop::kComment && stop.why != iop_db::ParseStop::kNoId;
  }
};

// Parses `line->text` without a message from `copy`, a writable copy of it followed by a NUL,
// which the parser cuts and the record then points into.
void parse_db_line(DbLine* line, char* copy);

// Why the parser rejected `line`, whose parse stopped at kRejected:
// "condition 'BCD' holds no '=' (it needs exactly one)".
std::string rejected_condition(const DbLine& line);

}  // namespace iop_db_tool

#endif
