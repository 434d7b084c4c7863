// iop-db explain: asks the module a query and tells, line by line, why it answers so: which query
// pair fits which condition, the count against the line's threshold, and the verdict. The walk,
// the parse, the count and the stop rule are the module's own, and an answer of the walk that
// differs from the module's is an internal error; this file only words what they report.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/display_text.h"
#include "base/exit_status.h"
#include "base/query_args.h"
#include "database/loaded_database.h"
#include "database/scan_walk.h"
#include "iop_db.h"
#include "query/explain_command.h"
#include "query/query_help.h"
#include "text/like_compare.h"

namespace iop_db_tool {

namespace {

const char kExplainHelp[] =
    "usage: iop-db explain [--range] FILE ID KEY=VALUE [KEY=VALUE...]\n"
    "\n"
    "Answers the query as `iop-db query` does and explains it. For every line with the\n"
    "query id, in file order, it shows which query pair fits which condition, the count\n"
    "against the line's number of conditions, and why the line did or did not match; it\n"
    "names lines that the parser rejects and lines whose id differs only in case or by a\n"
    "trailing CR; then it gives the answer. --range explains the match-and-range query.\n";

// Beside the statuses that explain shares with query.
constexpr int kExitInternal = 3;
const char kInternalErrorHelp[] =
    "Exit status 3 is an internal error: the module's answer differs from the walk that\n"
    "explains it; stderr then says both answers.\n";

}  // namespace

const char* explain_help() {
  static const std::string help = query_help_text(kExplainHelp) + kInternalErrorHelp;
  return help.c_str();
}

namespace {

const char kRules[] =
    "Lines with the query id are tried in file order; the first line that matches decides.\n"
    "A query pair fits a condition of the line when the pair's key, as a pattern, fits the\n"
    "condition's key and the condition's value, as a pattern, fits the pair's value ('*' any\n"
    "run, '_' one character, '\\' escapes the next; case is folded). Every fitting\n"
    "(pair, condition) combination adds 1 to the line's count, and the line matches when\n"
    "its count reaches its number of conditions.\n";
const char kRangeRule[] =
    "A pair KEY_DID_PROD_ID_RANGE=N whose key does not fit a condition's key is a product\n"
    "id: it counts 1 for a lower bound KEY_START_PROD_ID=S when S <= N, and for an upper\n"
    "bound KEY_END_PROD_ID=E when N <= E.\n";

struct Combination {
  int pair;
  int condition;
  iop_db::CombinationTest test;
  bool counted;
  int32_t product_id;
  int32_t bound;
};

void note_combination(void* context, int pair, int condition, iop_db::CombinationTest test,
                      bool counted, int32_t product_id, int32_t bound) {
  static_cast<std::vector<Combination>*>(context)->push_back(
      {pair, condition, test, counted, product_id, bound});
}

std::string pair_text(const iop_db::t_kvp& kvp, int i) {
  return displayed(kvp.key[i]) + "=" + displayed(kvp.value[i]);
}

// The query id the parser took from the line, or null for a comment or a line of spaces.
const char* id_of(const DbLine& line) {
  return line.has_id() ? line.record.id : nullptr;
}

// Equal but for ASCII case and trailing CRs: what an author easily takes for the same id.
bool looks_like(const char* line_id, const char* query_id) {
  size_t n = strlen(line_id);
  while (n > 0 && line_id[n - 1] == '\r') --n;
  return n == strlen(query_id) && strncasecmp(line_id, query_id, n) == 0;
}

// A product id meets a bound-like key that its own key fits (a '*' in the line key): the range
// scan then compares values and never tests the bound.
bool value_instead_of_bound(const Combination& c, const iop_db::t_kvp& query,
                            const iop_db::t_kvp& line, iop_db::ScanMode mode) {
  const char* key = line.key[c.condition];
  return mode == iop_db::ScanMode::kRange && c.test == iop_db::CombinationTest::kValue &&
         strcmp(query.key[c.pair], DB_KEY_PRODUCT_ID_RANGE) == 0 &&
         iop_db::bound_named_by(key) != iop_db::Bound::kNone;
}

std::string combination_text(const Combination& c, const iop_db::t_kvp& query,
                             const iop_db::t_kvp& line, iop_db::ScanMode mode) {
  std::string text = "pair " + std::to_string(c.pair + 1) + " " + pair_text(query, c.pair) +
                     " with condition " + std::to_string(c.condition + 1) + " " +
                     pair_text(line, c.condition) + ": ";
  const std::string p = std::to_string(c.product_id), b = std::to_string(c.bound);
  switch (c.test) {
    case iop_db::CombinationTest::kValue:
      text += c.counted
                  ? "key and value fit"
                  : "key fits, value does not fit the pattern " + quoted(line.value[c.condition]);
      if (value_instead_of_bound(c, query, line, mode))
        text +=
            " (the '*' in the condition's key fits the product id's key, so the value is "
            "compared as a pattern and the bound is never tested)";
      else if (strchr(line.key[c.condition], '*') != nullptr)
        text += " (the '*' in the condition's key fits any key pattern)";
      if (c.counted && strchr(query.value[c.pair], '*') != nullptr)
        text += " (the '*' in the pair's value fits any pattern once the comparison reaches it)";
      break;
    case iop_db::CombinationTest::kLowerBound:
      text += "lower bound, " + b + (c.counted ? " <= " : " > ") + p;
      break;
    case iop_db::CombinationTest::kUpperBound:
      text += "upper bound, " + p + (c.counted ? " <= " : " > ") + b;
      break;
  }
  return text + (c.counted ? ", +1" : ", +0");
}

void print_conditions(const DbLine& line) {
  const iop_db::t_kvp& record = line.record;
  std::string conditions;
  for (int j = 0; j < record.nbr_kvp; ++j)
    conditions += (j > 0 ? ", " : "") + std::to_string(j + 1) + " " + pair_text(record, j);
  printf("  conditions: %s\n", conditions.c_str());
  if (line.stop.why == iop_db::ParseStop::kTooMany)
    printf("  (a token follows the fifth condition: the module keeps five and ignores the rest)\n");
}

// Prints each combination the count tested and each pair that fitted no condition's key;
// returns, per condition, whether some pair fitted it.
std::vector<bool> print_combinations(const iop_db::t_kvp& query, const iop_db::t_kvp& line,
                                     iop_db::ScanMode mode,
                                     const std::vector<Combination>& combinations) {
  std::vector<bool> pair_tested(static_cast<size_t>(query.nbr_kvp), false);
  std::vector<bool> condition_fitted(static_cast<size_t>(line.nbr_kvp), false);
  for (const Combination& c : combinations) {
    printf("  %s\n", combination_text(c, query, line, mode).c_str());
    pair_tested[static_cast<size_t>(c.pair)] = true;
    if (c.counted) condition_fitted[static_cast<size_t>(c.condition)] = true;
  }
  for (int i = 0; i < query.nbr_kvp; ++i) {
    if (!pair_tested[static_cast<size_t>(i)])
      printf("  pair %d %s fits no condition's key, +0\n", i + 1, pair_text(query, i).c_str());
  }
  return condition_fitted;
}

// "condition 2", "conditions 2 and 3", "conditions 1, 2 and 4": the conditions no pair fits, or
// empty when every condition is fitted.
std::string unfitted_conditions(const std::vector<bool>& condition_fitted) {
  std::string unfitted;
  int nbr_unfitted = 0;
  for (size_t j = 0; j < condition_fitted.size(); ++j) {
    if (condition_fitted[j]) continue;
    unfitted += (nbr_unfitted++ == 0 ? "" : ", ") + std::to_string(j + 1);
  }
  if (nbr_unfitted == 0) return unfitted;
  if (const size_t comma = unfitted.rfind(", "); comma != std::string::npos)
    unfitted.replace(comma, 2, " and ");
  return (nbr_unfitted == 1 ? "condition " : "conditions ") + unfitted;
}

void print_verdict(const ScanStep& step, const std::vector<bool>& condition_fitted) {
  const int nbr_kvp = step.line.record.nbr_kvp;
  const std::string unfitted = unfitted_conditions(condition_fitted);
  if (!step.matches) {
    printf("  count %d is below %d: the line does not match", step.count, nbr_kvp);
    if (!unfitted.empty()) printf("; no pair fits %s", unfitted.c_str());
  } else {
    printf("  count %d reaches %d: the line matches", step.count, nbr_kvp);
    if (!unfitted.empty())
      printf(
          ", although no pair fits %s:\n  every fitting combination counts, so a condition "
          "fitted more than once stands in for %s",
          unfitted.c_str(),
          std::count(condition_fitted.begin(), condition_fitted.end(), false) == 1 ? "it" : "them");
  }
  printf("\n");
}

void explain_counted_line(const ScanStep& step, const iop_db::t_kvp& query, iop_db::ScanMode mode,
                          const std::vector<Combination>& combinations) {
  printf("\nline %d: %s\n", step.line.number, displayed(step.line.text).c_str());
  if (step.line.record.nbr_kvp == 0) {
    printf(
        "  no conditions: the count 0 reaches 0, so the line matches every query with "
        "this id\n");
    return;
  }
  print_conditions(step.line);
  print_verdict(step, print_combinations(query, step.line.record, mode, combinations));
}

// A line the scan does not count: rejected by the parser although it has the query id, or with
// an id an author easily takes for the query's. Returns whether the line has the query id.
bool explain_skipped_line(const DbLine& line, const char* query_id) {
  const char* id = id_of(line);
  if (id == nullptr) return false;
  if (strcmp(id, query_id) == 0) {
    printf("\nline %d: %s\n  rejected by the parser: %s, so the module skips the line\n",
           line.number, displayed(line.text).c_str(), rejected_condition(line).c_str());
    return true;
  }
  if (looks_like(id, query_id)) {
    printf(
        "\nline %d: %s\n  its query id %s is not %s: query ids are compared byte for "
        "byte, so the line is skipped\n",
        line.number, displayed(line.text).c_str(), quoted(id).c_str(), quoted(query_id).c_str());
  }
  return false;
}

void print_query(const iop_db::t_kvp& query, bool range) {
  std::string pairs;
  for (int i = 0; i < query.nbr_kvp; ++i)
    pairs += (i > 0 ? ", " : "") + std::string("pair ") + std::to_string(i + 1) + " " +
             pair_text(query, i);
  printf("query %s: %s%s\n\n%s%s", displayed(query.id).c_str(), pairs.c_str(),
         range ? " (match-and-range)" : "", kRules, range ? kRangeRule : "");
}

// Walks the scan as the module does and explains each line it meets; returns the deciding line.
// `*any_line` tells whether some line has the query id.
std::optional<DbLine> explain_walk(const LoadedDatabase& db, const iop_db::t_kvp& query,
                                   iop_db::ScanMode mode, bool* any_line) {
  std::vector<Combination> combinations;
  const iop_db::CountObserver observer{note_combination, &combinations};
  const auto visit = [&](const ScanStep& step) {
    if (step.counted) {
      explain_counted_line(step, query, mode, combinations);
      combinations.clear();
      *any_line = true;
    } else if (explain_skipped_line(step.line, query.id)) {
      *any_line = true;
    }
  };
  return find_deciding_line(db, query, mode, {visit, &observer});
}

void print_unreached_lines(const LoadedDatabase& db, const char* query_id, int decided) {
  db.each_line([&](const DbLine& line) {
    const char* id = id_of(line);
    if (line.number > decided && id != nullptr && strcmp(id, query_id) == 0)
      printf("\nline %d: %s\n  not reached: the scan stops at the first match, line %d\n",
             line.number, displayed(line.text).c_str(), decided);
    return true;
  });
}

// Without --range a product-id pair is compared as a pattern like any other pair.
void print_range_note(const iop_db::t_kvp& query) {
  for (int i = 0; i < query.nbr_kvp; ++i) {
    if (strcmp(query.key[i], DB_KEY_PRODUCT_ID_RANGE) == 0) {
      printf("\nnote: pair %d is tested against range bounds only with --range\n", i + 1);
      return;
    }
  }
}

// After the explanation: the module's answer, with the line the walk found to decide it.
int print_answer(const std::optional<DbLine>& decided, uint16_t result) {
  const bool match = result == DB_RESULT_MATCH;
  if (match && decided)
    printf("\nanswer: MATCH at line %d\n", decided->number);
  else
    printf("\nanswer: %s\n", match ? "MATCH" : "NO MATCH");
  if (match == decided.has_value()) return match ? kExitMatch : kExitNoMatch;
  const std::string walked =
      decided ? "MATCH at line " + std::to_string(decided->number) : "NO MATCH";
  fflush(stdout);
  fprintf(stderr, "iop-db explain: internal error: the module answers %s, its explanation %s\n",
          match ? "MATCH" : "NO MATCH", walked.c_str());
  return kExitInternal;
}

}  // namespace

int explain_command(int argc, char** argv) {
  QueryArgs args;
  if (const std::optional<int> done =
          take_query_args("explain", explain_help(), false, argc, argv, &args))
    return *done;

  LoadedDatabase db(args.file, ModuleMessages::kDropped);
  if (!db.loaded()) return db.report_failure("explain"), kExitUsage;
  const iop_db::t_kvp query = args.record();
  uint16_t result = DB_RESULT_NO_MATCH;
  const int32_t status = db.ask(query, args.range, &result);
  db.close();
  if (status != DB_STATUS_OK) {
    fprintf(stderr, "iop-db explain: the query failed (status %d)\n", status);
    return kExitUsage;
  }

  print_query(query, args.range);
  bool any_line = false;
  const std::optional<DbLine> decided = explain_walk(db, query, args.mode(), &any_line);
  if (decided) print_unreached_lines(db, query.id, decided->number);
  if (!any_line) printf("\nno line has the query id %s\n", quoted(query.id).c_str());
  if (!args.range) print_range_note(query);
  return print_answer(decided, result);
}

}  // namespace iop_db_tool
