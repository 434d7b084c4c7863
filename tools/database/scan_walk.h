// The scans' walk over a loaded database, for the tools that must tell which line decides a
// query and why: the module's query-id comparison and its count over the parsed lines, in file
// order, stopping at the first line whose count reaches its number of conditions. The module's
// answer and the walk's agree; the tools print the module's.
#ifndef IOP_DB_TOOLS_DATABASE_SCAN_WALK_H
#define IOP_DB_TOOLS_DATABASE_SCAN_WALK_H

#include <cstdint>
#include <functional>
#include <optional>

#include "database/db_line.h"
#include "database/loaded_database.h"
#include "text/kvp.h"
#include "text/line_count.h"

namespace iop_db_tool {

struct ScanStep {
  const DbLine& line;
  bool counted;   // usable and with the query's id, so the count was taken
  int32_t count;  // when counted
  bool matches;   // the count reached the line's number of conditions: the scan stops here
};

struct WalkObserver {
  // Every line of the text up to the deciding one, whatever its id, valid during the call.
  // Without it only the reachable lines of the query's id are walked, which are all that a scan
  // counts.
  std::function<void(const ScanStep&)> visit;
  const iop_db::CountObserver* count = nullptr;  // each combination of each count
};

// The line that decides `query`, or none when none matches. A comparison that runs out of memory
// counts as no match. The module's messages meanwhile (traces, if tracing is on) are dropped.
std::optional<DbLine> find_deciding_line(const LoadedDatabase& db, const iop_db::t_kvp& query,
                                         iop_db::ScanMode mode, const WalkObserver& observer = {});

}  // namespace iop_db_tool

#endif
