// Both scans copy the text into the store's scratch buffer, cut it into lines at LF, parse each
// line, and count the lines with the query's id until one reaches its threshold.
#include "query/exception_scan.h"

#include <cstdlib>
#include <cstring>

#include "module/log.h"
#include "query/line_count.h"
#include "query/line_parser.h"

namespace iop_db {

namespace {

// Cuts the next line at LF, skipping empty ones, as strtok_r with "\n" does.
char* next_line(char** cursor) {
  char* p = *cursor;
  while (*p == '\n') ++p;
  if (*p == '\0') return nullptr;
  char* line = p;
  while (*p != '\0' && *p != '\n') ++p;
  if (*p == '\n') *p++ = '\0';
  *cursor = p;
  return line;
}

}  // namespace

ScanResult execute_query(t_module* module, const t_kvp* query, ScanMode mode) {
  module->work = static_cast<char*>(malloc(static_cast<size_t>(module->size)));
  if (module->work == nullptr) {
    log_error("%s: no memory to scan the database", "execute_query");
    return ScanResult::kNoMemory;
  }
  memcpy(module->work, module->data, static_cast<size_t>(module->size));

  ScanResult result = ScanResult::kNoMatch;
  char* cursor = module->work;
  t_kvp line;
  for (char* text; (text = next_line(&cursor)) != nullptr;) {
    if (!evaluate_line(text, &line)) continue;
    if (strcmp(query->id, line.id) != 0) continue;
    if (count_line(query, &line, mode, nullptr) >= line.nbr_kvp) {
      if (mode == ScanMode::kPlain)
        log_debug("%s: MATCH!", "execute_query");
      else
        log_debug("%s: MATCH AND RANGE!", "execute_query_match_and_range");
      result = ScanResult::kMatch;
      break;
    }
  }
  free(module->work);
  module->work = nullptr;
  return result;
}

}  // namespace iop_db
