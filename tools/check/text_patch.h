// A text changed by the edits of fixes, and the change shown as a unified diff that patch -p1
// and git apply take, under names that they take.
#ifndef IOP_DB_TOOLS_CHECK_TEXT_PATCH_H
#define IOP_DB_TOOLS_CHECK_TEXT_PATCH_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace iop_db_tool {

// `length` bytes of the text at `offset` give way to `text`.
struct TextEdit {
  uint64_t offset;
  size_t length;
  std::string_view text;
};

// The text with the edits made; they are in order of their offsets and do not overlap.
std::string apply_edits(std::string_view text, const std::vector<TextEdit>& edits);

// The names that a diff gives files: their real paths (symbolic links followed, as the rewrite
// follows them) from the current directory, or, where one of the files lies outside it, from the
// deepest directory that holds them all, since neither patch nor git apply takes a name that
// leaves the directory it runs in.
class DiffNames {
 public:
  // `files` as given; "-" is no file.
  explicit DiffNames(const std::vector<const char*>& files);
  // The name of `file` from base(); "-" stays "-".
  std::string name_of(const char* file) const;
  // The directory that the names start from, empty for the current one.
  const std::string& base() const { return base_; }

 private:
  std::string from_;  // the real path of the directory that names start from
  std::string base_;
};

struct FileDiff {
  std::string text;
  bool binary;  // `text` only says that the files differ
};

// The unified diff from `before` to `after` under the names a/NAME and b/NAME, quoted as git
// quotes them, with three lines of context; empty when the texts are equal. Where a text holds a
// NUL byte, which no line of a patch carries, the line "Binary files a/NAME and b/NAME differ"
// as diff writes it.
FileDiff unified_diff(std::string_view name, std::string_view before, std::string_view after);

}  // namespace iop_db_tool

#endif
