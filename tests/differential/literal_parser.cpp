// The line parser taken literally, step by step as the format describes it: tokens cut like
// strtok_r, each condition trimmed, its "=" counted and its quotes removed in passes of their own.
// The reference the module's parser is tested against through the literal scan, and the cost a
// literal build pays; never shipped.
#include "literal_parser.h"

#include "text/log.h"

namespace iop_db_test {

namespace {

using iop_db::log_error;
using iop_db::log_trace;

constexpr int kMinConditionLength = 3;

// Like strtok_r with " " as the delimiter: the space that ends a token becomes NUL.
char* next_token(char** cursor) {
  char* p = *cursor;
  while (*p == ' ') ++p;
  if (*p == '\0') {
    *cursor = p;
    return nullptr;
  }
  char* token = p;
  while (*p != '\0' && *p != ' ') ++p;
  if (*p == ' ') *p++ = '\0';
  *cursor = p;
  return token;
}

bool has_token(const char* cursor) {
  while (*cursor == ' ') ++cursor;
  return *cursor != '\0';
}

// Quotes protect nothing: the text becomes its first run of bytes without a double quote.
char* strip_quotes(char* text) {
  for (char* p = text; *p != '\0'; ++p)
    if (*p == '"') *p = ' ';
  while (*text == ' ') ++text;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == ' ') {
      *p = '\0';
      break;
    }
  }
  return text;
}

}  // namespace

int literal_evaluate_line(char* line, iop_db::t_kvp* record) {
  if (line[0] == '#' || line[0] == '-' || line[0] == '/') return 0;
  log_trace("%s: line=%s", "evaluate_line", line);

  char* cursor = line;
  record->nbr_kvp = 0;
  record->id = next_token(&cursor);
  // A line of only spaces has no query id to compare: skip it like an empty line.
  if (record->id == nullptr) return 0;

  for (char* token; (token = next_token(&cursor)) != nullptr;) {
    char* end = token;
    while (*end != '\0') ++end;
    while (end > token && end[-1] == '\r') *--end = '\0';
    if (end - token < kMinConditionLength) break;

    char* equals = nullptr;
    int equals_count = 0;
    for (char* p = token; p < end; ++p) {
      if (*p == '=') {
        equals = p;
        ++equals_count;
      }
    }
    if (equals_count != 1) {
      log_error("%s: exception invalid, ignored [%s]", "check_kvp", token);
      return 0;
    }
    // A leading '=' leaves an empty key inside the token.
    *equals = '\0';
    record->key[record->nbr_kvp] = token;
    record->value[record->nbr_kvp] = equals + 1;
    if (++record->nbr_kvp == MAX_KVP) {
      if (has_token(cursor)) log_error("%s: too many keyvaluepairs in exception", "evaluate_line");
      break;
    }
  }

  for (int i = 0; i < record->nbr_kvp; ++i) {
    record->key[i] = strip_quotes(record->key[i]);
    record->value[i] = strip_quotes(record->value[i]);
    log_trace("%s: QUERY ID %s %s=%s", "evaluate_line", record->id, record->key[i],
              record->value[i]);
  }
  return 1;
}

}  // namespace iop_db_test
