// The cases file of `iop-db test`: one expected answer per line, EXPECT [--range] ID KEY=VALUE...
// with EXPECT one of match, match@N and no-match.
#ifndef IOP_DB_TOOLS_COMPARE_CASE_FILE_H
#define IOP_DB_TOOLS_COMPARE_CASE_FILE_H

#include <string>
#include <string_view>
#include <vector>

#include "text/kvp.h"

namespace iop_db_tool {

struct TestCase {
  int line;               // in the cases file, from 1
  std::string_view text;  // the line as written, in the text given to parse_case_line
  bool match;             // expects a match
  int at;                 // match@N: the line of the database that must decide; 0 for any line
  bool range;             // --range: the match-and-range query
  std::string id;
  std::vector<std::string> keys;
  std::vector<std::string> values;

  iop_db::t_kvp record() const;  // points into this case
};

enum class CaseLine { kSkipped, kCase, kMalformed };

// Parses line `number` of a cases file (without its LF). kSkipped for an empty line or a
// comment; kMalformed with `problem` saying why.
CaseLine parse_case_line(std::string_view text, int number, TestCase* test_case,
                         std::string* problem);

}  // namespace iop_db_tool

#endif
