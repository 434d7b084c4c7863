// Every query pays a copy of the text and a parse of each line up to the first match.
#include "literal_scan.h"

#include <cstdlib>
#include <cstring>

#include "text/line_parser.h"
#include "text/log.h"

namespace iop_db_test {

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

iop_db::ScanResult literal_execute_query(iop_db::t_module* module, const iop_db::t_kvp* query,
                                         iop_db::ScanMode mode) {
  using iop_db::ScanResult;
  module->work = static_cast<char*>(malloc(static_cast<size_t>(module->size)));
  if (module->work == nullptr) {
    iop_db::log_error("%s: no memory to scan the database", "execute_query");
    return ScanResult::kNoMemory;
  }
  memcpy(module->work, module->data, static_cast<size_t>(module->size));

  ScanResult result = ScanResult::kNoMatch;
  char* cursor = module->work;
  iop_db::t_kvp line;
  for (char* text; (text = next_line(&cursor)) != nullptr;) {
    if (!iop_db::evaluate_line(text, &line)) continue;
    if (strcmp(query->id, line.id) != 0) continue;
    const int32_t count = iop_db::count_line(query, &line, mode, nullptr);
    if (count == iop_db::kCountNoMemory) {
      iop_db::log_error("%s: no memory to scan the database", "execute_query");
      result = ScanResult::kNoMemory;
      break;
    }
    if (count >= line.nbr_kvp) {
      if (mode == iop_db::ScanMode::kPlain)
        iop_db::log_debug("%s: MATCH!", "execute_query");
      else
        iop_db::log_debug("%s: MATCH AND RANGE!", "execute_query_match_and_range");
      result = ScanResult::kMatch;
      break;
    }
  }
  free(module->work);
  module->work = nullptr;
  return result;
}

}  // namespace iop_db_test
