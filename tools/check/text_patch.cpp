// A fix never moves a line, so the lines that it leaves alone stand in both texts in the same
// order: the diff walks both, and where they part it takes the nearest place where they meet
// again, looking a bounded number of lines ahead; where they do not meet within it, one line of
// each is replaced and the walk goes on from the next. Every step consumes what it names, so the
// edit script that results is always exact, whatever lines repeat, and costs at most the square
// of the bound for each line.
#include "check/text_patch.h"

#include <algorithm>
#include <cstring>

#include "check/scratch_file.h"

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
  // A fix splits a line at its CRs, so one line may become many; further than this ahead, a
  // meeting place is not looked for.
  constexpr size_t kLookAhead = 64;
  std::vector<Change> changes;
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      ++i, ++j;
      continue;
    }
    // The nearest (i + di, j + dj) where the lines agree again, or the ends of both.
    size_t di = a.size() - i, dj = b.size() - j;
    bool found = false;
    for (size_t d = 1; d < std::min(di + dj, kLookAhead) && !found; ++d) {
      for (size_t x = 0; x <= d && !found; ++x) {
        const size_t y = d - x;
        if (i + x < a.size() && j + y < b.size() && a[i + x] == b[j + y]) {
          di = x, dj = y, found = true;
        }
      }
    }
    if (!found && di + dj > kLookAhead) di = std::min<size_t>(di, 1), dj = std::min<size_t>(dj, 1);
    // A step that goes on where the last one stopped widens it: a changed stretch is one change.
    if (!changes.empty() && changes.back().before + changes.back().before_count == i &&
        changes.back().after + changes.back().after_count == j) {
      changes.back().before_count += di;
      changes.back().after_count += dj;
    } else {
      changes.push_back({i, di, j, dj});
    }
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

// PREFIX + NAME as git writes a path: in double quotes, with C escapes, where it holds a
// control character, a quote, a backslash or a byte beyond ASCII.
std::string git_quoted(std::string_view prefix, std::string_view name) {
  const std::string path = std::string(prefix) + std::string(name);
  const auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; };
  if (std::all_of(path.begin(), path.end(), plain)) return path;
  std::string out = "\"";
  for (const unsigned char c : path) {
    static const char kEscaped[] = "\a\b\t\n\v\f\r\"\\";
    static const char kLetters[] = "abtnvfr\"\\";
    const char* at = c == 0 ? nullptr : strchr(kEscaped, c);
    if (plain(c)) {
      out += static_cast<char>(c);
    } else if (at != nullptr) {
      out += '\\';
      out += kLetters[at - kEscaped];
    } else {
      const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                            static_cast<char>('0' + ((c >> 3) & 7)),
                            static_cast<char>('0' + (c & 7)), '\0'};
      out += octal;
    }
  }
  return out + "\"";
}

// Whether the real path `path` lies below the directory `dir`.
bool lies_below(std::string_view path, std::string_view dir) {
  if (dir == "/") return path.size() > 1;
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

std::string parent_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

}  // namespace

DiffNames::DiffNames(const std::vector<const char*>& files) : from_(real_path(".")) {
  std::string holder;  // the deepest directory that holds the files so far
  bool outside = false;
  for (const char* file : files) {
    const std::string path = strcmp(file, "-") == 0 ? "" : real_path(file);
    if (path.empty()) continue;
    outside = outside || !lies_below(path, from_);
    if (holder.empty()) holder = parent_of(path);
    while (!lies_below(path, holder)) holder = parent_of(holder);
  }
  if (outside) from_ = base_ = holder;
}

std::string DiffNames::name_of(const char* file) const {
  const std::string path = strcmp(file, "-") == 0 ? "" : real_path(file);
  if (path.empty() || !lies_below(path, from_)) return file;
  return path.substr(from_ == "/" ? 1 : from_.size() + 1);
}

FileDiff unified_diff(std::string_view name, std::string_view before, std::string_view after) {
  constexpr size_t kContext = 3;
  if (before == after) return {"", false};
  const std::string from = git_quoted("a/", name), to = git_quoted("b/", name);
  if (before.find('\0') != before.npos || after.find('\0') != after.npos)
    return {"Binary files " + from + " and " + to + " differ\n", true};
  const std::vector<std::string_view> a = lines_of(before), b = lines_of(after);
  const std::vector<Change> changes = changes_between(a, b);
  // git ends a name that holds a space with a tab, so that patch takes the whole of it.
  const char* end = name.find(' ') == name.npos ? "\n" : "\t\n";
  std::string out = "--- " + from + end + "+++ " + to + end;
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
  return {out, false};
}

}  // namespace iop_db_tool
