// Follows the scan loop of the module (parse, skip unusable lines and other ids, count, stop at
// the first line whose count reaches its threshold) on the tool's own copies of the lines.
#include "database/scan_walk.h"

#include <cstring>

#include "database/module_log.h"

namespace iop_db_tool {

const DbLine* walk_scan(const std::vector<DbLine>& lines, const iop_db::t_kvp& query,
                        iop_db::ScanMode mode, const iop_db::CountObserver* observer,
                        const std::function<void(const ScanStep&)>& visit) {
  LogCollector quiet;
  for (const DbLine& line : lines) {
    const ParsedLine parsed(line.text);
    const iop_db::t_kvp& record = parsed.record();
    const bool counted = parsed.usable() && strcmp(query.id, record.id) == 0;
    const int32_t count = counted ? iop_db::count_line(&query, &record, mode, observer) : 0;
    const bool matches = counted && count >= record.nbr_kvp;
    if (visit) visit({line, parsed, counted, count, matches});
    if (matches) return &line;
  }
  return nullptr;
}

}  // namespace iop_db_tool
