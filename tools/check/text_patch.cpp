// A fix never moves a line, so the lines that it leaves alone stand in both texts in the same
// order: the diff walks both, and where they part it takes the nearest place where they meet
// again. The edit script that results is always exact, whatever lines repeat, and costs the
// square of the changed stretch only.
#include "check/text_patch.h"

#include <algorithm>

namespace iop_db_tool {

std::string apply_edits(std::string_view text, const std::vector<TextEdit>& edits) {
  std::string out;
  out.reserve(text.size());
  uint64_t at = 0;
  for (const TextEdit& e : edits) {
    out.append(text.substr(at, e.offset - at));
    out.append(e.text);
    at = e.offset + e.length;
  }
  out.append(text.substr(std::min<uint64_t>(at, text.size())));
  return out;
}

namespace {

// The lines of a text, each with its LF; the last may have none.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t lf = text.find('\n', at);
    const size_t end = lf == text.npos ? text.size() : lf + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

struct Change {
  size_t before, before_count, after, after_count;  // lines from 0
};

std::vector<Change> changes_between(const std::vector<std::string_view>& a,
                                    const std::vector<std::string_view>& b) {
  std::vector<Change> changes;
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      ++i, ++j;
      continue;
    }
    // The nearest (i + di, j + dj) where the lines agree again, or the ends of both.
    size_t di = a.size() - i, dj = b.size() - j;
    for (size_t d = 1; d < di + dj; ++d) {
      bool found = false;
      for (size_t x = 0; x <= d && !found; ++x) {
        const size_t y = d - x;
        if (i + x < a.size() && j + y < b.size() && a[i + x] == b[j + y]) {
          di = x, dj = y, found = true;
        }
      }
      if (found) break;
    }
    changes.push_back({i, di, j, dj});
    i += di, j += dj;
  }
  return changes;
}

void append_line(std::string* out, char mark, std::string_view line) {
  *out += mark;
  out->append(line);
  if (line.empty() || line.back() != '\n') *out += "\n\\ No newline at end of file\n";
}

std::string range_text(size_t start, size_t count) {
  // A hunk that holds no line of a side names the line before it.
  return std::to_string(count == 0 ? start : start + 1) + "," + std::to_string(count);
}

}  // namespace

std::string unified_diff(std::string_view name, std::string_view before, std::string_view after) {
  constexpr size_t kContext = 3;
  const std::vector<std::string_view> a = lines_of(before), b = lines_of(after);
  const std::vector<Change> changes = changes_between(a, b);
  if (changes.empty()) return "";
  std::string out = "--- a/" + std::string(name) + "\n+++ b/" + std::string(name) + "\n";
  for (size_t k = 0; k < changes.size();) {
    // A hunk takes the changes whose context lines touch or overlap.
    size_t last = k;
    while (last + 1 < changes.size() &&
           changes[last + 1].before - (changes[last].before + changes[last].before_count) <=
               2 * kContext)
      ++last;
    const size_t start_a = changes[k].before - std::min(kContext, changes[k].before);
    const size_t start_b = changes[k].after - (changes[k].before - start_a);
    const size_t end_a =
        std::min(a.size(), changes[last].before + changes[last].before_count + kContext);
    const size_t end_b = changes[last].after + changes[last].after_count +
                         (end_a - changes[last].before - changes[last].before_count);
    out += "@@ -" + range_text(start_a, end_a - start_a) + " +" +
           range_text(start_b, end_b - start_b) + " @@\n";
    size_t i = start_a;
    for (size_t c = k; c <= last; ++c) {
      for (; i < changes[c].before; ++i) append_line(&out, ' ', a[i]);
      for (size_t x = 0; x < changes[c].before_count; ++x) append_line(&out, '-', a[i + x]);
      for (size_t y = 0; y < changes[c].after_count; ++y)
        append_line(&out, '+', b[changes[c].after + y]);
      i += changes[c].before_count;
    }
    for (; i < end_a; ++i) append_line(&out, ' ', a[i]);
    k = last + 1;
  }
  return out;
}

}  // namespace iop_db_tool
