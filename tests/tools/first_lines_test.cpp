// The shadowed-line rule held against the module: seeded databases of a few ids whose lines
// repeat earlier lines' conditions in other cases, orders and numbers, among lines without
// conditions, wildcards and range bounds. check's shadowed-line findings and coverage's shadowed
// and unreachable lines must name the same lines with the same deciders, and none of those lines
// may decide any query of a pool built from every line, asked of the module's scan, plain and
// match-and-range.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "check/database_lint.h"
#include "check/scratch_file.h"
#include "compare/case_coverage.h"
#include "database/loaded_database.h"
#include "iop_db.h"

namespace {

using iop_db_tool::LoadedDatabase;

struct Random {
  uint64_t state;
  uint64_t next() {  // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

using Pair = std::pair<std::string, std::string>;
struct GeneratedLine {
  std::string id;
  std::vector<Pair> conditions;
};

const char* const kIds[] = {"Q", "R", "S", "T"};
const char* const kKeys[] = {
    "NAME", "name", "ADDR", "KEY_START_PROD_ID", "key_start_prod_id", "KEY_END_PROD_ID"};
const char* const kValues[] = {"Kit",
                               "kit",
                               "K*",
                               "k_t",
                               "5",
                               "05",
                               "\xC3\x84"
                               "b",
                               "\xC3\xA4"
                               "B",
                               "*",
                               "9"};

// Flips the case of some ASCII letters: a line that only the folding makes alike.
std::string recased(const std::string& text, Random* random) {
  std::string out = text;
  for (char& c : out)
    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && random->below(3) == 0) c ^= 0x20;
  return out;
}

std::vector<GeneratedLine> generate(uint64_t seed) {
  Random random{seed};
  std::vector<GeneratedLine> lines;
  const size_t count = 4 + random.below(20);
  for (size_t n = 0; n < count; ++n) {
    GeneratedLine line{kIds[random.below(4)], {}};
    if (!lines.empty() && random.below(3) == 0) {
      // An earlier line again, its conditions in another order and case, sometimes one more.
      line = lines[random.below(lines.size())];
      for (size_t i = line.conditions.size(); i > 1; --i)
        std::swap(line.conditions[i - 1], line.conditions[random.below(i)]);
      for (Pair& c : line.conditions) c = {recased(c.first, &random), recased(c.second, &random)};
      if (random.below(4) == 0)
        line.conditions.push_back(line.conditions.empty() ? Pair{"NAME", "Kit"}
                                                          : line.conditions.front());
    } else {
      const size_t conditions = random.below(25) == 0 ? 0 : 1 + random.below(3);
      for (size_t i = 0; i < conditions; ++i)
        line.conditions.push_back({kKeys[random.below(6)], kValues[random.below(10)]});
    }
    lines.push_back(line);
  }
  return lines;
}

std::string text_of(const std::vector<GeneratedLine>& lines) {
  std::string text;
  for (const GeneratedLine& line : lines) {
    text += line.id;
    for (const Pair& c : line.conditions) text += " " + c.first + "=" + c.second;
    text += "\n";
  }
  return text;
}

struct Query {
  std::string id;
  std::vector<Pair> pairs;
  bool range;
};

// A value that the pattern `value` fits, or nearly: its wildcards stood for by letters.
std::string literal(const std::string& value, Random* random) {
  std::string out;
  for (const char c : value) {
    if (c == '*')
      out += random->below(2) == 0 ? "" : "zz";
    else
      out += c == '_' ? 'i' : c;
  }
  return out;
}

// Queries that meet each line as its conditions read, through "*" values and in other cases,
// plain and with a product id for the range rule.
std::vector<Query> query_pool(const std::vector<GeneratedLine>& lines, uint64_t seed) {
  Random random{seed ^ 0x5EED};
  std::vector<Query> pool;
  for (const GeneratedLine& line : lines) {
    // Its conditions' values as they read, as "*", and as they read but one left out.
    for (int variant = 0; variant < 6; ++variant) {
      Query q{line.id, {}, variant >= 3};
      const size_t left_out =
          variant % 3 == 2 ? random.below(line.conditions.size() + 1) : SIZE_MAX;
      for (size_t i = 0; i < line.conditions.size(); ++i) {
        const Pair& c = line.conditions[i];
        if (q.pairs.size() == MAX_KVP - (q.range ? 1 : 0)) break;
        if (i == left_out) continue;
        const std::string value = variant % 3 == 1 ? "*" : literal(c.second, &random);
        q.pairs.push_back({recased(c.first, &random), recased(value, &random)});
      }
      if (q.range) q.pairs.push_back({DB_KEY_PRODUCT_ID_RANGE, std::to_string(random.below(12))});
      if (q.pairs.empty()) q.pairs.push_back({"NAME", "Kit"});
      pool.push_back(std::move(q));
    }
  }
  return pool;
}

// The last line that the scan counted: on a match, the line that decided it.
struct LastCounted {
  uint32_t offset = UINT32_MAX;
  static void counted(void* context, uint32_t offset, int) {
    static_cast<LastCounted*>(context)->offset = offset;
  }
};

struct Totals {
  size_t shadowed = 0, queries = 0, matches = 0;
};

// Why the rule does not hold of the database of `lines`, or an empty text.
std::string broken(const std::vector<GeneratedLine>& lines, uint64_t seed, Totals* totals) {
  const std::string text = text_of(lines);
  iop_db_tool::ScratchFile file;
  std::string problem;
  if (!file.create(text, &problem)) return problem;
  std::set<std::pair<int, int>> by_check;  // (line, decided by)
  const int fd = open(file.path(), O_RDONLY | O_CLOEXEC);
  const bool linted = iop_db_tool::lint_database(
      fd, static_cast<int64_t>(text.size()),
      [&by_check](const iop_db_tool::Finding& f) {
        if (strcmp(f.rule->id, "shadowed-line") == 0) by_check.emplace(f.line, f.decided_by);
      },
      &problem);
  close(fd);
  if (!linted) return "check could not read the database: " + problem;
  LoadedDatabase db(file.path(), iop_db_tool::ModuleMessages::kDropped);
  if (!db.loaded()) return "the module does not load the database";
  iop_db_tool::ScanTally tally;
  const iop_db_tool::CaseCoverage coverage(db, tally);
  std::set<std::pair<int, int>> by_coverage;
  std::map<uint32_t, int> shadowed_at;  // by offset in the text
  for (const iop_db_tool::LineCoverage& line : coverage.lines()) {
    if (line.state == iop_db_tool::LineState::kCounted) continue;
    by_coverage.emplace(line.number, line.by);
    shadowed_at.emplace(static_cast<uint32_t>(line.text.data() - db.text().data()), line.number);
  }
  if (by_check != by_coverage)
    return "check and coverage call different lines shadowed in\n" + text;
  totals->shadowed += by_check.size();
  LastCounted last;
  const iop_db::ScanObserver observer{nullptr, &LastCounted::counted, &last};
  for (const Query& q : query_pool(lines, seed)) {
    iop_db::t_kvp query = {};
    query.id = const_cast<char*>(q.id.c_str());
    for (const Pair& p : q.pairs) {
      query.key[query.nbr_kvp] = const_cast<char*>(p.first.c_str());
      query.value[query.nbr_kvp++] = const_cast<char*>(p.second.c_str());
    }
    uint16_t result = DB_RESULT_NO_MATCH;
    last.offset = UINT32_MAX;
    if (db.ask(query, q.range, &result, &observer) != DB_STATUS_OK)
      return "the module does not answer";
    ++totals->queries;
    if (result != DB_RESULT_MATCH) continue;
    ++totals->matches;
    const auto decided = shadowed_at.find(last.offset);
    if (decided == shadowed_at.end()) continue;
    std::string why = "line " + std::to_string(decided->second) +
                      ", called shadowed, decides the " + (q.range ? "match-and-range " : "") +
                      "query " + q.id;
    for (const Pair& p : q.pairs) why += " " + p.first + "=" + p.second;
    return why + " of\n" + text;
  }
  return "";
}

TEST(ShadowedLineRule, CheckAndCoverageAgreeAndNoShadowedLineDecides) {
  Totals totals;
  for (uint64_t seed = 1; seed <= 3000; ++seed)
    ASSERT_EQ(broken(generate(seed), seed, &totals), "") << "seed " << seed;
  // The pool reaches both sides of the rule.
  EXPECT_GT(totals.shadowed, 0u);
  EXPECT_GT(totals.matches, 0u);
  EXPECT_LT(totals.matches, totals.queries);
  printf("%zu lines called shadowed, %zu queries asked, %zu matched\n", totals.shadowed,
         totals.queries, totals.matches);
}

}  // namespace
