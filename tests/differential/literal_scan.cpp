// Every query pays a copy of the text and a parse of each line up to the first match; so does the
// verbose switch after each load. The count is this file's own, so that the differential test
// checks the module's counting too; only the pattern comparison is the module's (its own oracle
// test checks it).
#include "literal_scan.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "iop_db.h"
#include "literal_parser.h"

#include "text/like_compare.h"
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

// atoi, without its undefined behaviour out of range: clamped to the int32_t range.
int32_t decimal(const char* text) {
  const long long value = strtoll(text, nullptr, 10);
  return static_cast<int32_t>(value > INT32_MAX   ? INT32_MAX
                              : value < INT32_MIN ? INT32_MIN
                                                  : value);
}

// A product id against the bound that line key `key` names, if any, the lower bound tried first:
// 1 when it lies on the bound's inner side.
int32_t count_bound(const char* key, const char* bound_text, const char* product_text) {
  const int32_t product = decimal(product_text), bound = decimal(bound_text);
  if (iop_db::icuLikeCompare("KEY_START_PROD_ID", key)) {
    iop_db::log_trace("%s: %s START RANGE VAL ? %d <= %d", "match_and_range", key, bound, product);
    if (bound > product) return 0;
    iop_db::log_trace("%s: START RANGE! %s=%d", "match_and_range", key, product);
    return 1;
  }
  if (iop_db::icuLikeCompare("KEY_END_PROD_ID", key)) {
    iop_db::log_trace("%s: %s END RANGE VAL ? %d <= %d", "match_and_range", key, product, bound);
    if (product > bound) return 0;
    iop_db::log_trace("%s: END RANGE! %s=%d", "match_and_range", key, product);
    return 1;
  }
  return 0;
}

// Every (query pair, condition) combination whose key fits (the query key as the pattern) and
// whose value fits (the line value as the pattern) adds 1. In range mode a pair whose key is
// exactly KEY_DID_PROD_ID_RANGE and fails the key test is tried against the bounds instead.
// -1 when a comparison ran out of memory.
int32_t count(const iop_db::t_kvp* query, const iop_db::t_kvp* line, iop_db::ScanMode mode) {
  const bool plain = mode == iop_db::ScanMode::kPlain;
  const char* const name = plain ? "match" : "match_and_range";
  int32_t count = 0;
  for (int i = 0; i < query->nbr_kvp; ++i) {
    for (int j = 0; j < line->nbr_kvp; ++j) {
      const int key_fits = iop_db::icuLikeCompare(query->key[i], line->key[j]);
      if (key_fits == iop_db::kLikeNoMemory) return -1;
      if (!key_fits) {
        if (!plain && strcmp(query->key[i], "KEY_DID_PROD_ID_RANGE") == 0)
          count += count_bound(line->key[j], line->value[j], query->value[i]);
        continue;
      }
      iop_db::log_trace("%s: %s MATCH VAL ? %s - %s", name, query->key[i], line->value[j],
                        query->value[i]);
      const int value_fits = iop_db::icuLikeCompare(line->value[j], query->value[i]);
      if (value_fits == iop_db::kLikeNoMemory) return -1;
      if (!value_fits) continue;
      iop_db::log_trace("%s: MATCH! %s=%s", name, query->key[i], query->value[i]);
      ++count;
    }
  }
  iop_db::log_trace(
      plain ? "%s: queryid %s matches %d (%d)" : "%s: queryid %s match and range %d (%d)", name,
      query->id, count, line->nbr_kvp);
  return count;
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
    const int32_t fitting = count(query, &line, mode);
    if (fitting < 0) {
      iop_db::log_error("%s: no memory to scan the database", "execute_query");
      result = ScanResult::kNoMemory;
      break;
    }
    if (fitting >= line.nbr_kvp) {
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
  if (!iop_db::answer_with_scan(literal_execute_query, &query, iop_db::ScanMode::kPlain, announce,
                                &scan))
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
