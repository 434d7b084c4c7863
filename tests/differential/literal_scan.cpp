// Every query pays a copy of the text and a parse of each line up to the first match; so does the
// verbose switch after each load.
#include "literal_scan.h"

#include <cstdlib>
#include <cstring>

#include "iop_db.h"
#include "literal_parser.h"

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
    if (!literal_evaluate_line(text, &line)) continue;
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

int32_t literal_db_query(const char* query_id, const char* key, const char* value,
                         uint16_t* result) {
  iop_db::t_kvp query;
  query.id = const_cast<char*>(query_id);
  query.key[0] = const_cast<char*>(key);
  query.value[0] = const_cast<char*>(value);
  query.nbr_kvp = 1;
  const auto announce = [](const iop_db::t_kvp* asked) {
    iop_db::log_debug("%s: id %s :: key %s, value %s", "db_query", asked->id, asked->key[0],
                      asked->value[0]);
  };
  iop_db::ScanResult scan;
  if (!iop_db::run_scan(literal_execute_query, &query, iop_db::ScanMode::kPlain, announce, &scan))
    return DB_STATUS_FAIL;
  if (scan == iop_db::ScanResult::kNoMemory) return DB_STATUS_NO_RESOURCES;
  *result = scan == iop_db::ScanResult::kMatch ? DB_RESULT_MATCH : DB_RESULT_NO_MATCH;
  iop_db::log_debug("%s: result %d", "db_query", *result);
  return DB_STATUS_OK;
}

int32_t literal_db_open(uint64_t* handle, const char* path) {
  bool loaded;
  const int32_t status = iop_db::open_store(handle, path, &loaded);
  if (!loaded) return status;
  uint16_t result = DB_RESULT_NO_MATCH;
  literal_db_query("__IOPFLAGS", "__KEY_ENABLE_VERBOSE", "1", &result);
  if (result == DB_RESULT_MATCH) __atomic_store_n(&iop_db_verbose, 1, __ATOMIC_RELAXED);
  return status;
}

}  // namespace iop_db_test
