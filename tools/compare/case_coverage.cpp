// The counted lines, and hence the figures, leave out lines that no query can make decide:
// lines after one of their id without conditions, which no scan reaches, and lines with the
// conditions of an earlier line of their id, as the comparison sees them (effective_conditions,
// the grounds of check's shadowed-line rule), which that earlier line always decides first.
// Such lines want no case; they want deleting.
#include "compare/case_coverage.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "cli/display_text.h"
#include "database/effective_conditions.h"
#include "database/scan_walk.h"

namespace iop_db_tool {

// The parser cuts its copy in place, so a key's place in the copy is its place in the text.
std::vector<ConditionPlace> LineCoverage::places() const {
  std::string copy(text);
  copy += '\0';
  DbLine parsed{number, text, false, {}, {}};
  parse_db_line(&parsed, copy.data());
  std::vector<ConditionPlace> out;
  for (int j = 0; j < parsed.record.nbr_kvp; ++j) {
    const auto offset = static_cast<size_t>(parsed.record.key[j] - copy.data());
    out.push_back({character_count(text.substr(0, offset)) + 1, parsed.record.key[j],
                   parsed.record.value[j]});
  }
  return out;
}

CaseCoverage::CaseCoverage(const LoadedDatabase& db) : db_(db) {
  // The reachable lines, id by id; among each id's, the first with each set of conditions.
  std::vector<char> reachable;
  std::unordered_map<std::string_view, std::pair<std::string_view, int>> last;  // id, its last
  for (size_t k = 0; k < db.id_count(); ++k) {
    const IdLines lines = db.id_lines(k);
    std::vector<std::pair<Conditions, int>> first;
    for (auto it = lines.begin(); it != lines.end(); ++it) {
      const iop_db::t_kvp record = it.record();
      LineCoverage c{it.number(), {}, lines.id(), LineState::kCounted, 0, 0, 0, {}};
      c.conditions.resize(static_cast<size_t>(record.nbr_kvp));
      Conditions conditions = effective_conditions(record);
      const auto earlier = std::find_if(first.begin(), first.end(),
                                        [&](const auto& f) { return f.first == conditions; });
      if (earlier != first.end()) {
        c.state = LineState::kShadowed;
        c.by = earlier->second;
      } else {
        first.emplace_back(std::move(conditions), c.number);
      }
      if (static_cast<size_t>(c.number) >= reachable.size())
        reachable.resize(static_cast<size_t>(c.number) + 1, 0);
      reachable[static_cast<size_t>(c.number)] = 1;
      last[lines.id()] = {lines.id(), c.number};
      lines_.push_back(std::move(c));
    }
  }
  std::sort(lines_.begin(), lines_.end(),
            [](const LineCoverage& a, const LineCoverage& b) { return a.number < b.number; });
  // The texts, and the usable lines that no scan reaches, which only the whole text holds.
  std::vector<LineCoverage> unreachable;
  auto next = lines_.begin();
  db.each_line([&](const DbLine& line) {
    if (!line.usable) return true;
    const auto n = static_cast<size_t>(line.number);
    if (n < reachable.size() && reachable[n] != 0) {
      (next++)->text = line.text;
      return true;
    }
    const auto& [id, by] = last.at(line.record.id);
    unreachable.push_back({line.number, line.text, id, LineState::kUnreachable, by, 0, 0, {}});
    unreachable.back().conditions.resize(static_cast<size_t>(line.record.nbr_kvp));
    return true;
  });
  if (!unreachable.empty()) {
    lines_.insert(lines_.end(), unreachable.begin(), unreachable.end());
    std::sort(lines_.begin(), lines_.end(),
              [](const LineCoverage& a, const LineCoverage& b) { return a.number < b.number; });
  }
  index_of_.assign(reachable.size(), -1);
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].state != LineState::kUnreachable)
      index_of_[static_cast<size_t>(lines_[i].number)] = static_cast<int32_t>(i);
}

void CaseCoverage::combination(void* context, int, int condition, iop_db::Test, bool counted,
                               int32_t, int32_t) {
  if (counted) static_cast<CaseCoverage*>(context)->met_now_ |= uint32_t{1} << condition;
}

void CaseCoverage::counted(int number) {
  LineCoverage& line = lines_[static_cast<size_t>(index_of_[static_cast<size_t>(number)])];
  ++line.reached;
  for (size_t j = 0; j < line.conditions.size(); ++j)
    ++((met_now_ >> j & 1) != 0 ? line.conditions[j].met : line.conditions[j].not_met);
  met_now_ = 0;
}

std::optional<DbLine> CaseCoverage::walk(const iop_db::t_kvp& query, iop_db::ScanMode mode) {
  ++run_;
  asked_.insert(query.id);
  const iop_db::CountObserver count{&CaseCoverage::combination, this};
  WalkObserver observer;
  observer.count = &count;
  observer.counted = [this](int number) { counted(number); };
  met_now_ = 0;
  std::optional<DbLine> decided = walk_scan(db_, query, mode, observer);
  if (decided)
    ++lines_[static_cast<size_t>(index_of_[static_cast<size_t>(decided->number)])].decided;
  return decided;
}

std::vector<std::pair<std::string_view, int>> CaseCoverage::ids_never_asked() const {
  std::vector<std::pair<std::string_view, int>> out;
  std::unordered_set<std::string_view> listed;
  for (const LineCoverage& line : lines_)
    if (asked_.count(std::string(line.id)) == 0 && listed.insert(line.id).second)
      out.emplace_back(line.id, line.number);
  return out;
}

CoverageFigures CaseCoverage::figures() const {
  CoverageFigures f;
  f.cases_run = run_;
  f.cases_not_run = not_run_;
  std::unordered_set<std::string_view> ids;
  for (const LineCoverage& line : lines_) {
    ids.insert(line.id);
    if (line.state == LineState::kUnreachable) ++f.unreachable;
    if (line.state == LineState::kShadowed) ++f.shadowed;
    if (line.state != LineState::kCounted) continue;
    ++f.lines;
    f.decided += line.decided > 0;
    for (const ConditionCoverage& c : line.conditions) {
      ++f.conditions;
      f.met += c.met > 0;
      f.not_met += c.not_met > 0;
    }
  }
  f.ids = ids.size();
  for (const std::string_view id : ids) f.asked += asked_.count(std::string(id));
  return f;
}

std::string percent(size_t hit, size_t all) {
  char text[16];
  snprintf(text, sizeof text, "%.1f", all == 0 ? 100.0 : 100.0 * hit / all);
  std::string out = text;
  if (hit > 0 && out == "0.0") out = "0.1";
  if (hit < all && out == "100.0") out = "99.9";
  return out + "%";
}

}  // namespace iop_db_tool
