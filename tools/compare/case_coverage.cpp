// The counted lines, and hence the figures, leave out lines that no query can make decide:
// lines after one of their id without conditions, which no scan reaches, and lines with the
// conditions of an earlier line of their id, as the comparison sees them, which that earlier line
// always decides first (the shadowed-line rule of first_lines.h, which check reports by). Such
// lines want no case; they want deleting.
#include "compare/case_coverage.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/display_text.h"
#include "base/text_hash.h"
#include "database/first_lines.h"
#include "text/line_format.h"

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

// The reachable lines are taken in file order, the order of the parse in memory too: taken id by
// id, every line would be a jump through the text.
CaseCoverage::CaseCoverage(const LoadedDatabase& db, const ScanTally& tally) : db_(db) {
  const size_t n = db.reachable_lines();
  // The first lines by their places in the reachable lines. Reachable lines follow no line that
  // closes their id, so a line's decider has its conditions.
  iop_db::t_kvp asked;
  FirstLines firsts([&db, &asked](uint32_t at) {
    asked = db.reachable_line(at).record();
    return &asked;
  });
  lines_.reserve(n);
  for (uint32_t at = 0; at < n; ++at) {
    const IdLines::iterator it = db.reachable_line(at);
    const iop_db::t_kvp record = it.record();
    lines_.push_back({it.number(), it.text(), it.id(), LineState::kCounted, 0, 0, 0,
                      LineConditions(record.nbr_kvp)});
    LineCoverage& c = lines_.back();
    index_of_.resize(static_cast<size_t>(c.number) + 1, -1);
    index_of_.back() = static_cast<int32_t>(at);
    if (const std::optional<Decider> decider = firsts.decider(record, at)) {
      c.state = LineState::kShadowed;
      c.by = lines_[decider->line].number;
    }
  }
  if (db.usable_lines() == lines_.size()) {
    add(tally);
    return;
  }
  // The usable lines that no scan reaches, which only the whole text holds, each after the line
  // of its id without conditions: its last reachable line.
  std::unordered_map<std::string_view, int, TextHash> closed;
  for (const LineCoverage& c : lines_)
    if (iop_db::closes_id(static_cast<int>(c.conditions.size()))) closed.emplace(c.id, c.number);
  std::vector<LineCoverage> unreachable;
  db.each_line([&](const DbLine& line) {
    if (!line.usable) return true;
    const auto number = static_cast<size_t>(line.number);
    if (number < index_of_.size() && index_of_[number] >= 0) return true;
    const auto& [id, by] = *closed.find(line.record.id);
    unreachable.push_back({line.number, line.text, id, LineState::kUnreachable, by, 0, 0,
                           LineConditions(line.record.nbr_kvp)});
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
  add(tally);
}

ScanTally::ScanTally()
    : count_{&ScanTally::combination, this}, observer_{&count_, &ScanTally::counted, this} {}

void ScanTally::combination(void* context, int, int condition, iop_db::CombinationTest,
                            bool counted, int32_t, int32_t) {
  if (counted) static_cast<ScanTally*>(context)->met_now_ |= uint32_t{1} << condition;
}

// Each scan counts a prefix of its id's lines, so the slots of an id form runs: a case goes on
// from slot to slot, and leaves a run only at its end, for the start of a later run or a new
// one. Only the starts of runs need finding, so only they go in the map.
uint32_t ScanTally::slot_of(uint32_t offset, int conditions) {
  if (next_ < offsets_.size() && offsets_[next_] == offset) return next_++;
  const auto slot = static_cast<uint32_t>(offsets_.size());
  if (next_ != slot) {
    const auto [at, fresh] = run_starts_.try_emplace(offset, slot);
    if (!fresh) {
      next_ = at->second + 1;
      return at->second;
    }
  }
  offsets_.push_back(offset);
  reached_.push_back(0);
  decided_.push_back(0);
  first_met_.push_back(static_cast<uint32_t>(met_.size()));
  met_.resize(met_.size() + static_cast<size_t>(conditions), 0);
  next_ = slot + 1;
  return slot;
}

void ScanTally::counted(void* context, uint32_t offset, int conditions) {
  ScanTally& tally = *static_cast<ScanTally*>(context);
  const uint32_t slot = tally.last_ = tally.slot_of(offset, conditions);
  ++tally.reached_[slot];
  for (uint32_t met = tally.met_now_; met != 0; met &= met - 1)
    ++tally.met_[tally.first_met_[slot] + static_cast<uint32_t>(__builtin_ctz(met))];
  tally.met_now_ = 0;
}

uint32_t ScanTally::decided() {
  ++decided_[last_];
  return offsets_[last_];
}

void CaseCoverage::add(const ScanTally& tally) {
  const char* const text = db_.text().data();
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].state != LineState::kUnreachable)
      place_at_.emplace(static_cast<uint32_t>(lines_[i].text.data() - text),
                        static_cast<uint32_t>(i));
  for (size_t slot = 0; slot < tally.offsets_.size(); ++slot) {
    LineCoverage& line = lines_[place_at_.at(tally.offsets_[slot])];
    const int64_t reached = tally.reached_[slot];
    line.reached += reached;
    line.decided += tally.decided_[slot];
    for (size_t j = 0; j < line.conditions.size(); ++j) {
      const int64_t met = tally.met_[tally.first_met_[slot] + j];
      line.conditions[j].met += met;
      line.conditions[j].not_met += reached - met;
    }
  }
}

const LineCoverage* CaseCoverage::run(const iop_db::t_kvp& query, std::optional<uint32_t> offset) {
  ++run_;
  if (const IdLines lines = db_.lines_of(query.id); !lines.empty()) asked_.insert(lines.id());
  return offset ? &lines_[place_at_.at(*offset)] : nullptr;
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
