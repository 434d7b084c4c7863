// The lines are cut by cut_lines and parsed quietly (no messages) in place in one copy of the
// text, so the records of a 100,000-line database cost one allocation for their texts.
#include "database/parsed_database.h"

#include <cstring>

#include "database/database_text.h"
#include "text/line_count.h"
#include "text/line_parser.h"

namespace iop_db_tool {

ParsedDatabase::ParsedDatabase(std::string text)
    : text_(std::move(text)), parsed_(new char[text_.size() + 1]) {
  memcpy(parsed_.get(), text_.c_str(), text_.size() + 1);
  for (const DbLine& line : cut_lines(text_)) {
    const size_t at = static_cast<size_t>(line.text.data() - text_.data());
    char* copy = parsed_.get() + at;
    copy[line.text.size()] = '\0';  // the LF, or the NUL that ends the text
    UsableLine usable{line.number, line.text, {}};
    bool writes_error;
    if (iop_db::parse_line_quietly(copy, &usable.record, &writes_error) != 0)
      ids_[usable.record.id].push_back(usable);
  }
}

const std::vector<UsableLine>& ParsedDatabase::lines_of(std::string_view id) const {
  static const std::vector<UsableLine> none;
  const auto it = ids_.find(id);
  return it == ids_.end() ? none : it->second;
}

bool line_matches(const iop_db::t_kvp& query, const iop_db::t_kvp& line, iop_db::ScanMode mode) {
  return iop_db::count_line(&query, &line, mode, nullptr) >= line.nbr_kvp;
}

const UsableLine* first_match(const std::vector<UsableLine>& lines, const iop_db::t_kvp& query,
                              iop_db::ScanMode mode) {
  for (const UsableLine& line : lines)
    if (line_matches(query, line.record, mode)) return &line;
  return nullptr;
}

}  // namespace iop_db_tool
