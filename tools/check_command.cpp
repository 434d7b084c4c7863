// iop-db check: the linter for database authors. Reports what the module would reject, cut short
// or read otherwise than meant, as a compiler reports, or as JSON for pipelines.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "database_lint.h"
#include "display_text.h"

namespace iop_db_tool {

// Checks the files named on the command line and reports what the linter finds in them.
// check_command parses the options, reads each file whole with read_file, hands the bytes to
// lint_database and passes each finding to print_text or print_json, counting errors and warnings
// as it goes. Those counts then drive the commas of the JSON array, the summary and the exit
// status. A file that cannot be read is told on stderr and skipped, so the ones after it are still
// checked.
const char kCheckHelp[] =
    "usage: iop-db check [--strict] [--format=text|json] FILE...\n"
    "\n"
    "Checks exception databases as the module reads them and reports each finding as\n"
    "FILE:LINE:COLUMN: error|warning: message [rule], with the line and a caret under the\n"
    "token (columns count bytes from 1). Colour is used only on a terminal.\n"
    "\n"
    "  --strict        exit with status 1 on warnings too\n"
    "  --format=json   print a JSON array, one object per finding, with the members file,\n"
    "                  line, column, severity, rule and message; the summary goes to stderr\n"
    "\n"
    "Errors: the module rejects or cuts short something.\n"
    "  invalid-condition    a condition without exactly one '=': the whole line is dropped\n"
    "  too-many-conditions  more than five conditions: the rest of the line is ignored\n"
    "  spaces-only          a line of only spaces\n"
    "  nul-byte             a NUL byte: the text ends there\n"
    "Warnings: the module accepts it, but it is almost certainly not what was meant.\n"
    "  short-token          a token under 3 bytes silently ends the conditions\n"
    "  cr-in-id             a CR in a query id (CRLF files): the line never matches\n"
    "  quoted-id            quotes in a query id are kept\n"
    "  empty-key            a key that is empty, or made only of quotes\n"
    "  empty-value          a value that is empty, or made only of quotes\n"
    "  quote-split          quotes that cut a key or value short, as in NAME=Car\"Kit\"\n"
    "  quoted-space         a space inside quotes, which still ends the token\n"
    "  tab                  a tab, which is part of a token, not a separator\n"
    "  indented-comment     '#', '-' or '/' after leading spaces: not a comment\n"
    "  invalid-utf8         text that is not valid UTF-8\n"
    "  shadowed-line        a line that an earlier line with its id always decides first\n"
    "  range-key-spelling   a key that the range rule takes for KEY_START_PROD_ID or\n"
    "                       KEY_END_PROD_ID although it is written otherwise\n"
    "  range-number         a range bound that is not a decimal number\n"
    "  empty-range          a lower bound above the upper bound\n"
    "\n"
    "Exit status: 0 clean, 1 any error (with --strict: any finding), 2 usage error or a\n"
    "file that cannot be read.\n";

namespace {

// Empty strings by default, so print_text writes the style fields without a test and plain output
// gets no escape sequences from them.
struct Style {
  const char* bold = "";
  const char* error = "";
  const char* warning = "";
  const char* caret = "";
  const char* reset = "";
};

Style terminal_style() {
  Style s;
  s.bold = "\033[1m";
  s.error = "\033[1;31m";
  s.warning = "\033[1;35m";
  s.caret = "\033[1;32m";
  s.reset = "\033[0m";
  return s;
}

const char* severity_name(Severity s) {
  return s == Severity::kError ? "error" : "warning";
}

void print_text(const char* file, const Finding& f, const Style& style) {
  printf("%s%s:%d:%zu:%s %s%s:%s %s [%s]\n", style.bold, file, f.line, f.column, style.reset,
         f.severity == Severity::kError ? style.error : style.warning, severity_name(f.severity),
         style.reset, f.message.c_str(), f.rule);
  printf("%s\n", displayed(f.source).c_str());
  // The caret goes under the column; a mark past the end of the line stands just after it.
  const size_t at = std::min(f.column - 1, f.source.size());
  // The mark is as wide as the token is displayed, not as many bytes as it holds. With column 5
  // and length 3, where each byte takes one column, at is 4 and under is 3: four spaces, '^', then
  // "~~". A width of 0 or 1 gives the caret alone; without the test below, 0 - 1 would wrap to a
  // huge count.
  const size_t under = display_width(f.source.substr(at, f.length));
  printf("%*s%s^%s%s\n", static_cast<int>(display_width(f.source.substr(0, at))), "", style.caret,
         std::string(under > 1 ? under - 1 : 0, '~').c_str(), style.reset);
}

// Returns the text with its surrounding quotes, so the format in print_json has none around these
// fields.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // char may be signed: without the cast a byte such as 0xC3 would be negative, fall below 0x20
    // and be escaped as a control character.
    const unsigned char b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", b);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The comma goes before an object, not after it, since the caller cannot tell which finding is the
// last. The rule goes in unescaped, so a rule name must hold no quote or backslash.
void print_json(const char* file, const Finding& f, bool first) {
  printf(
      "%s\n  {\"file\": %s, \"line\": %d, \"column\": %zu, \"severity\": \"%s\", "
      "\"rule\": \"%s\", \"message\": %s}",
      first ? "" : ",", json_string(file).c_str(), f.line, f.column, severity_name(f.severity),
      f.rule, json_string(f.message).c_str());
}

// Appends to `bytes`, so the caller passes an empty string. On false, errno says why, and `bytes`
// may hold what was read before the error.
bool read_file(const char* path, std::string* bytes) {
  FILE* in = fopen(path, "rbe");
  if (in == nullptr) return false;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) bytes->append(buffer, n);
  const bool ok = !ferror(in);
  // fclose may change errno, which check_command gives to strerror, so the value is kept across
  // the call.
  const int error = errno;
  fclose(in);
  errno = error;
  return ok;
}

int usage(const char* problem) {
  fprintf(stderr, "iop-db check: %s\n\n%s", problem, kCheckHelp);
  return kExitUsage;
}

}  // namespace

int check_command(int argc, char** argv) {
  bool strict = false;
  bool json = false;
  std::vector<const char*> files;
  // Cleared by the first "--", after which each argument is a file, even "--strict". A lone "-" is
  // taken as a file name too, as it has nothing after the dash.
  bool options = true;
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (options && strcmp(arg, "--") == 0)
      options = false;
    else if (options && strcmp(arg, "--strict") == 0)
      strict = true;
    else if (options && strcmp(arg, "--format=json") == 0)
      json = true;
    else if (options && strcmp(arg, "--format=text") == 0)
      json = false;
    else if (options && (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0))
      return fputs(kCheckHelp, stdout), kExitClean;
    else if (options && arg[0] == '-' && arg[1] != '\0')
      return usage((std::string("unknown option ") + arg).c_str());
    else
      files.push_back(arg);
  }
  if (files.empty()) return usage("needs at least one FILE");

  const Style style = !json && isatty(STDOUT_FILENO) ? terminal_style() : Style();
  size_t errors = 0, warnings = 0, checked = 0;
  bool unreadable = false;
  if (json) printf("[");
  for (const char* file : files) {
    std::string bytes;
    if (!read_file(file, &bytes)) {
      fprintf(stderr, "iop-db check: cannot read %s: %s\n", file, strerror(errno));
      unreadable = true;
      continue;
    }
    ++checked;
    for (const Finding& f : lint_database(bytes)) {
      if (json)
        print_json(file, f, errors + warnings == 0);
      else
        print_text(file, f, style);
      // Counted after printing: print_json takes a sum of 0 as the sign of the first finding. The
      // sum runs across files, so the first finding of a second file still gets its comma.
      ++(f.severity == Severity::kError ? errors : warnings);
    }
  }
  // Without findings the output is "[]" on one line; otherwise the bracket goes on a line of its
  // own after the last object.
  if (json) printf("%s]\n", errors + warnings == 0 ? "" : "\n");
  // With JSON the summary goes to stderr, so that stdout holds the array and nothing else.
  fprintf(json ? stderr : stdout, "%s, %s in %s\n", count_of(errors, "error").c_str(),
          count_of(warnings, "warning").c_str(), count_of(checked, "file").c_str());

  // An unreadable file outweighs the findings: the status is 2 even where other files had errors.
  // Otherwise one warning and no error gives 1 with --strict and 0 without.
  if (unreadable) return kExitUsage;
  return errors > 0 || (strict && warnings > 0) ? kExitFindings : kExitClean;
}

}  // namespace iop_db_tool
