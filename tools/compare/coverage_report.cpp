// In lcov's terms a counted line is a line (DA, hit when it decided a case) and each of its
// conditions one block of two branches (BRDA), the first taken when a case reached the line with
// the condition met, the second when one reached it with the condition not met; a line no case
// reached has its branches written "-". Unreachable and shadowed lines have no record, so lcov's
// figures are those of the text's summary.
#include "compare/coverage_report.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cli/display_text.h"
#include "cli/json_string.h"

namespace iop_db_tool {

namespace {

std::string figure(size_t hit, size_t all) {
  return std::to_string(hit) + " of " + std::to_string(all) + " (" + percent(hit, all) + ")";
}

std::string condition_text(const ConditionPlace& c) {
  return displayed(c.key + "=" + c.value);
}

struct Note {
  int line;
  size_t column;  // 0: none
  std::string text;
};

void write_text(FILE* out, const char* database, const CaseCoverage& coverage) {
  const CoverageFigures f = coverage.figures();
  fprintf(out, "coverage of %s: %s run, %zu not run\n", database,
          count_of(f.cases_run, "case").c_str(), f.cases_not_run);
  fprintf(out, "lines decided: %s; %zu unreachable and %zu shadowed not counted\n",
          figure(f.decided, f.lines).c_str(), f.unreachable, f.shadowed);
  fprintf(out, "conditions met and not met: %s; %zu of %zu met, %zu of %zu not met\n",
          figure(f.branches_hit(), f.branches()).c_str(), f.met, f.conditions, f.not_met,
          f.conditions);
  fprintf(out, "query ids asked: %s\n", figure(f.asked, f.ids).c_str());

  std::vector<Note> notes;
  for (const auto& [id, line] : coverage.ids_never_asked())
    notes.push_back({line, 0, "query id " + quoted(id) + " is never asked"});
  for (const LineCoverage& line : coverage.lines()) {
    if (line.state == LineState::kUnreachable) {
      notes.push_back({line.number, 0,
                       "unreachable: line " + std::to_string(line.by) +
                           " has the same query id and no conditions, and matches first"});
      continue;
    }
    if (line.state == LineState::kShadowed) {
      notes.push_back({line.number, 0,
                       "shadowed: line " + std::to_string(line.by) +
                           " has the same query id and the same conditions, and matches first"});
      continue;
    }
    if (line.decided > 0) continue;
    notes.push_back({line.number, 0,
                     line.reached == 0
                         ? std::string("never decides a case; no case reaches it")
                         : "never decides a case; reached by " + count_of(line.reached, "case")});
    if (line.reached == 0) continue;
    const std::vector<ConditionPlace> places = line.places();
    for (size_t j = 0; j < line.conditions.size(); ++j) {
      const ConditionCoverage& c = line.conditions[j];
      if (c.met == 0)
        notes.push_back(
            {line.number, places[j].column, "condition never met: " + condition_text(places[j])});
      else if (c.not_met == 0)
        notes.push_back(
            {line.number, places[j].column, "condition always met: " + condition_text(places[j])});
    }
  }
  std::stable_sort(notes.begin(), notes.end(),
                   [](const Note& a, const Note& b) { return a.line < b.line; });
  for (const Note& n : notes) {
    if (n.column == 0)
      fprintf(out, "%s:%d: %s\n", database, n.line, n.text.c_str());
    else
      fprintf(out, "%s:%d:%zu: %s\n", database, n.line, n.column, n.text.c_str());
  }
}

const char* state_name(LineState state) {
  switch (state) {
    case LineState::kCounted:
      return "counted";
    case LineState::kUnreachable:
      return "unreachable";
    case LineState::kShadowed:
      return "shadowed";
  }
  return "";
}

void write_json(FILE* out, const char* database, const CaseCoverage& coverage) {
  const CoverageFigures f = coverage.figures();
  fprintf(out, "{\"database\": %s,\n", json_string(database).c_str());
  fprintf(out, " \"cases\": {\"run\": %zu, \"not_run\": %zu},\n", f.cases_run, f.cases_not_run);
  fprintf(out,
          " \"lines\": {\"counted\": %zu, \"decided\": %zu, \"unreachable\": %zu, "
          "\"shadowed\": %zu},\n",
          f.lines, f.decided, f.unreachable, f.shadowed);
  fprintf(out, " \"conditions\": {\"counted\": %zu, \"met\": %zu, \"not_met\": %zu},\n",
          f.conditions, f.met, f.not_met);
  fprintf(out, " \"ids\": {\"all\": %zu, \"asked\": %zu, \"never_asked\": [", f.ids, f.asked);
  const char* separator = "";
  for (const auto& [id, line] : coverage.ids_never_asked()) {
    fprintf(out, "%s{\"id\": %s, \"line\": %d}", separator, json_bytes(id).c_str(), line);
    separator = ", ";
  }
  fputs("]},\n \"exception_lines\": [", out);
  separator = "\n  ";
  for (const LineCoverage& line : coverage.lines()) {
    fprintf(out, "%s{\"line\": %d, \"id\": %s, \"state\": \"%s\"", separator, line.number,
            json_bytes(line.id).c_str(), state_name(line.state));
    separator = ",\n  ";
    if (line.state != LineState::kCounted) {
      fprintf(out, ", \"decided_first_by\": %d}", line.by);
      continue;
    }
    fprintf(out, ", \"reached\": %lld, \"decided\": %lld, \"conditions\": [",
            static_cast<long long>(line.reached), static_cast<long long>(line.decided));
    const char* comma = "";
    const std::vector<ConditionPlace> places = line.places();
    for (size_t j = 0; j < line.conditions.size(); ++j) {
      const ConditionCoverage& c = line.conditions[j];
      fprintf(out,
              "%s{\"column\": %zu, \"key\": %s, \"value\": %s, \"met\": %lld, \"not_met\": %lld}",
              comma, places[j].column, json_bytes(places[j].key).c_str(),
              json_bytes(places[j].value).c_str(), static_cast<long long>(c.met),
              static_cast<long long>(c.not_met));
      comma = ", ";
    }
    fputs("]}", out);
  }
  fputs(coverage.lines().empty() ? "]}\n" : "\n ]}\n", out);
}

void write_lcov(FILE* out, const char* database, const CaseCoverage& coverage) {
  const CoverageFigures f = coverage.figures();
  fprintf(out, "TN:\nSF:%s\n", database);
  for (const LineCoverage& line : coverage.lines()) {
    if (line.state != LineState::kCounted) continue;
    for (size_t j = 0; j < line.conditions.size(); ++j) {
      const ConditionCoverage& c = line.conditions[j];
      if (line.reached == 0) {
        fprintf(out, "BRDA:%d,0,%zu,-\nBRDA:%d,0,%zu,-\n", line.number, 2 * j, line.number,
                2 * j + 1);
      } else {
        fprintf(out, "BRDA:%d,0,%zu,%lld\nBRDA:%d,0,%zu,%lld\n", line.number, 2 * j,
                static_cast<long long>(c.met), line.number, 2 * j + 1,
                static_cast<long long>(c.not_met));
      }
    }
  }
  fprintf(out, "BRF:%zu\nBRH:%zu\n", f.branches(), f.branches_hit());
  for (const LineCoverage& line : coverage.lines())
    if (line.state == LineState::kCounted)
      fprintf(out, "DA:%d,%lld\n", line.number, static_cast<long long>(line.decided));
  fprintf(out, "LF:%zu\nLH:%zu\nend_of_record\n", f.lines, f.decided);
}

}  // namespace

void write_coverage(FILE* out, CoverageFormat format, const char* database,
                    const CaseCoverage& coverage) {
  switch (format) {
    case CoverageFormat::kText:
      return write_text(out, database, coverage);
    case CoverageFormat::kJson:
      return write_json(out, database, coverage);
    case CoverageFormat::kLcov:
      return write_lcov(out, database, coverage);
  }
}

}  // namespace iop_db_tool
