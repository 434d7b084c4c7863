// What a line means to the module comes from the module itself: evaluate_line on a copy of the
// line says which query id and conditions it takes, and its messages say why it rejects or cuts
// a line. The linter adds positions (by locating the parser's texts in the line) and its own
// analysis of what the parser accepts silently.
#include "database_lint.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "database_text.h"
#include "display_text.h"
#include "text/like_compare.h"
#include "text/line_count.h"

namespace iop_db_tool {

namespace {

// The parser's priority-6 messages, as they reach the log.
constexpr std::string_view kRejectedPrefix = "check_kvp: exception invalid, ignored [";
constexpr std::string_view kTooMany = "evaluate_line: too many keyvaluepairs in exception";

constexpr char kLowerBound[] = "KEY_START_PROD_ID";
constexpr char kUpperBound[] = "KEY_END_PROD_ID";

// Byte offsets [begin, end) within a line.
struct Span {
  size_t begin;
  size_t end;
};

// The space-separated token that holds byte `at`.
Span token_around(std::string_view line, size_t at) {
  Span s{at, at};
  while (s.begin > 0 && line[s.begin - 1] != ' ') --s.begin;
  while (s.end < line.size() && line[s.end] != ' ') ++s.end;
  return s;
}

// The first token at or after `from`; an empty span at the end of the line when there is none.
Span token_from(std::string_view line, size_t from) {
  while (from < line.size() && line[from] == ' ') ++from;
  Span s{from, from};
  while (s.end < line.size() && line[s.end] != ' ') ++s.end;
  return s;
}

std::string_view piece(std::string_view line, Span s) {
  return line.substr(s.begin, s.end - s.begin);
}

bool only_crs(std::string_view text) {
  return text.find_first_not_of('\r') == text.npos;
}

// What is wrong with a range bound that atoi does not read as it is written; null when it does:
// a sign, decimal digits and nothing else, within the int32_t range.
const char* bound_problem(const char* text) {
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return "is not a decimal number";
  while (*p >= '0' && *p <= '9') ++p;
  if (*p != '\0') return "is not a decimal number";
  errno = 0;
  const long long value = strtoll(text, nullptr, 10);
  if (errno != 0 || value < INT32_MIN || value > INT32_MAX) return "is outside the 32-bit range";
  return nullptr;
}

// Which range bound match-and-range queries take a line key for, as their scan decides it.
const char* bound_name(const char* key) {
  if (iop_db::icuLikeCompare(kLowerBound, key)) return kLowerBound;
  if (iop_db::icuLikeCompare(kUpperBound, key)) return kUpperBound;
  return nullptr;
}

using Conditions = std::vector<std::pair<std::string, std::string>>;

// The earlier usable lines of one query id.
struct IdHistory {
  int without_conditions = 0;              // the first such line, 0 when none
  std::map<Conditions, int> first_having;  // the first line with these conditions
};

class Linter {
 public:
  explicit Linter(std::vector<Finding>* findings) : findings_(findings) {}
  void check(const DbLine& line);

 private:
  // One exception line and where the parser's pieces of it stand.
  struct Line {
    const DbLine& db;
    const ParsedLine& parsed;
    Span id;
    std::vector<Span> conditions;  // the condition tokens the parser took
    Span next;                     // the first token after them; empty when there is none
  };

  void report(const DbLine& line, Span at, Severity severity, const char* rule,
              std::string message) {
    findings_->push_back({line.number, at.begin + 1, std::max<size_t>(1, at.end - at.begin),
                          severity, rule, std::move(message), line.text});
  }
  void check_bytes(const Line& line);
  void check_quoted_spaces(const Line& line);
  void check_rejected(const Line& line, const std::string& message);
  void check_id(const Line& line);
  void check_condition(const Line& line, int i);
  void check_range(const Line& line);
  void check_end(const Line& line);
  void check_shadowing(const Line& line);

  std::vector<Finding>* findings_;
  std::map<std::string, IdHistory> history_;
};

void Linter::check(const DbLine& db) {
  const std::string_view text = db.text;
  const ParsedLine parsed(text);
  if (!parsed.usable() && parsed.errors().empty()) {
    // Skipped silently: a comment line, or one of only spaces.
    if (text.find_first_not_of(' ') == text.npos)
      report(db, {0, text.size()}, Severity::kError, "spaces-only",
             "line of only spaces: the module skips it; delete it or start it with '#'");
    return;
  }
  const iop_db::t_kvp& record = parsed.record();
  Line line{db, parsed, token_around(text, parsed.offset_of(record.id)), {}, {}};
  check_bytes(line);
  for (int i = 0; i < record.nbr_kvp; ++i)
    line.conditions.push_back(token_around(text, parsed.offset_of(record.key[i])));
  line.next = token_from(text, line.conditions.empty() ? line.id.end : line.conditions.back().end);
  check_quoted_spaces(line);

  for (const std::string& message : parsed.errors()) {
    if (message.compare(0, kRejectedPrefix.size(), kRejectedPrefix) == 0)
      return check_rejected(line, message);
  }
  check_id(line);
  for (int i = 0; i < record.nbr_kvp; ++i) check_condition(line, i);
  check_range(line);
  check_end(line);
  check_shadowing(line);
}

void Linter::check_bytes(const Line& line) {
  const std::string_view text = line.db.text;
  const char first = text[line.id.begin];
  if (line.id.begin > 0 && (first == '#' || first == '-' || first == '/')) {
    report(line.db, {line.id.begin, line.id.begin + 1}, Severity::kWarning, "indented-comment",
           quoted(text.substr(line.id.begin, 1)) +
               " starts a comment only as the first byte of a line: this line is an exception "
               "with query id " +
               quoted(piece(text, line.id)));
  }
  if (const size_t tab = text.find('\t'); tab != text.npos) {
    report(line.db, {tab, tab + 1}, Severity::kWarning, "tab",
           "tab inside a line: only spaces separate tokens, so the tab is part of " +
               quoted(piece(text, token_around(text, tab))));
  }
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8_length(text, i);
    if (n == 0) {
      char byte[8];
      snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[i]));
      report(line.db, {i, i + 1}, Severity::kWarning, "invalid-utf8",
             std::string("byte ") + byte +
                 " is not valid UTF-8: keys and values are compared as UTF-8 text, so this "
                 "one may fit unexpected characters, or none");
      break;
    }
    i += n;
  }
}

// A quoted text with a space in it is cut into two tokens: the first holds an odd number of
// quotes and the one after it the closing quote.
void Linter::check_quoted_spaces(const Line& line) {
  const std::string_view text = line.db.text;
  for (size_t k = 0; k < line.conditions.size(); ++k) {
    const std::string_view token = piece(text, line.conditions[k]);
    const Span after = k + 1 < line.conditions.size() ? line.conditions[k + 1] : line.next;
    if (std::count(token.begin(), token.end(), '"') % 2 == 1 &&
        piece(text, after).find('"') != std::string_view::npos) {
      report(line.db, line.conditions[k], Severity::kWarning, "quoted-space",
             "a space ends a token even inside quotes: " + quoted(token) + " is one token and " +
                 quoted(piece(text, after)) + " the next");
    }
  }
}

void Linter::check_rejected(const Line& line, const std::string& message) {
  // The parser names the token as it saw it: trailing CRs removed. Liblog may have cut a very
  // long message short of its closing bracket.
  std::string token = message.substr(kRejectedPrefix.size());
  if (!token.empty() && token.back() == ']') token.pop_back();
  const size_t equals = static_cast<size_t>(std::count(token.begin(), token.end(), '='));
  std::string text = "condition " + quoted(token) + " holds " +
                     (equals == 0 ? std::string("no '='") : count_of(equals, "'=' sign")) +
                     " (it needs exactly one): the module rejects the whole line";
  if (line.conditions.size() == 1)
    text += ", with the condition before it";
  else if (line.conditions.size() > 1)
    text += ", with the " + count_of(line.conditions.size(), "condition") + " before it";
  report(line.db, line.next, Severity::kError, "invalid-condition", std::move(text));
}

void Linter::check_id(const Line& line) {
  const std::string_view id = piece(line.db.text, line.id);
  if (const size_t cr = id.find('\r'); cr != id.npos) {
    const Span at{line.id.begin + cr, line.id.begin + cr + 1};
    const std::string_view bare = id.substr(0, id.find_last_not_of('\r') + 1);
    if (only_crs(id)) {
      report(line.db, at, Severity::kWarning, "cr-in-id",
             "no text but a CR (a blank line of a CRLF file?): the module reads the line as "
             "an exception whose query id is the CR");
    } else if (id.back() == '\r' && bare.find('\r') == bare.npos) {
      report(line.db, at, Severity::kWarning, "cr-in-id",
             "query id " + quoted(id) +
                 " ends in a CR (a CRLF line end?): the CR is part of the id, so no query for " +
                 quoted(bare) + " reaches this line");
    } else {
      report(line.db, at, Severity::kWarning, "cr-in-id",
             "query id " + quoted(id) + " holds a CR, which is part of the id");
    }
  }
  if (id.find('"') != id.npos) {
    report(line.db, line.id, Severity::kWarning, "quoted-id",
           "query id " + quoted(id) + " keeps its quotes: only a query for " + quoted(id) +
               ", quotes included, reaches this line");
  }
}

void Linter::check_condition(const Line& line, int i) {
  const iop_db::t_kvp& record = line.parsed.record();
  const std::string_view text = line.db.text;
  const Span token = line.conditions[static_cast<size_t>(i)];
  const size_t equals = token.begin + piece(text, token).find('=');
  size_t value_end = token.end;
  while (value_end > equals + 1 && text[value_end - 1] == '\r') --value_end;

  struct Side {
    const char* name;
    const char* empty_rule;
    Span raw;
    const char* parsed;
    const char* empty_means;
  };
  const Side sides[] = {
      {"key",
       "empty-key",
       {token.begin, equals},
       record.key[i],
       "only a query key '*' (or an empty one) fits it"},
      {"value",
       "empty-value",
       {equals + 1, value_end},
       record.value[i],
       "the condition fits only an empty query value"},
  };
  for (const Side& side : sides) {
    const std::string_view raw = piece(text, side.raw);
    if (*side.parsed == '\0') {
      const std::string what = raw.empty() ? std::string("empty ") + side.name
                                           : std::string(side.name) + " " + quoted(raw) +
                                                 " is empty once its quotes are removed";
      report(line.db, side.raw, Severity::kWarning, side.empty_rule,
             what + ": " + side.empty_means);
      continue;
    }
    std::string unquoted(raw);
    unquoted.erase(std::remove(unquoted.begin(), unquoted.end(), '"'), unquoted.end());
    if (unquoted != side.parsed) {
      report(line.db, side.raw, Severity::kWarning, "quote-split",
             "the quotes cut the " + std::string(side.name) + " " + quoted(raw) +
                 " short: the module reads " + quoted(side.parsed));
    }
  }

  const char* bound = bound_name(record.key[i]);
  if (bound == nullptr) return;
  if (strcmp(record.key[i], bound) != 0) {
    report(line.db, sides[0].raw, Severity::kWarning, "range-key-spelling",
           "key " + quoted(record.key[i]) + " is not written " + bound +
               ", but match-and-range queries read it as that range bound " +
               (strchr(record.key[i], '*') != nullptr
                    ? "(a '*' in a line key fits any pattern)"
                    : "(the name is a pattern: case is folded and '_' fits any character)"));
  }
  if (const char* problem = bound_problem(record.value[i])) {
    report(line.db, sides[1].raw, Severity::kWarning, "range-number",
           "range bound " + quoted(record.value[i]) + " " + problem + ": the module reads it as " +
               std::to_string(iop_db::read_decimal(record.value[i])));
  }
}

void Linter::check_range(const Line& line) {
  const iop_db::t_kvp& record = line.parsed.record();
  int lower = -1, upper = -1;
  for (int i = 0; i < record.nbr_kvp; ++i) {
    const char* bound = bound_name(record.key[i]);
    if (bound == kLowerBound && lower < 0) lower = i;
    if (bound == kUpperBound && upper < 0) upper = i;
  }
  if (lower < 0 || upper < 0) return;
  const int32_t start = iop_db::read_decimal(record.value[lower]);
  const int32_t end = iop_db::read_decimal(record.value[upper]);
  if (start <= end) return;
  report(line.db, line.conditions[static_cast<size_t>(lower)], Severity::kWarning, "empty-range",
         "empty range: the lower bound " + std::to_string(start) + " is above the upper bound " +
             std::to_string(end) + ", so no product id lies within it");
}

// What follows the conditions the parser took: nothing, a sixth condition, or a short token.
void Linter::check_end(const Line& line) {
  const std::string_view text = line.db.text;
  const std::string_view next = piece(text, line.next);
  if (next.empty()) return;
  const bool too_many = std::find(line.parsed.errors().begin(), line.parsed.errors().end(),
                                  kTooMany) != line.parsed.errors().end();
  if (too_many) {
    report(line.db, line.next, Severity::kError, "too-many-conditions",
           "more than five conditions: the module keeps the first five and ignores " +
               quoted(next) + " and the rest of the line");
    return;
  }
  const bool more = !piece(text, token_from(text, line.next.end)).empty();
  // A CR-only token at the end is what a CRLF line with a trailing space leaves.
  if (only_crs(next) && !more) return;
  std::string message = "token " + quoted(next) + " is shorter than 3 bytes and ends the " +
                        "conditions: " + (more ? "it and the rest of the line are" : "it is") +
                        " ignored, so ";
  const size_t taken = line.conditions.size();
  if (taken == 0)
    message += "the line matches every query with id " + quoted(piece(text, line.id));
  else
    message += taken == 1 ? "only the condition before it counts"
                          : "only the " + count_of(taken, "condition") + " before it count";
  report(line.db, line.next, Severity::kWarning, "short-token", std::move(message));
}

// The scan stops at the first line that matches: a line whose id has an earlier line without
// conditions, or an earlier line with the same conditions (the count does not depend on their
// order), never decides a query.
void Linter::check_shadowing(const Line& line) {
  const iop_db::t_kvp& record = line.parsed.record();
  Conditions conditions;
  for (int i = 0; i < record.nbr_kvp; ++i) conditions.emplace_back(record.key[i], record.value[i]);
  std::sort(conditions.begin(), conditions.end());

  // A blank line of a CRLF file is reported as such, however often it comes.
  if (only_crs(record.id)) return;
  IdHistory& history = history_[record.id];
  std::string why;
  if (history.without_conditions != 0) {
    why = "line " + std::to_string(history.without_conditions) +
          " has the same query id and no conditions, and matches every such query first";
  } else if (const auto earlier = history.first_having.find(conditions);
             earlier != history.first_having.end()) {
    why = "line " + std::to_string(earlier->second) +
          " has the same query id and the same conditions";
  }
  if (!why.empty())
    report(line.db, line.id, Severity::kWarning, "shadowed-line",
           "this line is never the first match: " + why);
  if (conditions.empty() && history.without_conditions == 0)
    history.without_conditions = line.db.number;
  history.first_having.emplace(std::move(conditions), line.db.number);
}

// Everything after a NUL byte is lost to the module: the rest of its line and every later line.
void report_nul(std::string_view bytes, size_t nul, std::vector<Finding>* findings) {
  const size_t line_start = bytes.rfind('\n', nul) == bytes.npos ? 0 : bytes.rfind('\n', nul) + 1;
  size_t line_end = bytes.find('\n', nul);
  if (line_end == bytes.npos) line_end = bytes.size();
  const bool rest_of_line = line_end > nul + 1;
  size_t later = 0;
  for (size_t start = line_end + 1; start < bytes.size();) {
    size_t end = bytes.find('\n', start);
    if (end == bytes.npos) end = bytes.size();
    if (end > start) ++later;
    start = end + 1;
  }
  std::string message = "NUL byte: the module's text ends here";
  if (rest_of_line && later > 0)
    message += "; the rest of this line and " + count_of(later, "more line") + " are never read";
  else if (rest_of_line)
    message += "; the rest of this line is never read";
  else if (later > 0)
    message += "; the " + count_of(later, "line") + " after it are never read";
  const int number = static_cast<int>(std::count(bytes.begin(), bytes.begin() + nul, '\n')) + 1;
  findings->push_back({number, nul - line_start + 1, 1, Severity::kError, "nul-byte",
                       std::move(message), bytes.substr(line_start, line_end - line_start)});
}

}  // namespace

std::vector<Finding> lint_database(const std::string& bytes) {
  std::vector<Finding> findings;
  Linter linter(&findings);
  for (const DbLine& line : cut_lines(bytes)) linter.check(line);
  if (const size_t nul = bytes.find('\0'); nul != bytes.npos) report_nul(bytes, nul, &findings);
  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  return findings;
}

}  // namespace iop_db_tool
