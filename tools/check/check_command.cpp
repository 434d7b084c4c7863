// iop-db check: the linter for database authors. Reports what the module would reject, cut short
// or read otherwise than meant, as a compiler reports, as JSON for pipelines or as SARIF for code
// review.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check/database_lint.h"
#include "check/finding_output.h"
#include "cli/commands.h"
#include "cli/display_text.h"
#include "cli/query_args.h"
#include "database/loaded_database.h"

namespace iop_db_tool {

namespace {

const char kUsage[] =
    "usage: iop-db check [--strict] [--format=text|json|sarif] FILE...\n"
    "\n"
    "Checks exception databases as the module reads them and reports each finding as\n"
    "FILE:LINE:COLUMN: error|warning: message [rule], with the line and a caret under the\n"
    "token (lines and columns count from 1, columns in characters). Findings are written\n"
    "as they are found. Colour is used only on a terminal.\n"
    "\n"
    "  --strict         exit with status 1 on warnings too\n"
    "  --format=json    print a JSON array, one object per finding, with the members file,\n"
    "                   line, column, severity, rule and message; the summary goes to stderr\n"
    "  --format=sarif   print a SARIF 2.1.0 log for code-review systems; the summary goes\n"
    "                   to stderr\n"
    "\n";
const char kErrors[] =
    "Errors: text that the module rejects or drops (the file, a line, or part of one).\n";
const char kWarnings[] =
    "Warnings: text that the module reads in full, but otherwise than it looks, or\n"
    "that a cut download or a debugging leftover leaves behind.\n";
const char kExitStatus[] =
    "\n"
    "Exit status: 0 clean, 1 any error (with --strict: any finding), 2 usage error, a\n"
    "file that cannot be read or is no regular file, or output that cannot be written.\n";

}  // namespace

// The rules come from the linter's own table, errors first, each under its severity.
const char* check_help() {
  static const std::string help = [] {
    std::string text = kUsage;
    for (const Severity severity : {Severity::kError, Severity::kWarning}) {
      text += severity == Severity::kError ? kErrors : kWarnings;
      for (const Rule& rule : lint_rules()) {
        if (rule.severity != severity) continue;
        char line[160];
        snprintf(line, sizeof line, "  %-20s %s\n", rule.id, rule.summary);
        text += line;
      }
    }
    return text + kExitStatus;
  }();
  return help.c_str();
}

namespace {

int usage(const char* problem) {
  fprintf(stderr, "iop-db check: %s\n\n%s", problem, check_help());
  return kExitUsage;
}

}  // namespace

int check_command(int argc, char** argv) {
  bool strict = false;
  Format format = Format::kText;
  std::vector<const char*> files;
  std::string problem;
  const ParseOutcome outcome = parse_options(
      argc, argv,
      [&](std::string_view arg) {
        if (arg == "--strict")
          strict = true;
        else if (arg == "--format=text")
          format = Format::kText;
        else if (arg == "--format=json")
          format = Format::kJson;
        else if (arg == "--format=sarif")
          format = Format::kSarif;
        else
          return false;
        return true;
      },
      &files, &problem);
  if (outcome == ParseOutcome::kHelp) return fputs(check_help(), stdout), kExitClean;
  if (outcome == ParseOutcome::kUsage) return usage(problem.c_str());
  if (files.empty()) return usage("needs at least one FILE");

  FindingOutput output(stdout, format, isatty(STDOUT_FILENO));
  size_t errors = 0, warnings = 0, checked = 0;
  bool unreadable = false;
  output.begin();
  for (const char* file : files) {
    int fd;
    int64_t size;
    std::string reason;
    const FileCheck opened = open_database(file, &fd, &size, &reason);
    std::string why;  // the file could not be read, or not whole
    if (opened == FileCheck::kCannotOpen) why = strerror(errno);
    if (opened == FileCheck::kNotRegular) why = reason + ": the module loads only regular files";
    const FindingSink sink = [&](const Finding& f) {
      output.write(file, f);
      ++(f.severity() == Severity::kError ? errors : warnings);
    };
    if (opened == FileCheck::kTooLarge) lint_too_large(reason, sink);
    if (opened == FileCheck::kRegular) why = lint_database(fd, size, sink);
    if (opened == FileCheck::kRegular || opened == FileCheck::kTooLarge) {
      close(fd);
      if (why.empty()) ++checked;
    }
    if (!why.empty()) {
      // Findings already written stay; the reader learns where the file stopped.
      fflush(stdout);
      fprintf(stderr, "iop-db check: cannot read %s: %s\n", file, why.c_str());
      output.unreadable(file, why);
      unreadable = true;
    }
  }
  output.end();
  if (format == Format::kText) fflush(stdout);
  fprintf(format == Format::kText ? stdout : stderr, "%s, %s in %s\n",
          count_of(errors, "error").c_str(), count_of(warnings, "warning").c_str(),
          count_of(checked, "file").c_str());

  if (unreadable) return kExitUsage;
  return errors > 0 || (strict && warnings > 0) ? kExitFindings : kExitClean;
}

}  // namespace iop_db_tool
