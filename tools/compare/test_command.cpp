// iop-db test: checks files of expected answers against a database, each case asked through the
// module's own operations as `iop-db query` asks it, so that an update cannot silently change an
// answer that a device relies on.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/display_text.h"
#include "cli/query_args.h"
#include "compare/case_file.h"
#include "compare/file_bytes.h"
#include "database/loaded_database.h"
#include "database/scan_walk.h"
#include "iop_db.h"

namespace iop_db_tool {

namespace {

const char kTestHelp[] =
    "usage: iop-db test [--format=text|tap] DATABASE CASES...\n"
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
    "written. Empty lines and lines starting with '#' are skipped.\n"
    "\n"
    "  --format=text   each failing case as CASES:LINE: expected ..., got ..., then a\n"
    "                  summary line with the counts (the default)\n"
    "  --format=tap    TAP version 13: the plan 1..N, then ok or not ok for each case\n"
    "\n"
    "Exit status: 0 every case holds, 1 some case fails, 2 usage error, a file that cannot\n"
    "be read or loaded, or a malformed case line (each reported as CASES:LINE: error: ...).\n"
    "A cases file is read only as a database is: a FIFO, a pipe, a device or a file over\n"
    "the size limit is refused.\n";

}  // namespace

const char* test_help() {
  return kTestHelp;
}

namespace {

struct Case {
  const char* file;
  TestCase test;
};

int usage(const char* problem) {
  fprintf(stderr, "iop-db test: %s\n\n%s", problem, kTestHelp);
  return kExitUsage;
}

// Reads and parses every cases file, reporting each malformed line. False when any file is
// unreadable or any line malformed: nothing is asked then.
bool read_cases(const std::vector<const char*>& files, std::vector<Case>* cases) {
  bool ok = true;
  for (const char* file : files) {
    std::string bytes, why;
    if (!read_file(file, &bytes, &why)) {
      fprintf(stderr, "iop-db test: cannot read %s: %s\n", file, why.c_str());
      ok = false;
      continue;
    }
    int number = 1;
    for (size_t start = 0; start <= bytes.size(); ++number) {
      size_t end = bytes.find('\n', start);
      if (end == bytes.npos) end = bytes.size();
      Case c{file, {}};
      std::string problem;
      switch (parse_case_line(std::string_view(bytes).substr(start, end - start), number, &c.test,
                              &problem)) {
        case CaseLine::kCase:
          cases->push_back(std::move(c));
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

std::string expected_text(const TestCase& c) {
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

}  // namespace

int test_command(int argc, char** argv) {
  bool tap = false;
  std::vector<const char*> positional;
  std::string problem;
  const ParseOutcome outcome = parse_options(
      argc, argv,
      [&](std::string_view arg) {
        if (arg == "--format=tap")
          tap = true;
        else if (arg == "--format=text")
          tap = false;
        else
          return false;
        return true;
      },
      &positional, &problem);
  if (outcome == ParseOutcome::kHelp) return fputs(kTestHelp, stdout), kExitClean;
  if (outcome == ParseOutcome::kUsage) return usage(problem.c_str());
  if (positional.size() < 2) return usage("needs DATABASE and at least one CASES file");
  const char* database = positional[0];
  const std::vector<const char*> files(positional.begin() + 1, positional.end());

  std::vector<Case> cases;
  if (!read_cases(files, &cases)) {
    if (tap) printf("TAP version 13\nBail out! a cases file cannot be read or is malformed\n");
    return kExitUsage;
  }
  LoadedDatabase db(database, ModuleMessages::kDropped);
  if (!db.loaded()) {
    db.report_failure("test");
    if (tap) printf("TAP version 13\nBail out! cannot load %s\n", database);
    return kExitUsage;
  }
  // Every case is asked before the lines are walked, and the store is closed in between, so that
  // the module's copy of the text and its index are gone before the tool's parse is made.
  std::vector<int32_t> statuses(cases.size());
  std::vector<uint16_t> results(cases.size(), DB_RESULT_NO_MATCH);
  for (size_t n = 0; n < cases.size(); ++n) {
    statuses[n] = db.ask(cases[n].test.record(), cases[n].test.range, &results[n]);
    if (statuses[n] != DB_STATUS_OK) break;
  }
  db.close();

  if (tap) printf("TAP version 13\n1..%zu\n", cases.size());
  size_t failed = 0;
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    const iop_db::t_kvp query = c.test.record();
    const uint16_t result = results[n];
    if (statuses[n] != DB_STATUS_OK) {
      fprintf(stderr, "%s:%d: error: the query failed (status %d)\n", c.file, c.test.line,
              statuses[n]);
      return kExitUsage;
    }
    std::string got = "no-match";
    int decided = 0;
    if (result == DB_RESULT_MATCH) {
      got = "match";
      // The module does not say which line matched; the walk over the same text does.
      const std::optional<DbLine> line =
          walk_scan(db, query, c.test.range ? iop_db::ScanMode::kRange : iop_db::ScanMode::kPlain);
      if (line) {
        decided = line->number;
        got = "match@" + std::to_string(decided) + ": " + displayed(line->text);
      }
    }
    const bool holds = c.test.match
                           ? result == DB_RESULT_MATCH && (c.test.at == 0 || c.test.at == decided)
                           : result == DB_RESULT_NO_MATCH;
    if (!holds) ++failed;
    const std::string where = std::string(c.file) + ":" + std::to_string(c.test.line);
    const std::string verdict = "expected " + expected_text(c.test) + ", got " + got;
    if (tap) {
      printf("%s %zu - %s: %s\n", holds ? "ok" : "not ok", n + 1, tap_description(where).c_str(),
             tap_description(trimmed(c.test.text)).c_str());
      if (!holds) printf("# %s\n", verdict.c_str());
    } else if (!holds) {
      printf("%s: %s\n", where.c_str(), verdict.c_str());
    }
  }
  printf("%s%s: %zu passed, %zu failed\n", tap ? "# " : "", count_of(cases.size(), "case").c_str(),
         cases.size() - failed, failed);
  return failed == 0 ? kExitClean : kExitFindings;
}

}  // namespace iop_db_tool
