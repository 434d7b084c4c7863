// Lines are cut by the scans' own text_line_at and parsed by the module's parser, so that the
// tools see exactly the exceptions that a query would see.
#include "database_text.h"

#include <algorithm>
#include <cstring>

#include "display_text.h"
#include "store/line_index.h"
#include "store/store.h"

namespace iop_db_tool {

std::vector<DbLine> cut_lines(const std::string& text) {
  std::vector<DbLine> lines;
  int number = 1;
  // Each step starts where the last line ended, so the cutter's 32-bit offsets stay small in a
  // file of any size; the LFs it skips give the line number.
  const char* from = text.c_str();
  for (iop_db::TextLine at; iop_db::text_line_at(from, 0, &at); from += at.offset + at.length) {
    number += static_cast<int>(std::count(from, from + at.offset, '\n'));
    lines.push_back({number, std::string_view(from + at.offset, at.length)});
  }
  return lines;
}

ParsedLine::ParsedLine(std::string_view text) : copy_(new char[text.size() + 1]) {
  memcpy(copy_.get(), text.data(), text.size());
  copy_[text.size()] = '\0';
  bool writes_error;  // the decision tells why; the pointer keeps the parse quiet
  usable_ = iop_db::parse_line_quietly(copy_.get(), &record_, &writes_error, &decision_) != 0;
}

std::string rejected_condition(const ParsedLine& parsed, std::string_view text) {
  const iop_db::LineDecision& d = parsed.decision();
  return "condition " + quoted(text.substr(d.token, d.length)) + " holds " +
         (d.equals == 0 ? std::string("no '='") : count_of(d.equals, "'=' sign")) +
         " (it needs exactly one)";
}

std::string loaded_text() {
  return iop_db::copy_loaded_text();
}

}  // namespace iop_db_tool
