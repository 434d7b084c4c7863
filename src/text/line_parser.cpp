// The line format: a comment line starts with '#', '-' or '/'; any other line is a query id and up
// to MAX_KVP space-separated key=value conditions. The parser writes NULs into the line and never
// reads or writes outside it. Bottom layer (text/): no module state; uses only include/ and the
// platform.
#include "text/line_parser.h"

#include <cstring>

#include "text/log.h"

namespace iop_db {

namespace {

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

// The next token without cutting it: null when there is none.
const char* peek_token(const char* cursor) {
  while (*cursor == ' ') ++cursor;
  return *cursor != '\0' ? cursor : nullptr;
}

// Tells a tool's quiet parse how the line ended; the module's own parses pass no decision.
inline void decide(LineDecision* decision, LineEnd end, const char* line,
                   const char* token = nullptr, size_t length = 0, int equals = 0) {
  if (decision == nullptr) return;
  *decision = {end, token == nullptr ? 0 : static_cast<uint32_t>(token - line),
               static_cast<uint32_t>(length), static_cast<uint32_t>(equals)};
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

// With `writes_error` null the parse writes its messages; otherwise it writes none and tells
// whether it would have written an error.
int parse_line(char* line, t_kvp* record, bool* writes_error, LineDecision* decision) {
  const bool quiet = writes_error != nullptr;
  if (quiet) *writes_error = false;
  if (line[0] == '#' || line[0] == '-' || line[0] == '/') {
    decide(decision, LineEnd::kComment, line);
    return 0;
  }
  if (!quiet) log_trace("%s: line=%s", "evaluate_line", line);

  char* cursor = line;
  record->nbr_kvp = 0;
  record->id = next_token(&cursor);
  // A line of only spaces has no query id to compare: skip it like an empty line.
  if (record->id == nullptr) {
    decide(decision, LineEnd::kNoId, line);
    return 0;
  }

  decide(decision, LineEnd::kAllTaken, line);
  for (char* token; (token = next_token(&cursor)) != nullptr;) {
    char* end = token;
    while (*end != '\0') ++end;
    while (end > token && end[-1] == '\r') *--end = '\0';
    if (end - token < kMinConditionLength) {
      decide(decision, LineEnd::kShortToken, line, token, static_cast<size_t>(end - token));
      break;
    }

    char* equals = nullptr;
    int equals_count = 0;
    for (char* p = token; p < end; ++p) {
      if (*p == '=') {
        equals = p;
        ++equals_count;
      }
    }
    if (equals_count != 1) {
      decide(decision, LineEnd::kRejected, line, token, static_cast<size_t>(end - token),
             equals_count);
      if (quiet)
        *writes_error = true;
      else
        log_error("%s: exception invalid, ignored [%s]", "check_kvp", token);
      return 0;
    }
    // A leading '=' leaves an empty key inside the token.
    *equals = '\0';
    record->key[record->nbr_kvp] = token;
    record->value[record->nbr_kvp] = equals + 1;
    if (++record->nbr_kvp == MAX_KVP) {
      if (const char* next = peek_token(cursor)) {
        if (decision != nullptr)
          decide(decision, LineEnd::kTooMany, line, next, strcspn(next, " "));
        if (quiet)
          *writes_error = true;
        else
          log_error("%s: too many keyvaluepairs in exception", "evaluate_line");
      }
      break;
    }
  }

  for (int i = 0; i < record->nbr_kvp; ++i) {
    record->key[i] = strip_quotes(record->key[i]);
    record->value[i] = strip_quotes(record->value[i]);
    if (!quiet)
      log_trace("%s: QUERY ID %s %s=%s", "evaluate_line", record->id, record->key[i],
                record->value[i]);
  }
  return 1;
}

}  // namespace

int evaluate_line(char* line, t_kvp* record) {
  return parse_line(line, record, nullptr, nullptr);
}

int parse_line_quietly(char* line, t_kvp* record, bool* writes_error, LineDecision* decision) {
  return parse_line(line, record, writes_error, decision);
}

}  // namespace iop_db
