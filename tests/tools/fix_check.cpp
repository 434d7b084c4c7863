// The pool holds, for every id with a usable line on either side, a query without a fitting pair,
// and from each of its lines the line's own pairs (a line value is the pattern against the query
// value, so its own text fits it), each pair alone, the pairs less one, the values as "*" (which
// fits any pattern), each in plain and in match-and-range form with product ids around every
// bound that the lines hold. Nothing of the proof's witness search is used.
#include "fix_check.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "check/check_command.h"
#include "check/database_lint.h"
#include "check/fix_proof.h"
#include "database/loaded_database.h"

namespace fix_check {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The ordering over all three fields lets query_pool hold these in a std::set, so a query that
// several lines give is asked once and the pool comes out in the same order on every run.
struct Query {
  std::string id;
  Pairs pairs;
  bool range;
  bool operator<(const Query& o) const {
    return std::tie(id, pairs, range) < std::tie(o.id, o.pairs, o.range);
  }
};

// Holds its own copies of the record's texts, so it stays valid after the LoadedDatabase it was
// read from is gone.
struct Line {
  std::string id;
  Pairs pairs;
};

class Random {
 public:
  // The shifts in next() can never leave a state of zero, so seed 0 must not give one: 0 times the
  // factor plus 1 starts it at 1.
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // n must not be 0, since it is the divisor.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  // Taking the array by reference lets N be deduced from the table, so an entry can be added
  // without a count to update. An entry written twice is drawn twice as often.
  template <size_t N>
  const char* pick(const char* const (&items)[N]) {
    return items[below(N)];
  }

 private:
  uint64_t state_;
};

}  // namespace

// The text depends on the seed alone, through the order of the draws. Adding, removing or moving a
// draw, or changing a table's length, gives other databases for the same seeds.
std::string dirty_database(uint64_t seed) {
  static const char* const kIds[] = {
      "Q",      "Q",         "R",    "AAC",    "__IOPFLAGS",    "X",          "S=1",
      "NAME=1", "#c",        "-c Q", "/Q A=1", "  #Q",          "\"Q\"",      "Q\r",
      "Q\t",    "INTEROP_X", "Q*",   "Q\\",    "\xef\xbb\xbfQ", "Q\xc2\xa0R", "\xffQ"};
  // The last entry spells its B as \x42 because a hex escape takes in every hex digit after it:
  // \xa0B would read as one escape, too large for a char.
  static const char* const kTokens[] = {"A=1",
                                        "A=1",
                                        "B=2",
                                        "NAME=Kit",
                                        "NAME=Kit*",
                                        "NAME=\"Kit\"",
                                        "NAME=Car\"Kit\"",
                                        "K=a\\*b",
                                        "*=Kit",
                                        "NAME=*",
                                        "__KEY_ENABLE_VERBOSE=1",
                                        "KEY_START_PROD_ID=0x10",
                                        "KEY_END_PROD_ID=0x20",
                                        "KEY_START_PROD_ID=0016",
                                        "KEY_END_PROD_ID=70000",
                                        "KEY_START_PROD_ID= 16",
                                        "KEY_END_PROD_ID=+20",
                                        "key_start_prod_id=5",
                                        "KEY_START_PRODUCT_ID=1",
                                        "A=\xff",
                                        "A=\xc3",
                                        "V=\xc3\xa9",
                                        "\"A\"=1",
                                        "=x1",
                                        "A=",
                                        "X",
                                        "BCD",
                                        "=2",
                                        "B==2",
                                        "*",
                                        "\\",
                                        "A=1\r",
                                        "\r",
                                        "K=\"a b\"",
                                        "A=1\xc2\xa0\x42=2"};
  // Four of the thirteen are a plain space, so ordinary lines stay common. The last one holds a
  // newline, so the tokens after it start a new line of the text and its first token stands where
  // an id would.
  static const char* const kSeparators[] = {
      " ",  " ",  " ",   " ",   "  ",  "\xc2\xa0", "\xe3\x80\x80", "\xe2\x80\x83",
      "\t", "\r", "\r ", " \r", "\r\n"};
  // The lone \r has no newline, so whatever is added next carries on the same line as far as \n
  // goes.
  static const char* const kEnds[] = {"\n", "\n", "\n", "\r\n", "  \n", " \r\n", "\r", "\t\n"};
  Random random(seed);
  std::string text;
  if (random.below(4) == 0) text += "\xef\xbb\xbf";
  const size_t lines = 1 + random.below(6);
  for (size_t l = 0; l < lines; ++l) {
    if (l > 0 && random.below(6) == 0) {  // a line again: shadowed
      const size_t from = text.rfind('\n', text.size() - 2);
      text += text.substr(from == std::string::npos ? 0 : from + 1);
      continue;
    }
    if (random.below(3) == 0) text += random.pick(kSeparators);
    text += random.pick(kIds);
    const size_t tokens = random.below(7);
    for (size_t t = 0; t < tokens; ++t) {
      text += random.pick(kSeparators);
      text += random.pick(kTokens);
    }
    // A last line built here goes without an ending one time in three, for the case of a file that
    // stops in mid-line.
    if (l + 1 < lines || random.below(3) != 0) text += random.pick(kEnds);
    // Appended as a char, since the literal "\0" would count as an empty C string and add nothing.
    if (random.below(40) == 0) text += '\0';
    if (random.below(12) == 0) text += "\n";
  }
  return text;
}

namespace {

bool write_file(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wbe");
  if (f == nullptr) return false;
  // Kept aside so that fclose runs even after a short write. Its own result counts too, because
  // buffered bytes may fail to reach the file only then.
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

std::optional<std::string> read_file(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (f == nullptr) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  // Appends by count, not as a C string, so NUL bytes that dirty_database puts in survive the
  // round trip.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  fclose(f);
  return bytes;
}

// check --fix FILE, run as the tool runs it, its output in `out`.
int run_check_fix(const std::string& path, const std::string& out) {
  // Text still buffered from before must go out now, or it would land in the report once the
  // descriptors are switched.
  fflush(stdout);
  fflush(stderr);
  const int saved_out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  const int saved_err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  const int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(to, STDOUT_FILENO);
  dup2(to, STDERR_FILENO);
  close(to);
  // The argument array wants writable chars, which the const path cannot give.
  std::string file = path;
  char fix[] = "--fix";
  char* argv[] = {fix, file.data(), nullptr};  // as the command table hands them on
  const int status = iop_db_tool::check_command(2, argv);
  // The command's buffered output has to reach the file before the old descriptors come back, or
  // it would show up on the test's own output and be absent from the report.
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_out);
  close(saved_err);
  return status;
}

// The first round of check --fix on `text`, with only the fixes labelled safe made.
std::optional<std::string> first_round_safe(const std::string& path, const std::string& text,
                                            size_t* safe) {
  iop_db_tool::Descriptor fd;
  int64_t size;
  std::string reason;
  if (iop_db_tool::open_database(path.c_str(), &fd, &size, &reason) !=
      iop_db_tool::FileCheck::kRegular)
    return std::nullopt;
  // Filled in the order of the findings. proofs and chosen below run parallel to it, so index i
  // means the same fix in all three.
  std::vector<iop_db_tool::FoundFix> fixes;
  std::string why;
  const bool linted = iop_db_tool::lint_database(
      fd.get(), size,
      [&](const iop_db_tool::Finding& f) {
        if (f.fix) fixes.push_back({f.rule, f.line, f.column(), f.start, *f.fix});
      },
      &why);
  fd.reset();
  std::vector<iop_db_tool::ProofRef> proofs;
  iop_db_tool::ProofBudget budget;
  if (!linted || !iop_db_tool::prove_fixes(text, fixes, &proofs, &budget, &reason))
    return std::nullopt;
  std::vector<bool> chosen(fixes.size(), false);
  for (size_t i = 0; i < fixes.size(); ++i) {
    // A fix without a proof is left out just like one with another label. The count adds to the
    // caller's running total, not to a fresh one.
    chosen[i] = proofs[i] && proofs[i]->label == iop_db_tool::Label::kSafe;
    *safe += chosen[i] ? 1 : 0;
  }
  return iop_db_tool::fixed_text(text, fixes, chosen);
}

// The usable lines of the text at `path` as the module loads it.
bool usable_lines(const std::string& path, std::vector<Line>* lines) {
  iop_db_tool::LoadedDatabase db(path.c_str(), iop_db_tool::ModuleMessages::kDropped);
  if (!db.loaded()) return false;
  db.each_line([&](const iop_db_tool::DbLine& line) {
    // True is returned for an unusable line too, so that the walk goes on to the next one.
    if (!line.usable) return true;
    Line l{line.record.id, {}};
    for (int i = 0; i < line.record.nbr_kvp; ++i)
      l.pairs.emplace_back(line.record.key[i], line.record.value[i]);
    // Appends without clearing, which check() relies on to gather the lines of several texts in
    // one list.
    lines->push_back(std::move(l));
    return true;
  });
  return true;
}

std::vector<Query> query_pool(const std::vector<Line>& lines) {
  std::set<Query> pool;
  // The fixed ids cover bounds that atol below cannot read: it stops at the x of 0x10 and gives 0,
  // so 16 and its neighbours 15 and 17 have to stand here. A decimal bound such as 0016 gives 15,
  // 16 and 17 by itself.
  std::set<long> products{0, 1, 15, 16, 17, 20, 21, 32, 65535};
  for (const Line& l : lines)
    for (const auto& [key, value] : l.pairs)
      if (strcasestr(key.c_str(), "PROD") != nullptr)
        for (long d = -1; d <= 1; ++d) products.insert(atol(value.c_str()) + d);
  // Keeps queries to five pairs. The range form needs one of them for the product id, so a line
  // with five pairs is asked in plain form alone, and one with more is not asked whole, though its
  // single pairs still are.
  const auto add = [&](const std::string& id, const Pairs& pairs) {
    if (pairs.empty() || pairs.size() > 5) return;
    pool.insert({id, pairs, false});
    if (pairs.size() == 5) return;
    for (const long p : products) {
      // A bound of 0, or one that atol reads as 0, put -1 in the set.
      if (p < 0) continue;
      Pairs with = pairs;
      with.emplace_back("KEY_DID_PROD_ID_RANGE", std::to_string(p));
      pool.insert({id, with, true});
    }
  };
  for (const Line& l : lines) {
    add(l.id, {{"NOKEY", "NOVALUE"}});
    add(l.id, l.pairs);
    Pairs star = l.pairs;
    for (auto& pair : star) pair.second = "*";
    add(l.id, star);
    for (size_t k = 0; k < l.pairs.size(); ++k) {
      add(l.id, {l.pairs[k]});
      // For a line with one pair this leaves nothing, and add drops the empty query.
      Pairs less = l.pairs;
      less.erase(less.begin() + static_cast<long>(k));
      add(l.id, less);
    }
  }
  return {pool.begin(), pool.end()};
}

// The module's answer to each query of the pool: its status, and its result where it has one.
bool answers(const std::string& path, const std::vector<Query>& pool, std::vector<int>* out) {
  iop_db_tool::LoadedDatabase db(path.c_str(), iop_db_tool::ModuleMessages::kDropped);
  if (!db.loaded()) return false;
  for (const Query& q : pool) {
    // The record points into these strings, so all of them must be in place before the first
    // data() is taken: a growing vector moves its strings and would leave the pointers dangling.
    // Key k sits at 1 + 2k and its value at 2 + 2k, so pair 1 is at 3 and 4.
    std::vector<std::string> texts{q.id};
    for (const auto& [key, value] : q.pairs) texts.insert(texts.end(), {key, value});
    iop_db::t_kvp record{};
    record.id = texts[0].data();
    record.nbr_kvp = static_cast<int32_t>(q.pairs.size());
    for (size_t k = 0; k < q.pairs.size(); ++k) {
      record.key[k] = texts[1 + 2 * k].data();
      record.value[k] = texts[2 + 2 * k].data();
    }
    uint16_t result = 0;
    const int32_t status = db.ask(record, q.range, &result);
    // Folds status and result into one number to compare. The result counts only under
    // DB_STATUS_OK, so what a failed call leaves in it cannot make two answers differ.
    out->push_back(status * 2 + (status == DB_STATUS_OK ? result : 0));
  }
  return true;
}

void print_text(const char* name, const std::string& text) {
  fprintf(stderr, "%s: \"", name);
  // unsigned char keeps a byte such as 0xff from being sign-extended, which would print ffffffff.
  // Backslash and quote are escaped as well, so the printed text can be read back without doubt.
  for (const unsigned char c : text)
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"')
      fputc(c, stderr);
    else
      fprintf(stderr, "\\x%02x", c);
  fprintf(stderr, "\"\n");
}

void print_query(const Query& q) {
  fprintf(stderr, "query%s: '%s'", q.range ? " (match and range)" : "", q.id.c_str());
  for (const auto& [key, value] : q.pairs) fprintf(stderr, " '%s=%s'", key.c_str(), value.c_str());
  fprintf(stderr, "\n");
}

}  // namespace

Session::Session() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fixdiff.XXXXXX";
  // mkdtemp writes the chosen name over the X's, hence the writable string. On failure dir_ stays
  // empty, which the destructor takes as nothing to remove.
  if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
}

Session::~Session() {
  if (dir_.empty()) return;
  // These are the names check() writes. rmdir refuses a directory that still holds something, so a
  // new file there needs its name added here.
  for (const char* name : {"/db", "/first", "/out", "/before"}) unlink((dir_ + name).c_str());
  rmdir(dir_.c_str());
}

// False means that the fix run failed or that an answer changed, with the details on stderr. A
// text that the module does not load gives true, as there are no answers to compare.
bool Session::check(const std::string& text, Totals* totals) {
  const std::string path = dir_ + "/db", first = dir_ + "/first", out = dir_ + "/out";
  std::vector<Line> lines;
  if (!write_file(path, text) || !usable_lines(path, &lines)) return true;  // no load, no answer
  const std::optional<std::string> first_text =
      first_round_safe(path, text, &totals->first_round_safe);
  // This rewrites the file at path, so the original lines and the first round's text had to be
  // taken before it.
  const int status = run_check_fix(path, out);
  const std::optional<std::string> fixed = read_file(path);
  const std::optional<std::string> report = read_file(out);
  if (!fixed || !report || status == 2) {
    print_text("database", text);
    fprintf(stderr, "check --fix failed (status %d): %s\n", status, report ? report->c_str() : "");
    return false;
  }
  // The number is found backwards from " made, ": the nearest ": " before it ends the file name,
  // so a colon earlier in the path does no harm. In "db: 3 fixes made, " strtoul starts at the 3
  // and stops at the space.
  const size_t made = report->find(" made, ");  // FILE: N fixes made, ...
  if (made != std::string::npos)
    totals->fixes_made += strtoul(report->c_str() + report->rfind(": ", made) + 2, nullptr, 10);
  const bool with_first = first_text && write_file(first, *first_text);
  // Adds the lines of the fixed texts to those of the original, so the pool also asks about ids,
  // pairs and bounds that a fix brought in or took away.
  if ((with_first && !usable_lines(first, &lines)) || !usable_lines(path, &lines)) return true;
  const std::vector<Query> pool = query_pool(lines);
  totals->queries += pool.size();
  std::vector<int> before, after, after_first;
  // path holds the fixed text by now, so the original is written out again under another name to
  // be asked.
  const std::string as_was = dir_ + "/before";
  if (!write_file(as_was, text) || !answers(as_was, pool, &before) ||
      !answers(path, pool, &after) || (with_first && !answers(first, pool, &after_first)))
    return true;
  // The answer lists follow the pool's order, so index k is the same query in each. after_first is
  // empty unless with_first holds, which is why that is tested before it is read.
  for (size_t k = 0; k < pool.size(); ++k) {
    const bool fixed_differs = before[k] != after[k];
    if (!fixed_differs && (!with_first || before[k] == after_first[k])) continue;
    print_text("database", text);
    print_text(fixed_differs ? "check --fix wrote" : "its first round's safe fixes give",
               fixed_differs ? *fixed : *first_text);
    print_query(pool[k]);
    fprintf(stderr, "answers (2 x status + result): %d before, %d after\n", before[k],
            fixed_differs ? after[k] : after_first[k]);
    fprintf(stderr, "%s", report->c_str());
    return false;
  }
  return true;
}

}  // namespace fix_check
