// The checks of `iop-db check`. One rule decides the severity: an error is text that the module
// rejects or drops (a file it does not load, a line it skips, the tokens or the text it
// ignores); a warning is text that it reads in full, but otherwise than it looks, or that a cut
// download or a debugging leftover leaves behind; a note is text that it reads as it looks, but
// that a fix tidies away (a CR that it strips, spaces after the last token).
#ifndef IOP_DB_TOOLS_CHECK_DATABASE_LINT_H
#define IOP_DB_TOOLS_CHECK_DATABASE_LINT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace iop_db_tool {

enum class Severity { kError, kWarning, kNote };

// What a rule's fix does to answers as a rule: each fix that check --fix makes is labelled by
// the proof of what it does in its file, whatever its rule's class.
enum class FixClass { kNone, kSafe, kUnsafe, kEither };

struct Rule {
  const char* id;
  Severity severity;
  const char* summary;  // one line
  FixClass fix;
};

// Every rule, errors first, then warnings and notes, in the order the help lists them.
const std::vector<Rule>& lint_rules();
// "safe", "unsafe", "safe or unsafe", or null for a rule without a fix.
const char* fix_class_name(FixClass fix);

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
// earlier lines again. Returns why the file could not be read whole, or an empty text.
std::string lint_database(int fd, int64_t size, const FindingSink& sink);

// The one finding of a file too large for the module, `size` saying how large (as open_database
// words it).
void lint_too_large(const std::string& size, const FindingSink& sink);

}  // namespace iop_db_tool

#endif
