// iop-db test: checks files of expected answers against a database, each case asked through the
// module's own operations as `iop-db query` asks it, so that an update cannot silently change an
// answer that a device relies on.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/display_text.h"
#include "base/exit_status.h"
#include "base/query_args.h"
#include "base/text_hash.h"
#include "compare/case_coverage.h"
#include "compare/case_file.h"
#include "compare/case_suggest.h"
#include "compare/coverage_report.h"
#include "compare/file_bytes.h"
#include "compare/test_command.h"
#include "database/loaded_database.h"
#include "database/scan_walk.h"
#include "iop_db.h"
#include "proof/walk_cost.h"

namespace iop_db_tool {

namespace {

const char kTestHelp[] =
    "usage: iop-db test [--format=text|tap] [--coverage[=text|json|lcov]]\n"
    "                   [--coverage-output=FILE] [--fail-under=PERCENT] [--suggest]\n"
    "                   DATABASE CASES...\n"
    "\n"
    "Checks files of expected answers against the database DATABASE: each case is asked\n"
    "through the module's own operations, exactly as `iop-db query` asks it.\n"
    "\n"
    "A cases file holds one case per line:\n"
    "  EXPECT [--range] ID KEY=VALUE [KEY=VALUE...]\n"
    "with EXPECT one of\n"
    "  match       some line of ID matches\n"
    "  match@N     the first line that matches is line N of DATABASE\n"
    "  no-match    no line matches\n"
    "--range asks the match-and-range query (a product id goes in KEY_DID_PROD_ID_RANGE=N).\n"
    "At most five pairs, each split at its first '='. Fields are separated by spaces or\n"
    "tabs; double quotes keep spaces in a field (\"NAME=Carkit 300\" or NAME=\"Carkit 300\"),\n"
    "with \\\" and \\\\ inside them for a quote and a backslash; other backslashes stay as\n"
    "written. A CR before the line end is dropped. Empty lines, lines of spaces and tabs\n"
    "only, and lines whose first character other than a space or tab is '#' are skipped.\n"
    "A case whose comparisons could take more than 1000000000 steps is not asked, and\n"
    "fails. Each comparison a walk over the lines of its id may make counts as its\n"
    "pattern's length times its string's (each length plus one) where the pattern holds\n"
    "a '*' or a byte above 0x7F, which may read as one, and as the shorter of the two\n"
    "otherwise.\n"
    "\n"
    "  --format=text   each failing case as CASES:LINE: expected ..., got ..., then a\n"
    "                  summary line with the counts (the default)\n"
    "  --format=tap    TAP version 13: the plan 1..N, then ok or not ok for each case\n"
    "  --coverage[=text|json|lcov]\n"
    "                  then which exception lines the cases exercise, on the scans' own\n"
    "                  walk: the lines that decide a case, each condition met and not met,\n"
    "                  the query ids asked; unreachable and shadowed lines are not counted\n"
    "  --coverage-output=FILE\n"
    "                  writes the coverage report to FILE instead of after the test's output\n"
    "  --fail-under=PERCENT\n"
    "                  exit 1 when fewer than PERCENT of the counted lines decide a case\n"
    "  --suggest       then, for each counted line that no case decides, a cases-file line\n"
    "                  that it decides, confirmed through the module, or a comment saying\n"
    "                  that none was found\n"
    "\n"
    "Exit status: 0 every case holds, 1 some case fails or the coverage is under PERCENT,\n"
    "2 usage error, a file that cannot be read or loaded, or a malformed case line (each\n"
    "reported as CASES:LINE: error: ...). A cases file is read only as a database is: a\n"
    "FIFO, a pipe, a device or a file over the size limit is refused.\n";

}  // namespace

const char* test_help() {
  return kTestHelp;
}

namespace {

// A parsed case, packed: a cases file of many short lines costs a few times its size, not a few
// hundred bytes a case.
struct Case {
  const char* file;
  std::string_view text;  // the line as written, in the file's bytes that Cases keeps
  int line;
  int at;  // as TestCase's
  bool match;
  bool range;
  uint8_t pairs;
  uint32_t pieces;  // in Cases' arena: the id, then each key and value, each ending in a NUL
};

struct Cases {
  std::deque<std::string> files;  // their bytes, which the cases' texts view
  std::vector<Case> list;
  std::string arena;

  void add(const char* file, const TestCase& test) {
    list.push_back({file, test.text, test.line, test.at, test.match, test.range,
                    static_cast<uint8_t>(test.keys.size()), static_cast<uint32_t>(arena.size())});
    arena.append(test.id).push_back('\0');
    for (size_t i = 0; i < test.keys.size(); ++i) {
      arena.append(test.keys[i]).push_back('\0');
      arena.append(test.values[i]).push_back('\0');
    }
  }
  const char* id(const Case& c) const { return arena.data() + c.pieces; }
  // Points into the arena, valid while no case is added; the module only reads a query's texts.
  iop_db::t_kvp record(const Case& c) const {
    iop_db::t_kvp query{};
    auto next = [piece = id(c)]() mutable {
      char* text = const_cast<char*>(piece);
      piece += strlen(piece) + 1;
      return text;
    };
    query.id = next();
    for (int i = 0; i < c.pairs; ++i) {
      query.key[i] = next();
      query.value[i] = next();
    }
    query.nbr_kvp = c.pairs;
    return query;
  }
};

int usage(const char* problem) {
  return usage_error("test", problem, kTestHelp);
}

// Reads and parses every cases file, reporting each malformed line. False when any file is
// unreadable or any line malformed: nothing is asked then.
bool read_cases(const std::vector<const char*>& files, Cases* cases) {
  bool ok = true;
  for (const char* file : files) {
    std::string why;
    std::string& bytes = cases->files.emplace_back();
    if (!read_file(file, &bytes, &why)) {
      fprintf(stderr, "iop-db test: cannot read %s: %s\n", file, why.c_str());
      ok = false;
      continue;
    }
    int number = 1;
    for (size_t start = 0; start <= bytes.size(); ++number) {
      size_t end = bytes.find('\n', start);
      if (end == bytes.npos) end = bytes.size();
      TestCase test;
      std::string problem;
      switch (parse_case_line(std::string_view(bytes).substr(start, end - start), number, &test,
                              &problem)) {
        case CaseLine::kCase:
          cases->add(file, test);
          break;
        case CaseLine::kMalformed:
          fprintf(stderr, "%s:%d: error: %s\n", file, number, problem.c_str());
          ok = false;
          break;
        case CaseLine::kSkipped:
          break;
      }
      start = end + 1;
    }
  }
  return ok;
}

std::string expected_text(const Case& c) {
  if (!c.match) return "no-match";
  return c.at == 0 ? "match" : "match@" + std::to_string(c.at);
}

// A '#' in a description starts a directive (TODO, SKIP) to a TAP reader, and '\' escapes the
// byte after it, so both are escaped with a backslash (TAP 13).
std::string tap_description(std::string_view text) {
  std::string out;
  for (const char c : displayed(text)) {
    if (c == '#' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string trimmed(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  return std::string(text.substr(begin, text.find_last_not_of(" \t") + 1 - begin));
}

// The most comparison steps (walk_cost.h) that one case may take; the help text gives it. The
// module's comparison runs a few hundred million steps a second.
constexpr int64_t kCaseSteps = int64_t{1000} * 1000 * 1000;

struct Options {
  bool tap = false;
  std::optional<CoverageFormat> coverage;
  const char* coverage_output = nullptr;
  std::optional<int64_t> fail_under;  // in ten-thousandths of a per cent
  std::string fail_under_text;
  bool suggest = false;
  std::string problem;
};

// PERCENT from 0 to 100 with at most four decimals, in ten-thousandths of a per cent.
std::optional<int64_t> parse_percent(std::string_view text) {
  int64_t whole = 0, fraction = 0;
  size_t i = 0, digits = 0, decimals = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4; ++i, ++digits)
    whole = whole * 10 + (text[i] - '0');
  if (digits == 0) return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9' && decimals < 4; ++i, ++decimals)
      fraction = fraction * 10 + (text[i] - '0');
    if (decimals == 0) return std::nullopt;
  }
  for (; decimals < 4; ++decimals) fraction *= 10;
  const int64_t value = whole * 10000 + fraction;
  if (i != text.size() || value > 1000000) return std::nullopt;
  return value;
}

// Takes one of test's options; false when `arg` is none of them. A malformed value sets `*bad`.
bool take_option(std::string_view arg, Options* options, bool* bad) {
  const auto value_of = [&](std::string_view name, std::string_view* value) {
    if (arg.substr(0, name.size()) != name) return false;
    *value = arg.substr(name.size());
    return true;
  };
  std::string_view value;
  if (arg == "--format=tap" || arg == "--format=text") {
    options->tap = arg == "--format=tap";
  } else if (arg == "--coverage" || arg == "--coverage=text") {
    options->coverage = CoverageFormat::kText;
  } else if (arg == "--coverage=json") {
    options->coverage = CoverageFormat::kJson;
  } else if (arg == "--coverage=lcov") {
    options->coverage = CoverageFormat::kLcov;
  } else if (value_of("--coverage-output=", &value)) {
    options->coverage_output = arg.data() + strlen("--coverage-output=");
    if (value.empty()) {
      *bad = true;
      options->problem = "--coverage-output needs a FILE";
    }
  } else if (value_of("--fail-under=", &value)) {
    options->fail_under = parse_percent(value);
    options->fail_under_text = std::string(value);
    if (!options->fail_under) {
      *bad = true;
      options->problem = "--fail-under takes a PERCENT from 0 to 100, not " + quoted(value);
    }
  } else if (arg == "--suggest") {
    options->suggest = true;
  } else {
    return false;
  }
  return true;
}

// The module's answer to each case, or the steps that kept a case from being asked.
struct Answers {
  std::vector<int32_t> statuses;
  std::vector<uint16_t> results;
  std::vector<int64_t> steps;  // > 0: to be bounded by the lines of its id
  // With coverage, counted by the module's scan as it answers, which also tells the offset of
  // the line that matched.
  std::optional<ScanTally> tally;
  std::vector<std::optional<uint32_t>> matched_at;
};

// Every case is asked before the lines are walked, and the store is closed in between, so that
// the module's copy of the text and its index are gone before the tool's parse is made. A case
// that a bound over any lines of the text cannot clear waits for that parse, which bounds it by
// the lines of its id; it is asked then, with the store opened again, if that clears it. False
// when the store cannot be opened again.
bool ask_cases(LoadedDatabase& db, const Cases& all, Answers* answers) {
  const std::vector<Case>& cases = all.list;
  std::vector<int32_t>& statuses = answers->statuses;
  std::vector<uint16_t>& results = answers->results;
  std::vector<int64_t>& steps = answers->steps;
  statuses.assign(cases.size(), 0);
  results.assign(cases.size(), DB_RESULT_NO_MATCH);
  steps.assign(cases.size(), 0);
  answers->matched_at.assign(cases.size(), std::nullopt);
  std::optional<ScanTally>& tally = answers->tally;
  const WalkCost any_lines = WalkCost::any_lines_of(db.text_size());
  const auto ask = [&](bool bounded) {
    for (size_t n = 0; n < cases.size(); ++n) {
      if ((steps[n] > 0) != bounded || steps[n] > kCaseSteps) continue;
      statuses[n] = db.ask(all.record(cases[n]), cases[n].range, &results[n],
                           tally ? tally->observer() : nullptr);
      if (statuses[n] != DB_STATUS_OK) return false;
      if (tally && results[n] == DB_RESULT_MATCH) answers->matched_at[n] = tally->decided();
    }
    return true;
  };
  for (size_t n = 0; n < cases.size(); ++n)
    if (any_lines.steps(all.record(cases[n]), cases[n].range) > kCaseSteps) steps[n] = 1;
  const bool asked = ask(false);
  db.close();
  bool again = false;
  std::unordered_map<std::string, WalkCost, TextHash> costs;
  for (size_t n = 0; n < cases.size(); ++n) {
    if (steps[n] == 0) continue;
    const auto [cost, fresh] = costs.try_emplace(all.id(cases[n]));
    if (fresh) cost->second.add(db, all.id(cases[n]));
    steps[n] = std::max<int64_t>(1, cost->second.steps(all.record(cases[n]), cases[n].range));
    again = again || steps[n] <= kCaseSteps;
  }
  if (asked && again) {
    if (!db.reopen("test")) return false;
    ask(true);
    db.close();
  }
  return true;
}

// What one case got and whether that is what it expects.
struct Verdict {
  std::string got;
  bool holds;
};

Verdict judge_case(const LoadedDatabase& db, const Cases& all, size_t n, const Answers& answers,
                   std::optional<CaseCoverage>& coverage) {
  const Case& c = all.list[n];
  const iop_db::t_kvp query = all.record(c);
  const uint16_t result = answers.results[n];
  const iop_db::ScanMode mode = c.range ? iop_db::ScanMode::kRange : iop_db::ScanMode::kPlain;
  std::string got = "no-match";
  int decided = 0;
  bool holds = false;
  if (answers.steps[n] > kCaseSteps) {
    got = "not asked: its comparisons could take " + std::to_string(answers.steps[n]) +
          " steps, over the bound of " + std::to_string(kCaseSteps);
    if (coverage) coverage->not_run();
  } else {
    // The module's answer does not say which line matched; its observed scan or the walk over
    // the same text does.
    std::optional<std::pair<int, std::string_view>> line;
    if (coverage) {
      if (const LineCoverage* at = coverage->run(query, answers.matched_at[n]))
        line.emplace(at->number, at->text);
    } else if (result == DB_RESULT_MATCH) {
      if (const std::optional<DbLine> at = find_deciding_line(db, query, mode))
        line.emplace(at->number, at->text);
    }
    if (result == DB_RESULT_MATCH) {
      got = "match";
      if (line) {
        decided = line->first;
        got = "match@" + std::to_string(decided) + ": " + displayed(line->second);
      }
    }
    holds = c.match ? result == DB_RESULT_MATCH && (c.at == 0 || c.at == decided)
                    : result == DB_RESULT_NO_MATCH;
  }
  return {std::move(got), holds};
}

// Prints each case's verdict as the format asks, then the summary. False, with a message, when a
// query failed.
bool report_cases(const LoadedDatabase& db, const Cases& all, const Answers& answers, bool tap,
                  std::optional<CaseCoverage>& coverage, size_t* failed_out) {
  const std::vector<Case>& cases = all.list;
  if (tap) printf("TAP version 13\n1..%zu\n", cases.size());
  size_t failed = 0;
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    if (answers.statuses[n] != DB_STATUS_OK) {
      fprintf(stderr, "%s:%d: error: the query failed (status %d)\n", c.file, c.line,
              answers.statuses[n]);
      return false;
    }
    const auto [got, holds] = judge_case(db, all, n, answers, coverage);
    if (!holds) ++failed;
    const std::string where = std::string(c.file) + ":" + std::to_string(c.line);
    const std::string verdict = "expected " + expected_text(c) + ", got " + got;
    if (tap) {
      printf("%s %zu - %s: %s\n", holds ? "ok" : "not ok", n + 1, tap_description(where).c_str(),
             tap_description(trimmed(c.text)).c_str());
      if (!holds) printf("# %s\n", verdict.c_str());
    } else if (!holds) {
      printf("%s: %s\n", where.c_str(), verdict.c_str());
    }
  }
  printf("%s%s: %zu passed, %zu failed\n", tap ? "# " : "", count_of(cases.size(), "case").c_str(),
         cases.size() - failed, failed);
  *failed_out = failed;
  return true;
}

// The coverage report, the --fail-under floor and the suggested cases, once every case is
// judged. Returns the command's status, `status` unless one of them changes it.
int finish_coverage(const Options& options, const char* database, LoadedDatabase& db,
                    CaseCoverage& coverage, int status) {
  if (options.coverage) {
    FILE* out = stdout;
    if (options.coverage_output && (out = fopen(options.coverage_output, "we")) == nullptr) {
      fprintf(stderr, "iop-db test: cannot write %s: %s\n", options.coverage_output,
              strerror(errno));
      return kExitUsage;
    }
    write_coverage(out, *options.coverage, database, coverage);
    if (out != stdout && fclose(out) != 0) {
      fprintf(stderr, "iop-db test: cannot write %s: %s\n", options.coverage_output,
              strerror(errno));
      return kExitUsage;
    }
  }
  if (options.fail_under) {
    const CoverageFigures f = coverage.figures();
    // In whole numbers, so that the floor is compared exactly.
    if (static_cast<int64_t>(f.decided) * 1000000 <
        *options.fail_under * static_cast<int64_t>(f.lines)) {
      fprintf(stderr, "iop-db test: %s of the lines decide a case, under --fail-under=%s\n",
              percent(f.decided, f.lines).c_str(), options.fail_under_text.c_str());
      status = kExitFindings;
    }
  }
  if (options.suggest) {
    fflush(stdout);
    if (!db.reopen("test")) return kExitUsage;
    printf("# cases for the lines of %s that no case decides\n", database);
    SearchBudget budget{kSuggestSteps};
    for (const LineCoverage& line : coverage.lines()) {
      if (line.state != LineState::kCounted || line.decided > 0) continue;
      const Suggestion s = suggest_case(db, line.id, line.number, &budget);
      if (!s.case_line.empty())
        printf("%s\n", s.case_line.c_str());
      else
        printf("# %s:%d: no case found%s\n", database, line.number,
               s.stopped ? " within the bound of counted work" : " among the candidates");
    }
    db.close();
  }
  return status;
}

}  // namespace

int test_command(int argc, char** argv) {
  Options options;
  std::vector<const char*> positional;
  std::string problem;
  bool bad_option = false;
  const ParseOutcome outcome = parse_options(
      argc, argv, [&](std::string_view arg) { return take_option(arg, &options, &bad_option); },
      &positional, &problem);
  if (outcome == ParseOutcome::kHelp) return fputs(kTestHelp, stdout), kExitClean;
  if (outcome == ParseOutcome::kUsage) return usage(problem.c_str());
  if (bad_option) return usage(options.problem.c_str());
  if (options.coverage_output && !options.coverage)
    return usage("--coverage-output needs --coverage");
  if (positional.size() < 2) return usage("needs DATABASE and at least one CASES file");
  const char* database = positional[0];
  const std::vector<const char*> files(positional.begin() + 1, positional.end());
  const bool tap = options.tap;

  Cases all;
  if (!read_cases(files, &all)) {
    if (tap) printf("TAP version 13\nBail out! a cases file cannot be read or is malformed\n");
    return kExitUsage;
  }
  LoadedDatabase db(database, ModuleMessages::kDropped);
  if (!db.loaded()) {
    db.report_failure("test");
    if (tap) printf("TAP version 13\nBail out! cannot load %s\n", database);
    return kExitUsage;
  }
  Answers answers;
  const bool covered = options.coverage || options.fail_under || options.suggest;
  if (covered) answers.tally.emplace();
  if (!ask_cases(db, all, &answers)) return kExitUsage;

  std::optional<CaseCoverage> coverage;
  if (covered) coverage.emplace(db, *answers.tally);
  size_t failed = 0;
  if (!report_cases(db, all, answers, tap, coverage, &failed)) return kExitUsage;
  const int status = failed == 0 ? kExitClean : kExitFindings;
  if (!coverage) return status;
  return finish_coverage(options, database, db, *coverage, status);
}

}  // namespace iop_db_tool
