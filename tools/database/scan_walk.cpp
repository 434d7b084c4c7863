// Follows the scan loop of the module (skip unusable lines and other ids, count, stop at the
// first line whose count reaches its threshold) over the database's one parse.
#include "database/scan_walk.h"

#include <cstring>

#include "database/module_log.h"

namespace iop_db_tool {

std::optional<DbLine> find_deciding_line(const LoadedDatabase& db, const iop_db::t_kvp& query,
                                         iop_db::ScanMode mode, const WalkObserver& observer) {
  LogCollector quiet(Kept::kNothing);
  const auto step = [&](const DbLine& line) {
    const bool counted = line.usable && strcmp(query.id, line.record.id) == 0;
    const int32_t count =
        counted ? iop_db::count_line(&query, &line.record, mode, observer.count) : 0;
    const bool matches = counted && iop_db::decides_query(&line.record, count);
    if (observer.visit) observer.visit({line, counted, count, matches});
    return matches;
  };
  if (observer.visit) {
    int decided = 0;
    db.each_line([&](const DbLine& line) {
      if (step(line)) decided = line.number;
      return decided == 0;
    });
    if (decided == 0) return std::nullopt;
    // The visited line's record lies in a copy of the call's; the reachable line is the same.
    for (const DbLine& line : db.lines_of(query.id))
      if (line.number == decided) return line;
  } else {
    // Only the line that decides is made whole; the others are counted from their records.
    const IdLines lines = db.lines_of(query.id);
    for (auto it = lines.begin(); it != lines.end(); ++it) {
      const iop_db::t_kvp record = it.record();
      const int32_t count = iop_db::count_line(&query, &record, mode, observer.count);
      if (iop_db::decides_query(&record, count)) return *it;
    }
  }
  return std::nullopt;
}

}  // namespace iop_db_tool
