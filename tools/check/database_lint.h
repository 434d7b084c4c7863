// The checks of `iop-db check`: each line of a file against the rules of lint_rules.h, with
// positions and fixes.
#ifndef IOP_DB_TOOLS_CHECK_DATABASE_LINT_H
#define IOP_DB_TOOLS_CHECK_DATABASE_LINT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/lint_rules.h"

namespace iop_db_tool {

// Bytes of a line replaced: `length` bytes from `offset` give way to `text`. An edit may reach
// one byte past the line's end, to take its LF with it.
struct Edit {
  size_t offset;
  size_t length;
  std::string text;
};

// What a finding's author would do about it, as edits of its line in order.
struct Fix {
  std::string what;  // "remove the byte-order mark"
  std::vector<Edit> edits;
};

struct Finding {
  int line;
  size_t offset;  // in the line, in bytes
  size_t length;  // bytes to mark from the offset, at least 1
  const Rule* rule;
  std::string message;
  std::string_view source;  // the line as it stands in the file, without its LF
  uint64_t start;           // where the line starts in the file
  std::optional<Fix> fix;
  int decided_by = 0;  // of a shadowed line: the earlier line that decides its queries first

  // From 1, counting characters (a byte that is not valid UTF-8 counts as one).
  size_t column() const;
  Severity severity() const { return rule->severity; }
};

// Receives each finding as soon as it is known, by line and then by column; the finding and the
// texts it points to are valid only during the call.
using FindingSink = std::function<void(const Finding&)>;

// Lints the file open at `fd`, a regular file that the module can load whose size fstat gave as
// `size`, reading those bytes once from its current position a line at a time, as the module
// loads them; besides that line it keeps only the shadowed-line check's LineHistory, which reads
// earlier lines again. False, with `problem` saying why, when the file could not be read whole.
bool lint_database(int fd, int64_t size, const FindingSink& sink, std::string* problem);

// The one finding of a file too large for the module, `size` saying how large (as open_database
// words it).
void lint_too_large(const std::string& size, const FindingSink& sink);

}  // namespace iop_db_tool

#endif
