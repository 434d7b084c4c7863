// The report of `iop-db test --coverage` in its three forms: text for a terminal, a JSON object,
// and an lcov tracefile that genhtml draws and code-review systems read.
#ifndef IOP_DB_TOOLS_COMPARE_COVERAGE_REPORT_H
#define IOP_DB_TOOLS_COMPARE_COVERAGE_REPORT_H

#include <cstdio>

#include "compare/case_coverage.h"

namespace iop_db_tool {

enum class CoverageFormat { kText, kJson, kLcov };

// `database` is the path as given, which every form names the lines by.
void write_coverage(FILE* out, CoverageFormat format, const char* database,
                    const CaseCoverage& coverage);

}  // namespace iop_db_tool

#endif
