// The scans' walk over the lines, for tools that must tell which line decided a query and why:
// the module's parser, its query-id comparison and its count, line by line in file order.
#ifndef IOP_DB_TOOLS_DATABASE_SCAN_WALK_H
#define IOP_DB_TOOLS_DATABASE_SCAN_WALK_H

#include <cstdint>
#include <functional>
#include <vector>

#include "database/database_text.h"
#include "text/kvp.h"
#include "text/line_count.h"

namespace iop_db_tool {

struct ScanStep {
  const DbLine& line;
  const ParsedLine& parsed;
  bool counted;   // usable and with the query's id, so the count was taken
  int32_t count;  // when counted
  bool matches;   // the count reached the line's number of conditions: the scan stops here
};

// Calls `visit` (if set) for every line up to the one that matches, and returns that line, or
// null when none does. `observer` (may be null) watches each count. The module's messages meanwhile
// are dropped.
const DbLine* walk_scan(const std::vector<DbLine>& lines, const iop_db::t_kvp& query,
                        iop_db::ScanMode mode, const iop_db::CountObserver* observer,
                        const std::function<void(const ScanStep&)>& visit);

}  // namespace iop_db_tool

#endif
