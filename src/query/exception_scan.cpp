// Both scans answer from the parse of the text that the first query after a load makes (the
// LineIndex), and write exactly the messages of a scan that parses every line from the top up
// to the first match. Without tracing those are the errors of the malformed lines before the
// match, so a query visits the lines of its id and the error lines. With tracing every line
// writes, so the text is walked line by line as that scan does, one line copied at a time.
#include "query/exception_scan.h"

#include <cstring>

#include "module/log.h"
#include "query/line_count.h"
#include "query/line_index.h"
#include "query/line_parser.h"

namespace iop_db {

namespace {

ScanResult matched(ScanMode mode) {
  if (mode == ScanMode::kPlain)
    log_debug("%s: MATCH!", "execute_query");
  else
    log_debug("%s: MATCH AND RANGE!", "execute_query_match_and_range");
  return ScanResult::kMatch;
}

ScanResult walk_text(const char* text, const LineIndex* index, const t_kvp* query, ScanMode mode) {
  TextLine at;
  t_kvp line;
  for (uint32_t from = 0; text_line_at(text, from, &at); from = at.offset + at.length) {
    if (!evaluate_line(copy_line(index, text, at.offset), &line)) continue;
    if (strcmp(query->id, line.id) != 0) continue;
    if (count_line(query, &line, mode, nullptr) >= line.nbr_kvp) return matched(mode);
  }
  return ScanResult::kNoMatch;
}

}  // namespace

ScanResult execute_query(t_module* module, const t_kvp* query, ScanMode mode) {
  if (module->index == nullptr) {
    module->index = make_line_index(module->data);
    if (module->index == nullptr) {
      log_error("%s: no memory to scan the database", "execute_query");
      return ScanResult::kNoMemory;
    }
  }
  const LineIndex* index = module->index;
  // The flag is read once here for the choice; a host that sets it during a quiet query sees
  // only the traces written after that.
  if (verbose_on()) return walk_text(module->data, index, query, mode);

  bool found = false;
  uint32_t match = 0;
  t_kvp line;
  for (LineCursor lines = find_lines(index, query->id); next_line(&lines, &line, &match);) {
    if (count_line(query, &line, mode, nullptr) >= line.nbr_kvp) {
      found = true;
      break;
    }
  }
  // The errors that the scan from the top writes on its way to the match (the matching line's
  // own included) come from parsing those lines again.
  for (uint32_t i = 0; i < index->nbr_errors && (!found || index->errors[i] <= match); ++i)
    evaluate_line(copy_line(index, module->data, index->errors[i]), &line);
  return found ? matched(mode) : ScanResult::kNoMatch;
}

}  // namespace iop_db
