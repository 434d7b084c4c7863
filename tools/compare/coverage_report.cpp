// In lcov's terms a counted line is a line (DA, hit when it decided a case) and each of its
// conditions one block of two branches (BRDA), the first taken when a case reached the line with
// the condition met, the second when one reached it with the condition not met; a line no case
// reached has its branches written "-". Unreachable and shadowed lines have no record, so lcov's
// figures are those of the text's summary (but for a database with nothing to count).
#include "compare/coverage_report.h"

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/display_text.h"
#include "base/json_string.h"

namespace iop_db_tool {

namespace {

std::string figure(size_t hit, size_t all) {
  return std::to_string(hit) + " of " + std::to_string(all) + " (" + percent(hit, all) + ")";
}

std::string condition_text(const ConditionPlace& c) {
  return displayed(c.key + "=" + c.value);
}

// A row of numbers and short words, made in place and written in one call: fprintf's reading of
// its format, which a report of every line of a large database pays hundreds of thousands of
// times, would be most of the report's cost.
class Row {
 public:
  // A word of kWord bytes at most.
  Row& operator<<(std::string_view word) {
    memcpy(end_, word.data(), word.size());
    end_ += word.size();
    return *this;
  }
  Row& operator<<(long long n) {
    end_ = std::to_chars(end_, bytes_ + sizeof bytes_, n).ptr;
    return *this;
  }
  std::string_view text() const {
    return std::string_view(bytes_, static_cast<size_t>(end_ - bytes_));
  }
  void put(FILE* out) {
    fwrite(bytes_, 1, static_cast<size_t>(end_ - bytes_), out);
    end_ = bytes_;
  }

 private:
  static constexpr size_t kWord = 8;
  char bytes_[4 * (kWord + 20)];  // four words and four numbers
  char* end_ = bytes_;
};

// "DATABASE:LINE: TEXT" or, with a column, "DATABASE:LINE:COLUMN: TEXT", made in `line_text`.
void put_note(FILE* out, std::string* line_text, const char* database, int line, size_t column,
              std::string_view text) {
  Row place;
  place << ":" << line;
  if (column != 0) place << ":" << static_cast<long long>(column);
  place << ": ";
  line_text->assign(database).append(place.text()).append(text) += '\n';
  fwrite(line_text->data(), 1, line_text->size(), out);
}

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

  // Both are in file order, and an id that is never asked is told at its first line, before
  // what is told of that line.
  const std::vector<std::pair<std::string_view, int>> never_asked = coverage.ids_never_asked();
  auto next = never_asked.begin();
  std::string line_text;
  const auto note = [&](int line, size_t column, std::string_view text) {
    put_note(out, &line_text, database, line, column, text);
  };
  for (const LineCoverage& line : coverage.lines()) {
    if (next != never_asked.end() && next->second == line.number)
      note(line.number, 0, "query id " + quoted((next++)->first) + " is never asked");
    if (line.state == LineState::kUnreachable) {
      note(line.number, 0,
           "unreachable: line " + std::to_string(line.by) +
               " has the same query id and no conditions, and matches first");
      continue;
    }
    if (line.state == LineState::kShadowed) {
      note(line.number, 0,
           "shadowed: line " + std::to_string(line.by) +
               " has the same query id and the same conditions, and matches first");
      continue;
    }
    if (line.decided > 0) continue;
    if (line.reached == 0) {
      note(line.number, 0, "never decides a case; no case reaches it");
      continue;
    }
    note(line.number, 0, "never decides a case; reached by " + count_of(line.reached, "case"));
    const std::vector<ConditionPlace> places = line.places();
    for (size_t j = 0; j < line.conditions.size(); ++j) {
      const ConditionCoverage& c = line.conditions[j];
      if (c.met == 0)
        note(line.number, places[j].column, "condition never met: " + condition_text(places[j]));
      else if (c.not_met == 0)
        note(line.number, places[j].column, "condition always met: " + condition_text(places[j]));
    }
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
  Row row;
  for (const LineCoverage& line : coverage.lines()) {
    if (line.state != LineState::kCounted) continue;
    for (size_t j = 0; j < 2 * line.conditions.size(); ++j) {
      const ConditionCoverage& c = line.conditions[j / 2];
      row << "BRDA:" << line.number << ",0," << static_cast<long long>(j) << ",";
      if (line.reached == 0)
        row << "-";
      else
        row << static_cast<long long>(j % 2 == 0 ? c.met : c.not_met);
      row << "\n";
      row.put(out);
    }
  }
  fprintf(out, "BRF:%zu\nBRH:%zu\n", f.branches(), f.branches_hit());
  for (const LineCoverage& line : coverage.lines()) {
    if (line.state != LineState::kCounted) continue;
    row << "DA:" << line.number << "," << static_cast<long long>(line.decided) << "\n";
    row.put(out);
  }
  // lcov and genhtml refuse a tracefile without a line record. A database with nothing to count
  // gets one for line 0, which no text line bears and genhtml draws nowhere, taken: lcov's rate
  // is then the text summary's 100.0% of nothing, while LF and LH say 0.
  if (f.lines == 0) fputs("DA:0,1\n", out);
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
