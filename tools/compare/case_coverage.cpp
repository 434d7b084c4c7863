// The counted lines, and hence the figures, leave out lines that no query can make decide:
// lines after one of their id without conditions, which no scan reaches, and lines with the
// conditions of an earlier line of their id, as the comparison sees them (effective_conditions,
// the grounds of check's shadowed-line rule), which that earlier line always decides first.
// Such lines want no case; they want deleting.
#include "compare/case_coverage.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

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
  // The reachable lines take their places in file order by their numbers, counted up.
  size_t reachable = 0;
  std::vector<int> closing(db.id_count());  // of each id, its last reachable line
  for (size_t k = 0; k < db.id_count(); ++k) {
    const IdLines lines = db.id_lines(k);
    for (auto it = lines.begin(); it != lines.end(); ++it) {
      const auto n = static_cast<size_t>(it.number());
      if (n >= index_of_.size()) index_of_.resize(n + 1, -1);
      index_of_[n] = 0;
      closing[k] = it.number();
      ++reachable;
    }
  }
  int32_t place = 0;
  for (int32_t& at : index_of_)
    if (at == 0) at = place++;
  lines_.resize(reachable);
  // Only the lines of an id with as many conditions and fingerprints that agree are compared,
  // and only they are folded: lines with the same conditions have as many of them (Conditions
  // holds two NULs for each), and a line whose number of them no other line of its id has needs
  // no fingerprint.
  struct Print {
    int conditions;
    uint64_t fingerprint;
    int number;
    iop_db::t_kvp record;
  };
  std::vector<Print> prints;                      // of one id
  std::vector<std::pair<Conditions, int>> alike;  // of one run of prints that agree
  for (size_t k = 0; k < db.id_count(); ++k) {
    const IdLines lines = db.id_lines(k);
    prints.clear();
    size_t with[MAX_KVP + 1] = {};
    for (auto it = lines.begin(); it != lines.end(); ++it) {
      const iop_db::t_kvp record = it.record();
      LineCoverage& c = line_of(it.number());
      c = {it.number(), it.text(), lines.id(), LineState::kCounted, 0, 0, 0, {}};
      c.conditions.resize(static_cast<size_t>(record.nbr_kvp));
      prints.push_back({record.nbr_kvp, 0, c.number, record});
      ++with[record.nbr_kvp];
    }
    for (Print& p : prints)
      if (with[p.conditions] > 1) p.fingerprint = effective_fingerprint(p.record);
    std::sort(prints.begin(), prints.end(), [](const Print& a, const Print& b) {
      return std::tie(a.conditions, a.fingerprint, a.number) <
             std::tie(b.conditions, b.fingerprint, b.number);
    });
    for (size_t from = 0, to = 0; from < prints.size(); from = to) {
      while (to < prints.size() && prints[to].conditions == prints[from].conditions &&
             prints[to].fingerprint == prints[from].fingerprint)
        ++to;
      if (to - from == 1) continue;
      alike.clear();
      for (size_t i = from; i < to; ++i)
        alike.emplace_back(effective_conditions(prints[i].record), prints[i].number);
      // By conditions, then in file order: the first of each run decides before the others.
      std::sort(alike.begin(), alike.end());
      for (size_t i = 1, first = 0; i < alike.size(); ++i) {
        if (alike[i].first != alike[first].first) {
          first = i;
          continue;
        }
        LineCoverage& c = line_of(alike[i].second);
        c.state = LineState::kShadowed;
        c.by = alike[first].second;
      }
    }
  }
  if (db.usable_lines() == reachable) return;
  // The usable lines that no scan reaches, which only the whole text holds, each after the line
  // of its id without conditions.
  std::unordered_map<std::string_view, int> closed;
  for (size_t k = 0; k < db.id_count(); ++k) closed.emplace(db.id_lines(k).id(), closing[k]);
  std::vector<LineCoverage> unreachable;
  db.each_line([&](const DbLine& line) {
    if (!line.usable) return true;
    const auto n = static_cast<size_t>(line.number);
    if (n < index_of_.size() && index_of_[n] >= 0) return true;
    const auto& [id, by] = *closed.find(line.record.id);
    unreachable.push_back({line.number, line.text, id, LineState::kUnreachable, by, 0, 0, {}});
    unreachable.back().conditions.resize(static_cast<size_t>(line.record.nbr_kvp));
    return true;
  });
  const auto middle = lines_.insert(lines_.end(), std::make_move_iterator(unreachable.begin()),
                                    std::make_move_iterator(unreachable.end()));
  std::inplace_merge(
      lines_.begin(), middle, lines_.end(),
      [](const LineCoverage& a, const LineCoverage& b) { return a.number < b.number; });
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].state != LineState::kUnreachable)
      index_of_[static_cast<size_t>(lines_[i].number)] = static_cast<int32_t>(i);
}

LineCoverage& CaseCoverage::line_of(int number) {
  return lines_[static_cast<size_t>(index_of_[static_cast<size_t>(number)])];
}

void CaseCoverage::combination(void* context, int, int condition, iop_db::Test, bool counted,
                               int32_t, int32_t) {
  if (counted) static_cast<CaseCoverage*>(context)->met_now_ |= uint32_t{1} << condition;
}

void CaseCoverage::counted(int number) {
  LineCoverage& line = line_of(number);
  ++line.reached;
  for (size_t j = 0; j < line.conditions.size(); ++j)
    ++((met_now_ >> j & 1) != 0 ? line.conditions[j].met : line.conditions[j].not_met);
  met_now_ = 0;
}

std::optional<DbLine> CaseCoverage::walk(const iop_db::t_kvp& query, iop_db::ScanMode mode) {
  ++run_;
  if (const IdLines lines = db_.lines_of(query.id); !lines.empty()) asked_.insert(lines.id());
  const iop_db::CountObserver count{&CaseCoverage::combination, this};
  WalkObserver observer;
  observer.count = &count;
  observer.counted = [this](int number) { counted(number); };
  met_now_ = 0;
  std::optional<DbLine> decided = walk_scan(db_, query, mode, observer);
  if (decided) ++line_of(decided->number).decided;
  return decided;
}

// An id's first usable line is reachable: its first line of id_lines.
std::vector<std::pair<std::string_view, int>> CaseCoverage::ids_never_asked() const {
  std::vector<std::pair<std::string_view, int>> out;
  for (size_t k = 0; k < db_.id_count(); ++k) {
    const IdLines lines = db_.id_lines(k);
    if (asked_.count(lines.id()) == 0) out.emplace_back(lines.id(), lines.begin().number());
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  return out;
}

CoverageFigures CaseCoverage::figures() const {
  CoverageFigures f;
  f.cases_run = run_;
  f.cases_not_run = not_run_;
  for (const LineCoverage& line : lines_) {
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
  f.ids = db_.id_count();
  f.asked = asked_.size();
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
