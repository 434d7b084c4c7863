// Positions are counted from the start of their line, so a lookup costs a binary search and a
// walk along one line. Both line tables are rebuilt on each change: a scan of the text for its
// line ends, far cheaper than the lint that follows.
#include "lsp/document.h"

#include <algorithm>

#include "base/display_text.h"

namespace iop_db_tool {

namespace {

// Bytes of the character at `at`: one for a byte that is not valid UTF-8.
size_t char_length(std::string_view text, size_t at) {
  const size_t n = utf8_length(text, at);
  return n == 0 ? 1 : n;
}

size_t units_of(size_t bytes, PositionEncoding e) {
  return e == PositionEncoding::kUtf8 ? bytes : bytes == 4 ? 2 : 1;
}

}  // namespace

Document::Document(std::string text, int64_t version) : text_(std::move(text)), version_(version) {
  index();
}

void Document::assign(std::string text) {
  text_ = std::move(text);
  index();
}

void Document::replace(size_t begin, size_t end, std::string_view text) {
  text_.replace(begin, end - begin, text);
  index();
}

void Document::index() {
  const std::string_view t = text_;
  // Sized first: a table grown by doubling would hold up to twice the room.
  std::vector<uint32_t>().swap(lf_starts_);
  lf_starts_.reserve(static_cast<size_t>(std::count(t.begin(), t.end(), '\n')) + 1);
  lf_starts_.push_back(0);
  for (size_t lf = t.find('\n'); lf != t.npos; lf = t.find('\n', lf + 1))
    lf_starts_.push_back(static_cast<uint32_t>(lf + 1));
  // Most texts have no CR, and then one table serves both kinds of line.
  has_cr_ = t.find('\r') != t.npos;
  cr_starts_.clear();
  if (!has_cr_) return cr_starts_.shrink_to_fit();
  cr_starts_.push_back(0);
  for (size_t at = t.find_first_of("\r\n"); at != t.npos; at = t.find_first_of("\r\n", at + 1)) {
    if (t[at] == '\r' && at + 1 < t.size() && t[at + 1] == '\n') ++at;
    cr_starts_.push_back(static_cast<uint32_t>(at + 1));
  }
}

size_t Document::line_end(size_t line) const {
  const std::vector<uint32_t>& lines = starts();
  if (line + 1 >= lines.size()) return text_.size();
  size_t end = lines[line + 1] - 1;
  if (text_[end] == '\n' && end > lines[line] && text_[end - 1] == '\r') --end;
  return end;
}

size_t Document::offset_of(Position p, PositionEncoding e) const {
  const std::vector<uint32_t>& lines = starts();
  if (p.line >= lines.size()) return text_.size();
  const size_t end = line_end(p.line);
  size_t at = lines[p.line];
  for (size_t units = 0; at < end && units < p.character;) {
    const size_t n = char_length(text_, at);
    units += units_of(n, e);
    at += n;
  }
  return std::min(at, end);
}

Position Document::position_of(size_t offset, PositionEncoding e) const {
  const std::vector<uint32_t>& lines = starts();
  offset = std::min(offset, text_.size());
  const size_t line =
      static_cast<size_t>(std::upper_bound(lines.begin(), lines.end(), offset) - lines.begin()) - 1;
  const size_t end = std::min(offset, line_end(line));
  uint32_t units = 0;
  for (size_t at = lines[line]; at < end;) {
    const size_t n = char_length(text_, at);
    units += static_cast<uint32_t>(units_of(n, e));
    at += n;
  }
  return {static_cast<uint32_t>(line), units};
}

size_t Document::module_line_start(int number) const {
  if (number < 1) return 0;
  if (static_cast<size_t>(number) > lf_starts_.size()) return text_.size();
  return lf_starts_[static_cast<size_t>(number) - 1];
}

int Document::module_line_at(size_t offset) const {
  return static_cast<int>(std::upper_bound(lf_starts_.begin(), lf_starts_.end(), offset) -
                          lf_starts_.begin());
}

std::string_view Document::module_line(int number) const {
  const size_t start = module_line_start(number);
  size_t end = text_.find('\n', start);
  if (end == text_.npos) end = text_.size();
  return std::string_view(text_).substr(start, end - start);
}

}  // namespace iop_db_tool
