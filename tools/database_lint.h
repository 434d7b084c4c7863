// The checks of `iop-db check`: what the module rejects or cuts short in a database (errors), and
// what it accepts although the author almost certainly meant something else (warnings).
#ifndef IOP_DB_TOOLS_DATABASE_LINT_H
#define IOP_DB_TOOLS_DATABASE_LINT_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace iop_db_tool {

enum class Severity { kError, kWarning };

struct Finding {
  int line;
  size_t column;  // from 1, in bytes
  size_t length;  // bytes to mark from the column, at least 1
  Severity severity;
  const char* rule;
  std::string message;
  std::string_view source;  // the line as it stands in the file, without its LF
};

// `bytes` is the whole file as read. Findings come by line, then column; they point into `bytes`.
std::vector<Finding> lint_database(const std::string& bytes);

}  // namespace iop_db_tool

#endif
