// The three output formats of `iop-db check`: text as a compiler writes it, a JSON array, and a
// SARIF 2.1.0 log. Each finding is written as it comes, so the output never waits for the end.
#ifndef IOP_DB_TOOLS_CHECK_FINDING_OUTPUT_H
#define IOP_DB_TOOLS_CHECK_FINDING_OUTPUT_H

#include <cstdio>
#include <string>

#include "check/database_lint.h"

namespace iop_db_tool {

enum class Format { kText, kJson, kSarif };

// "error", "warning" or "note".
const char* severity_name(Severity s);

class FindingOutput {
 public:
  FindingOutput(FILE* out, Format format, bool colour);
  void begin();
  void write(const char* file, const Finding& f);
  // A file that could not be read, or not whole: in SARIF, a tool execution notification of a
  // run that did not succeed.
  void unreadable(const char* file, const std::string& reason);
  void end();

 private:
  FILE* out_;
  Format format_;
  bool colour_;
  bool first_ = true;
  std::string notifications_;  // SARIF notifications of unreadable files, written at the end
};

}  // namespace iop_db_tool

#endif
