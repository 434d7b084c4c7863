// An offset goes back through each round's edits, the last round first, and then to a line of the
// original text by a table of its line starts: a finding costs a binary search per round.
#include "check/text_origin.h"

#include <algorithm>

namespace iop_db_tool {

void TextOrigin::add_round(std::string_view original, const std::vector<TextEdit>& edits) {
  if (rounds_.empty()) {
    original_ = original;
    line_starts_.assign(1, 0);
    for (size_t lf = original.find('\n'); lf != original.npos; lf = original.find('\n', lf + 1))
      line_starts_.push_back(lf + 1);
  }
  std::vector<Replaced>& round = rounds_.emplace_back();
  int64_t shift = 0;  // of the text after the edits so far
  for (const TextEdit& e : edits) {
    round.push_back({e.offset, e.length, e.offset + shift, e.text.size()});
    shift += static_cast<int64_t>(e.text.size()) - static_cast<int64_t>(e.length);
  }
}

uint64_t TextOrigin::original_offset(uint64_t at) const {
  for (auto round = rounds_.rbegin(); round != rounds_.rend(); ++round) {
    const auto after =
        std::upper_bound(round->begin(), round->end(), at,
                         [](uint64_t offset, const Replaced& r) { return offset < r.new_offset; });
    if (after == round->begin()) continue;
    const Replaced& r = *std::prev(after);
    const uint64_t into = at - r.new_offset;
    at = into < r.new_length ? r.offset + std::min(into, r.length > 0 ? r.length - 1 : 0)
                             : r.offset + r.length + (into - r.new_length);
  }
  return at;
}

Finding TextOrigin::placed(const Finding& f) const {
  if (rounds_.empty()) return f;
  const uint64_t at = original_offset(f.start + f.offset);
  const size_t line = static_cast<size_t>(
      std::upper_bound(line_starts_.begin(), line_starts_.end(), at) - line_starts_.begin() - 1);
  const uint64_t start = line_starts_[line];
  const uint64_t end =
      line + 1 < line_starts_.size() ? line_starts_[line + 1] - 1 : original_.size();
  Finding g = f;
  g.line = static_cast<int>(line + 1);
  g.start = start;
  g.offset = static_cast<size_t>(at - start);
  g.source = original_.substr(start, end - start);
  if (g.fix)
    for (Edit& e : g.fix->edits)
      e.offset = static_cast<size_t>(original_offset(f.start + e.offset) - start);
  return g;
}

}  // namespace iop_db_tool
