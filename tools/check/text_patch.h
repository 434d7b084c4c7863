// A text changed by the edits of fixes, and the change shown as a unified diff that patch and
// git apply take.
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

// The unified diff from `before` to `after` under the names a/NAME and b/NAME, with three lines
// of context; empty when the texts are equal.
std::string unified_diff(std::string_view name, std::string_view before, std::string_view after);

}  // namespace iop_db_tool

#endif
