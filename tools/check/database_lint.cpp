// What a line means to the module comes from the module itself: its parser, run on a copy of the
// line, says which query id and conditions it takes and why it stops; its counting rule and
// comparison say what a condition or the verbose switch does. The linter adds positions and its
// own analysis of what the module accepts silently. Findings leave as soon as their line is done.
#include "check/database_lint.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "base/display_text.h"
#include "check/line_history.h"
#include "check/line_stream.h"
#include "database/effective_conditions.h"
#include "text/like_compare.h"
#include "text/line_count.h"
#include "text/line_format.h"
#include "text/line_parser.h"

namespace iop_db_tool {

namespace {

using iop_db::kLowerBoundKey;
using iop_db::kUpperBoundKey;
constexpr std::string_view kByteOrderMarkBytes = "\xEF\xBB\xBF";
// Product ids are 16-bit: a bound above this one is beyond every id a host asks for.
constexpr int32_t kLargestProductId = 65535;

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

// Where the spaces and CRs after the last token of a line start.
size_t tail_start(std::string_view text) {
  const size_t last = text.find_last_not_of(" \r");
  return last == text.npos ? 0 : last + 1;
}

// A CR that text other than a space follows: a line end of a file with CR line ends, since the
// parser strips only the CRs at the end of a token.
bool has_lone_cr(std::string_view text) {
  for (size_t cr = text.find('\r'); cr != text.npos; cr = text.find('\r', cr)) {
    while (cr < text.size() && text[cr] == '\r') ++cr;
    if (cr < text.size() && text[cr] != ' ') return true;
  }
  return false;
}

// Ends the line at each run of CRs that text follows, and at a run that ends it; the spaces
// before a run go with it, so that no new line ends in a space.
Fix lone_cr_fix(std::string_view text, bool unterminated) {
  Fix fix{"end the lines at the CRs with LFs", {}};
  for (size_t cr = text.find('\r'); cr != text.npos; cr = text.find('\r', cr)) {
    size_t begin = cr;
    while (begin > 0 && text[begin - 1] == ' ') --begin;
    while (cr < text.size() && text[cr] == '\r') ++cr;
    if (cr == text.size())
      fix.edits.push_back({begin, cr - begin, unterminated ? "\n" : ""});
    else if (text[cr] != ' ')
      fix.edits.push_back({begin, cr - begin, "\n"});
  }
  return fix;
}

// The decimal number that a range bound written in hexadecimal (0x64) or with white space
// around it (atoi skips it before, the linter flags it after) means; none for anything else.
std::optional<std::string> intended_bound(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == text.npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\r\n\v\f") + 1 - first);
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 10) return std::nullopt;
  long long value = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : 99;
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return std::to_string(value);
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

// The range bound whose name fits a line key as a pattern, as the match-and-range scan tests it;
// null when neither does.
const char* bound_fitting(const char* key) {
  switch (iop_db::bound_named_by(key)) {
    case iop_db::Bound::kLower:
      return kLowerBoundKey;
    case iop_db::Bound::kUpper:
      return kUpperBoundKey;
    case iop_db::Bound::kNone:
      break;
  }
  return nullptr;
}

// Which range bound a line key is to the match-and-range scan. The scan tests a bound only
// after the product id's own key has failed to fit the line key, so a key that it fits (one
// with a '*' the comparison reaches, as '*' or 'KEY_*') is no bound.
const char* bound_name(const char* key) {
  return iop_db::icuLikeCompare(DB_KEY_PRODUCT_ID_RANGE, key) ? nullptr : bound_fitting(key);
}

}  // namespace

size_t Finding::column() const {
  return character_count(source.substr(0, offset)) + 1;
}

namespace {

class Linter {
 public:
  // `fd` is the file being linted, which the shadowed-line check reads again.
  Linter(const FindingSink& sink, int fd) : sink_(sink), history_(fd) {}
  // Each line of the text in file order, starting at `offset` in the file; `unterminated` when
  // it ends the file without an LF.
  void check(const DbLine& db, uint64_t offset, bool unterminated);
  void check_nul(const NulByte& nul);
  // A finding about the file as a whole, at its first line.
  void report_file(RuleIndex rule, std::string message);
  bool reads_succeeded(std::string* problem) const { return history_.reads_succeeded(problem); }

 private:
  // One exception line and where the parser's pieces of it stand.
  struct Line {
    const DbLine& db;
    Span id;
    std::vector<Span> conditions;  // the condition tokens the parser took
    Span next;                     // the token that ended them; empty when every token was taken
  };

  void report(const DbLine& line, Span at, RuleIndex rule, std::string message,
              std::optional<Fix> fix = std::nullopt) {
    report_at(line.number, line.text, at, rule, std::move(message), std::move(fix));
  }
  void report_at(int number, std::string_view source, Span at, RuleIndex rule, std::string message,
                 std::optional<Fix> fix = std::nullopt) {
    pending_.push_back({number, at.begin, std::max<size_t>(1, at.end - at.begin),
                        &lint_rules()[rule], std::move(message), source, offset_, std::move(fix)});
  }
  // The fix for the CR line ends of the current line, given with its first finding about them.
  std::optional<Fix> take_lone_cr_fix(std::string_view text) {
    if (lone_cr_fixed_ || !has_lone_cr(text)) return std::nullopt;
    lone_cr_fixed_ = true;
    return lone_cr_fix(text, unterminated_);
  }
  void flush();
  void check_byte_order_mark(const DbLine& db);
  void check_exception(const DbLine& db);
  void check_bytes(const Line& line);
  static std::optional<Fix> lookalike_fix(std::string_view text, const std::vector<Span>& at);
  void check_quoted_spaces(const Line& line);
  void check_rejected(const Line& line);
  void check_id(const Line& line);
  // One side of a condition: where it stands in the line and what the parser made of it.
  struct ConditionSide {
    const char* name;
    RuleIndex empty_rule;
    Span raw;
    const char* parsed;
    const char* empty_means;
  };
  void check_condition(const Line& line, int i);
  void check_side(const Line& line, const ConditionSide& side);
  // A condition whose key names a range bound, or looks as if it were meant to.
  void check_bound_condition(const Line& line, const ConditionSide& key_side,
                             const ConditionSide& value_side);
  void check_range(const Line& line);
  void check_end(const Line& line);
  void check_tail(const Line& line);
  void check_verbose_switch(const Line& line);
  void check_shadowing(const Line& line);
  void check_line_end(const DbLine& db);

  // Where in the current line a text of its record starts.
  size_t offset_of(const char* text) const { return static_cast<size_t>(text - copy_.data()); }

  const FindingSink& sink_;
  std::string copy_;              // of the current line, for the parser to cut
  std::vector<Finding> pending_;  // of the current line
  LineHistory history_;
  uint64_t offset_ = 0;  // of the current line in the file
  bool unterminated_ = false;
  bool lone_cr_fixed_ = false;  // in the current line
  bool switch_found_ = false;
};

void Linter::flush() {
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const Finding& a, const Finding& b) { return a.offset < b.offset; });
  for (const Finding& f : pending_) sink_(f);
  pending_.clear();
}

void Linter::report_file(RuleIndex rule, std::string message) {
  report_at(1, std::string_view(), {0, 0}, rule, std::move(message));
  flush();
}

void Linter::check(const DbLine& cut, uint64_t offset, bool unterminated) {
  offset_ = offset;
  unterminated_ = unterminated;
  lone_cr_fixed_ = false;
  copy_.assign(cut.text);
  DbLine db = cut;
  parse_db_line(&db, copy_.data());
  check_byte_order_mark(db);
  if (db.has_id()) check_exception(db);
  if (unterminated) check_line_end(db);
  flush();
}

// Only the first line of the file can start with the mark; a line numbered 1 starts at its first
// byte.
void Linter::check_byte_order_mark(const DbLine& db) {
  if (db.number != 1 || db.text.substr(0, 3) != kByteOrderMarkBytes) return;
  const std::string_view after = db.text.substr(3);
  const Span id = token_from(db.text, 0);
  std::string message = "UTF-8 byte-order mark: the module does not skip it, so ";
  if (!after.empty() && iop_db::starts_comment(after[0]))
    message +=
        "this line is no comment but an exception with query id " + quoted(piece(db.text, id));
  else
    message += "it is part of the query id " + quoted(piece(db.text, id)) +
               " and no query reaches this line";
  report(db, {0, 3}, kByteOrderMark, message + "; save the file without it",
         Fix{"remove the byte-order mark", {{0, 3, ""}}});
}

void Linter::check_exception(const DbLine& db) {
  const std::string_view text = db.text;
  const iop_db::t_kvp& record = db.record;
  const iop_db::ParseStopAt& stop = db.stop;
  Line line{db, token_around(text, offset_of(record.id)), {}, {}};
  // A rejected line still has the conditions before the bad token in its record.
  for (int i = 0; i < record.nbr_kvp; ++i)
    line.conditions.push_back(token_around(text, offset_of(record.key[i])));
  line.next = stop.why == iop_db::ParseStop::kAllTaken ? Span{text.size(), text.size()}
                                                       : token_around(text, stop.token);
  check_bytes(line);
  check_quoted_spaces(line);
  if (stop.why == iop_db::ParseStop::kRejected) return check_rejected(line);
  check_id(line);
  for (int i = 0; i < record.nbr_kvp; ++i) check_condition(line, i);
  check_range(line);
  check_end(line);
  check_verbose_switch(line);
  check_shadowing(line);
  check_tail(line);
}

void Linter::check_bytes(const Line& line) {
  const std::string_view text = line.db.text;
  const char first = text[line.id.begin];
  if (line.id.begin > 0 && iop_db::starts_comment(first)) {
    report(line.db, {line.id.begin, line.id.begin + 1}, kIndentedComment,
           quoted(text.substr(line.id.begin, 1)) +
               " starts a comment only as the first byte of a line: this line is an exception "
               "with query id " +
               quoted(piece(text, line.id)));
  }
  if (const size_t tab = text.find('\t'); tab != text.npos) {
    report(line.db, {tab, tab + 1}, kTab,
           "tab inside a line: only spaces separate tokens, so the tab is part of " +
               quoted(piece(text, token_around(text, tab))));
  }
  // A CR that the parser keeps and that text follows: the id's own are cr-in-id.
  for (size_t cr = text.find('\r', line.id.end); cr != text.npos; cr = text.find('\r', cr + 1)) {
    const Span token = token_around(text, cr);
    if (only_crs(text.substr(cr, token.end - cr))) continue;
    report(line.db, {cr, cr + 1}, kCrInLine,
           "CR inside the token " + quoted(piece(text, token)) +
               ": a CR does not end a line, so what follows it belongs to this token (a file "
               "with CR line ends?)",
           take_lone_cr_fix(text));
    break;
  }
  bool utf8_reported = false;
  std::vector<Span> lookalikes;
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8_length(text, i);
    if (n == 0) {
      if (!utf8_reported) {
        char byte[8];
        snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[i]));
        report(line.db, {i, i + 1}, kInvalidUtf8,
               std::string("byte ") + byte +
                   " is not valid UTF-8: keys and values are compared as UTF-8 text, so this "
                   "one may fit unexpected characters, or none");
        utf8_reported = true;
      }
      ++i;
      continue;
    }
    const uint32_t c = n > 1 ? code_point(text, i, n) : 0;
    const bool mark = line.db.number == 1 && i == 0 && c == 0xFEFF;
    if (!mark && passes_for_space(c)) lookalikes.push_back({i, i + n});
    i += n;
  }
  if (lookalikes.empty()) return;
  const Span look = lookalikes[0];
  report(line.db, look, kSpaceLookalike,
         character_name(code_point(text, look.begin, look.end - look.begin)) +
             " is no space to the module: only U+0020 separates tokens, "
             "so it is part of " +
             quoted(piece(text, token_around(text, look.begin))),
         lookalike_fix(text, lookalikes));
}

// A look-alike that stands between two tokens, the one after it a condition, was meant as a
// space; one inside a value or at the end of a line may have been meant as anything.
std::optional<Fix> Linter::lookalike_fix(std::string_view text, const std::vector<Span>& at) {
  Fix fix{"write a space for each look-alike between two tokens", {}};
  for (size_t k = 0; k < at.size(); ++k) {
    size_t begin = k > 0 ? at[k - 1].end : 0;
    begin = std::max(begin, text.rfind(' ', at[k].begin) == text.npos
                                ? size_t{0}
                                : text.rfind(' ', at[k].begin) + 1);
    size_t end = std::min(k + 1 < at.size() ? at[k + 1].begin : text.size(),
                          std::min(text.find(' ', at[k].end), text.size()));
    const std::string_view after = text.substr(at[k].end, end - at[k].end);
    if (begin < at[k].begin && after.find('=') != after.npos)
      fix.edits.push_back({at[k].begin, at[k].end - at[k].begin, " "});
  }
  if (fix.edits.empty()) return std::nullopt;
  return fix;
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
      report(line.db, line.conditions[k], kQuotedSpace,
             "a space ends a token even inside quotes: " + quoted(token) + " is one token and " +
                 quoted(piece(text, after)) + " the next");
    }
  }
}

void Linter::check_rejected(const Line& line) {
  std::string text = rejected_condition(line.db) + ": the module rejects the whole line";
  if (line.conditions.size() == 1)
    text += ", with the condition before it";
  else if (line.conditions.size() > 1)
    text += ", with the " + count_of(line.conditions.size(), "condition") + " before it";
  report(line.db, line.next, kInvalidCondition, std::move(text));
}

void Linter::check_id(const Line& line) {
  const std::string_view id = piece(line.db.text, line.id);
  if (const size_t cr = id.find('\r'); cr != id.npos) {
    const Span at{line.id.begin + cr, line.id.begin + cr + 1};
    const std::string_view bare = id.substr(0, id.find_last_not_of('\r') + 1);
    if (only_crs(id)) {
      const std::string_view text = line.db.text;
      report(line.db, at, kCrInId,
             "no text but a CR (a blank line of a CRLF file?): the module reads the line as "
             "an exception whose query id is the CR",
             text.find_first_not_of(" \r") == text.npos
                 ? std::optional<Fix>(Fix{"make the line blank", {{0, text.size(), ""}}})
                 : std::nullopt);
    } else if (id.back() == '\r' && bare.find('\r') == bare.npos) {
      report(line.db, at, kCrInId,
             "query id " + quoted(id) +
                 " ends in a CR (a CRLF line end?): the CR is part of the id, so no query for " +
                 quoted(bare) + " reaches this line",
             Fix{"remove the CR", {{line.id.begin + bare.size(), id.size() - bare.size(), ""}}});
    } else {
      report(line.db, at, kCrInId,
             "query id " + quoted(id) +
                 " holds a CR, which does not end a line: it is part of the id (a file with CR "
                 "line ends?)",
             take_lone_cr_fix(line.db.text));
    }
  }
  if (id.find('"') != id.npos) {
    report(line.db, line.id, kQuotedId,
           "query id " + quoted(id) + " keeps its quotes: only a query for " + quoted(id) +
               ", quotes included, reaches this line");
  }
  // A tab glues the next token to the id; the tab finding says so.
  if (id.find('=') != id.npos && id.find('\t') == id.npos) {
    report(line.db, line.id, kIdWithEquals,
           "query id " + quoted(id) +
               " holds '=': the first token of a line is always the query id, never a "
               "condition (is the id missing?)");
  }
}

void Linter::check_condition(const Line& line, int i) {
  const iop_db::t_kvp& record = line.db.record;
  const std::string_view text = line.db.text;
  const Span token = line.conditions[static_cast<size_t>(i)];
  const size_t equals = token.begin + piece(text, token).find('=');
  size_t value_end = token.end;
  while (value_end > equals + 1 && text[value_end - 1] == '\r') --value_end;

  const ConditionSide key{"key",
                          kEmptyKey,
                          {token.begin, equals},
                          record.key[i],
                          "only a query key '*' (or an empty one) fits it"};
  const ConditionSide value{"value",
                            kEmptyValue,
                            {equals + 1, value_end},
                            record.value[i],
                            "the condition fits only an empty query value"};
  check_side(line, key);
  check_side(line, value);
  check_bound_condition(line, key, value);
}

void Linter::check_side(const Line& line, const ConditionSide& side) {
  const std::string_view raw = piece(line.db.text, side.raw);
  if (*side.parsed == '\0') {
    const std::string what = raw.empty() ? std::string("empty ") + side.name
                                         : std::string(side.name) + " " + quoted(raw) +
                                               " is empty once its quotes are removed";
    report(line.db, side.raw, side.empty_rule, what + ": " + side.empty_means);
    return;
  }
  std::string unquoted(raw);
  unquoted.erase(std::remove(unquoted.begin(), unquoted.end(), '"'), unquoted.end());
  if (unquoted != side.parsed) {
    report(line.db, side.raw, kQuoteSplit,
           "the quotes cut the " + std::string(side.name) + " " + quoted(raw) +
               " short: the module reads " + quoted(side.parsed));
  }
}

void Linter::check_bound_condition(const Line& line, const ConditionSide& key_side,
                                   const ConditionSide& value_side) {
  const char* key = key_side.parsed;
  const char* value_text = value_side.parsed;
  const char* bound = bound_name(key);
  if (bound == nullptr) {
    // A key that looks like a bound but that the product id's key fits first.
    if (const char* looks = bound_fitting(key)) {
      report(line.db, key_side.raw, kRangeKeySpelling,
             "key " + quoted(key) +
                 " is no range bound: match-and-range queries compare the "
                 "product id with its value as a pattern, since the key " +
                 DB_KEY_PRODUCT_ID_RANGE +
                 " fits it first (a '*' in a line key fits any key); write " + looks +
                 " for a bound");
    }
    return;
  }
  if (strcmp(key, bound) != 0) {
    report(line.db, key_side.raw, kRangeKeySpelling,
           "key " + quoted(key) + " is not written " + bound +
               ", but match-and-range queries read it as that range bound " +
               (strchr(key, '*') != nullptr
                    ? "(a '*' in a line key fits the rest of any pattern that reaches it)"
                    : "(the name is a pattern: case is folded and '_' fits any character)"));
  }
  const Span at = value_side.raw;
  const int32_t value = iop_db::read_decimal(value_text);
  if (const char* problem = bound_problem(value_text)) {
    std::optional<Fix> fix;
    if (const std::optional<std::string> meant = intended_bound(value_text))
      fix = Fix{"write " + *meant, {{at.begin, at.end - at.begin, *meant}}};
    report(line.db, at, kRangeNumber,
           "range bound " + quoted(value_text) + " " + problem + ": the module reads it as " +
               std::to_string(value),
           std::move(fix));
  } else if (value > kLargestProductId) {
    report(line.db, at, kRangeAbove16Bit,
           "range bound " + std::to_string(value) + " is above " +
               std::to_string(kLargestProductId) + ", the largest 16-bit product id: " +
               (bound == kLowerBoundKey
                    ? "no product id reaches this lower bound"
                    : "every product id is within this upper bound, so it bounds nothing"));
  }
}

void Linter::check_range(const Line& line) {
  const iop_db::t_kvp& record = line.db.record;
  int lower = -1, upper = -1;
  for (int i = 0; i < record.nbr_kvp; ++i) {
    const char* bound = bound_name(record.key[i]);
    if (bound == kLowerBoundKey && lower < 0) lower = i;
    if (bound == kUpperBoundKey && upper < 0) upper = i;
  }
  if (lower < 0 || upper < 0) return;
  const int32_t start = iop_db::read_decimal(record.value[lower]);
  const int32_t end = iop_db::read_decimal(record.value[upper]);
  if (start <= end) return;
  report(line.db, line.conditions[static_cast<size_t>(lower)], kEmptyRange,
         "empty range: the lower bound " + std::to_string(start) + " is above the upper bound " +
             std::to_string(end) +
             ", so no one product id meets both bounds; a query with two "
             "product ids, one at or below " +
             std::to_string(end) + " and one at or above " + std::to_string(start) +
             ", meets both");
}

// What ended the conditions the parser took: the end of the line, a token after the fifth
// condition, or a short token.
void Linter::check_end(const Line& line) {
  const std::string_view text = line.db.text;
  const std::string_view next = piece(text, line.next);
  const bool more = !piece(text, token_from(text, line.next.end)).empty();
  const size_t taken = line.conditions.size();
  switch (line.db.stop.why) {
    case iop_db::ParseStop::kTooMany: {
      const std::string logs =
          "logs 'too many keyvaluepairs in exception' on every query that reaches this line";
      if (only_crs(next)) {
        const size_t tail = tail_start(text);
        report(line.db, line.next, kTooManyConditions,
               "the CR after the fifth condition (a CRLF line end after a space?) counts as a "
               "further token: the module " +
                   logs,
               more ? std::nullopt
                    : std::optional<Fix>(Fix{"remove the spaces and the CR after the last "
                                             "condition",
                                             {{tail, text.size() - tail, ""}}}));
        return;
      }
      const std::string_view bare = next.substr(0, next.find_last_not_of('\r') + 1);
      const size_t equals = static_cast<size_t>(std::count(bare.begin(), bare.end(), '='));
      const std::string what = bare.size() < size_t{iop_db::kMinConditionLength} ? "a short token"
                               : equals == 1 ? "a sixth condition"
                               : equals == 0 ? "a token without '='"
                                             : "a token with " + count_of(equals, "'=' sign");
      report(line.db, line.next, kTooManyConditions,
             "token " + quoted(next) + " after the fifth condition (" + what +
                 "): the module ignores it" + (more ? " and the rest of the line" : "") + ", and " +
                 logs);
      return;
    }
    case iop_db::ParseStop::kShortToken: {
      // A CR-only token at the end is what a CRLF line with a trailing space leaves.
      if (only_crs(next) && !more) return;
      // The parser cuts a token's trailing CRs before it measures the token.
      const std::string_view bare = next.substr(0, next.find_last_not_of('\r') + 1);
      std::string message =
          "token " + quoted(next) +
          (bare.size() < next.size()
               ? " is " + quoted(bare) + " once its trailing CRs are cut, which is "
               : std::string(" is ")) +
          "shorter than " + std::to_string(iop_db::kMinConditionLength) +
          " bytes and ends the conditions: " +
          (more ? "it and the rest of the line are" : "it is") + " ignored, so ";
      if (taken == 0)
        message += "the line matches every query with id " + quoted(piece(text, line.id));
      else
        message += taken == 1 ? "only the condition before it counts"
                              : "only the " + count_of(taken, "condition") + " before it count";
      report(line.db, line.next, kShortToken, std::move(message));
      return;
    }
    default:
      return;
  }
}

// The module asks this query right after every load and turns tracing on when a line matches
// it; the first such line is the one that does it.
void Linter::check_verbose_switch(const Line& line) {
  const iop_db::t_kvp& record = line.db.record;
  if (switch_found_ || strcmp(record.id, iop_db::kVerboseSwitchId) != 0) return;
  iop_db::t_kvp query = {};
  query.id = const_cast<char*>(iop_db::kVerboseSwitchId);
  query.key[0] = const_cast<char*>(iop_db::kVerboseSwitchKey);
  query.value[0] = const_cast<char*>(iop_db::kVerboseSwitchValue);
  query.nbr_kvp = 1;
  if (iop_db::count_line(&query, &record, iop_db::ScanMode::kPlain, nullptr) < record.nbr_kvp)
    return;
  switch_found_ = true;
  report(line.db, line.id, kVerboseSwitch,
         "the verbose switch: every device that loads this file turns the module's trace "
         "messages on, and each query then logs several messages per line it reads; comment the "
         "line out before shipping",
         Fix{"comment the line out", {{0, 0, "#"}}});
}

// The scan stops at the first line that matches: a line that an earlier line of its id decides
// first (without conditions, or with the same conditions as the comparison sees them: see
// first_lines.h) never decides a query.
void Linter::check_shadowing(const Line& line) {
  const iop_db::t_kvp& record = line.db.record;
  // A blank line of a CRLF file is reported as such, however often it comes.
  if (only_crs(record.id)) return;
  const std::optional<EarlierLine> earlier =
      history_.decider(record, line.db.number, offset_, line.db.text.size());
  if (!earlier) return;
  std::string why = "line " + std::to_string(earlier->number);
  if (earlier->closes_id) {
    why += " has the same query id and no conditions, and matches every such query first";
  } else {
    why += " has the same query id and the same conditions";
    if (earlier->as_parsed != parsed_conditions(record))
      why += " but for case, which the comparison folds";
  }
  const std::string_view text = line.db.text;
  report(line.db, line.id, kShadowedLine, "this line is never the first match: " + why,
         Fix{"delete the line", {{0, text.size() + (unterminated_ ? 0 : 1), ""}}});
  pending_.back().decided_by = earlier->number;
}

// Spaces and CRs after the last token, which the module strips or ignores. A CR that ends the
// query id is cr-in-id's, one after the fifth condition too-many-conditions', and the CRs of a
// file with CR line ends go with the fix that makes them LFs.
void Linter::check_tail(const Line& line) {
  const std::string_view text = line.db.text;
  const size_t tail = tail_start(text);
  if (tail == text.size() || tail < line.id.end || has_lone_cr(text)) return;
  const std::string_view spaces = text.substr(tail);
  const size_t cr = spaces.find('\r');
  if (cr == spaces.npos) {
    report(line.db, {tail, text.size()}, kTrailingSpace,
           count_of(spaces.size(), "space") + " after the last token: the module ignores " +
               (spaces.size() == 1 ? "it" : "them"),
           Fix{"remove the trailing spaces", {{tail, spaces.size(), ""}}});
    return;
  }
  if (line.db.stop.why == iop_db::ParseStop::kTooMany && only_crs(piece(text, line.next))) return;
  report(
      line.db, {tail + cr, tail + cr + 1}, kCrLineEnd,
      "CR before the line end (a CRLF file): the module strips it, so the line reads as it "
      "looks; save the file with LF line ends",
      Fix{spaces.size() == 1 ? "remove the CR" : "remove the spaces and CRs after the last token",
          {{tail, spaces.size(), ""}}});
}

void Linter::check_line_end(const DbLine& db) {
  std::string message = "the last line has no line end, as when a download is cut short: ";
  if (db.usable && db.record.nbr_kvp == 0 && db.stop.why == iop_db::ParseStop::kAllTaken)
    message +=
        "a file cut right after a query id leaves this line without conditions, and it "
        "matches every query with id " +
        quoted(db.record.id);
  else
    message += "make sure that the file is whole, and end it with an LF";
  report(db, {db.text.size(), db.text.size()}, kMissingLineEnd, std::move(message));
}

// Everything after a NUL byte is lost to the module: the rest of its line and every later line.
void Linter::check_nul(const NulByte& nul) {
  const bool rest_of_line = nul.text.size() > nul.offset + 1;
  std::string message = "NUL byte: the module's text ends here";
  if (rest_of_line && nul.later_lines > 0)
    message +=
        "; the rest of this line and " + count_of(nul.later_lines, "more line") + " are never read";
  else if (rest_of_line)
    message += "; the rest of this line is never read";
  else if (nul.later_lines > 0)
    message += "; the " + count_of(nul.later_lines, "line") + " after it are never read";
  report_at(nul.line, nul.text, {nul.offset, nul.offset + 1}, kNulByte, std::move(message));
  flush();
}

}  // namespace

void lint_too_large(const std::string& size, const FindingSink& sink) {
  Linter(sink, -1).report_file(kFileTooLarge, "the file holds " + size + ": it loads none of it");
}

bool lint_database(int fd, int64_t size, const FindingSink& sink, std::string* problem) {
  Linter linter(sink, fd);
  LineStream lines(fd, static_cast<uint64_t>(size));
  DbLine line;
  while (lines.next(&line)) linter.check(line, lines.offset(), lines.unterminated());
  if (!lines.reads_succeeded(problem) || !linter.reads_succeeded(problem)) return false;
  if (lines.short_file()) {
    *problem = "fewer bytes than its size of " + std::to_string(size) +
               " could be read: the module loads none of it";
    return false;
  }
  if (const NulByte* nul = lines.nul())
    linter.check_nul(*nul);
  else if (lines.empty_file())
    linter.report_file(kEmptyFile,
                       "the file is empty, as when a download is cut short: the module loads it, "
                       "and no query matches");
  return true;
}

}  // namespace iop_db_tool
