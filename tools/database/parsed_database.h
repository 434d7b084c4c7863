// A database text parsed once by the module's own parser: its usable exception lines grouped by
// query id, each group in file order. For tools that ask many questions of one text.
#ifndef IOP_DB_TOOLS_DATABASE_PARSED_DATABASE_H
#define IOP_DB_TOOLS_DATABASE_PARSED_DATABASE_H

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/kvp.h"
#include "text/line_count.h"

namespace iop_db_tool {

struct UsableLine {
  int number;             // as DbLine counts it
  std::string_view text;  // the line as it stands in the text
  iop_db::t_kvp record;   // what evaluate_line took from it
};

class ParsedDatabase {
 public:
  // `text` is a loaded text (see loaded_text); it is copied.
  explicit ParsedDatabase(std::string text);
  ParsedDatabase(const ParsedDatabase&) = delete;  // the records point into it
  ParsedDatabase& operator=(const ParsedDatabase&) = delete;

  // Every query id that has a usable line, in byte order of the ids.
  const std::map<std::string_view, std::vector<UsableLine>>& ids() const { return ids_; }
  // The usable lines of `id`, in file order; empty when it has none.
  const std::vector<UsableLine>& lines_of(std::string_view id) const;

 private:
  std::string text_;
  std::unique_ptr<char[]> parsed_;  // a copy of text_ that the parser has cut
  std::map<std::string_view, std::vector<UsableLine>> ids_;
};

// Whether `query` matches `line` as the scan of `mode` decides it. A comparison that runs out of
// memory counts as no match: it makes a count of -1, and the answers the tools print come from the
// module itself.
bool line_matches(const iop_db::t_kvp& query, const iop_db::t_kvp& line, iop_db::ScanMode mode);

// The first of `lines` that `query` matches, as the scan of `mode` decides it; null when none
// does. The lines are one id's, in file order, and the query has that id.
const UsableLine* first_match(const std::vector<UsableLine>& lines, const iop_db::t_kvp& query,
                              iop_db::ScanMode mode);

}  // namespace iop_db_tool

#endif
