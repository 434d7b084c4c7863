// A candidate is wanted when the scans' walk finds the line decides it; it is then written as a
// cases-file line, read back as test reads it, and asked of the module, so that what is printed
// is exactly what passes when pasted.
#include "compare/case_suggest.h"

#include <optional>

#include "compare/case_file.h"
#include "database/scan_walk.h"
#include "iop_db.h"
#include "proof/walk_cost.h"

namespace iop_db_tool {

namespace {

std::string case_line(int number, std::string_view id, const Candidate& c) {
  std::string out = "match@" + std::to_string(number) + (c.range ? " --range " : " ");
  out += case_field(id);
  for (size_t i = 0; i < c.keys.size(); ++i) out += " " + case_field(c.keys[i] + "=" + c.values[i]);
  return out;
}

// The module answers the written case with a match, and the walk says line `number` decides it.
bool confirmed(const LoadedDatabase& db, const std::string& line, int number) {
  TestCase test;
  std::string problem;
  if (parse_case_line(line, 1, &test, &problem) != CaseLine::kCase) return false;
  const iop_db::t_kvp query = test.record();
  uint16_t result = DB_RESULT_NO_MATCH;
  if (db.ask(query, test.range, &result) != DB_STATUS_OK || result != DB_RESULT_MATCH) return false;
  const std::optional<DbLine> decided = find_deciding_line(
      db, query, test.range ? iop_db::ScanMode::kRange : iop_db::ScanMode::kPlain);
  return decided && decided->number == number;
}

}  // namespace

std::string case_field(std::string_view text) {
  const bool plain =
      !text.empty() && text != "--range" && text.find_first_of(" \t\r\"") == std::string_view::npos;
  if (plain) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

Suggestion suggest_case(const LoadedDatabase& db, std::string_view id, int number,
                        SearchBudget* budget) {
  const IdLines lines = db.lines_of(id);
  std::optional<iop_db::t_kvp> record;
  for (auto it = lines.begin(); it != lines.end(); ++it)
    if (it.number() == number) record = it.record();
  if (!record) return {"", false};
  WalkCost cost;
  cost.add(db, id);
  const Wanted decides = [&](const iop_db::t_kvp& query, iop_db::ScanMode mode) {
    const std::optional<DbLine> decided = find_deciding_line(db, query, mode);
    return decided && decided->number == number;
  };
  const CandidateOutcome found = search_candidates(id, {&*record}, cost, budget, decides);
  if (!found.found) return {"", found.stopped};
  std::string line = case_line(number, id, *found.found);
  if (!confirmed(db, line, number)) return {"", false};
  return {std::move(line), false};
}

}  // namespace iop_db_tool
