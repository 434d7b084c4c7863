// The parse is the module's own, made quietly: the tools read why it stopped instead of the
// messages, which a scan writes on every query that reaches the line.
#include "database/db_line.h"

#include "base/display_text.h"

namespace iop_db_tool {

void parse_db_line(DbLine* line, char* copy) {
  line->record = {};
  bool writes_error;  // `stop` tells why
  line->usable = iop_db::parse_line_quietly(copy, &line->record, &writes_error, &line->stop) != 0;
}

std::string rejected_condition(const DbLine& line) {
  const iop_db::ParseStopAt& d = line.stop;
  return "condition " + quoted(line.text.substr(d.token, d.length)) + " holds " +
         (d.equals == 0 ? std::string("no '='") : count_of(d.equals, "'=' sign")) +
         " (it needs exactly one)";
}

}  // namespace iop_db_tool
