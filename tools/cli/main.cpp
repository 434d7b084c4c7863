// iop-db: command-line tools for exception databases, built on the module's own code.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/exit_status.h"
#include "check/check_command.h"
#include "compare/diff_command.h"
#include "compare/test_command.h"
#include "lsp/lsp_command.h"
#include "query/explain_command.h"
#include "query/query_command.h"

namespace {

// Runs the subcommand that the first argument names. kCommands ties each name to its functions and
// summary; find looks names up in it and print_overview lists it, so one new row makes a command
// run, listed and helped. dispatch answers requests for help before it looks for a command, and
// main passes its status on once stdout is flushed.
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* (*help)();
  const char* summary;
};

const Command kCommands[] = {
    {"check", iop_db_tool::check_command, iop_db_tool::check_help,
     "report what the module would reject, cut short or misread in database files"},
    {"query", iop_db_tool::query_command, iop_db_tool::query_help,
     "answer a query against a database file as the module does"},
    {"explain", iop_db_tool::explain_command, iop_db_tool::explain_help,
     "answer a query and tell, line by line, why each line did or did not match"},
    {"test", iop_db_tool::test_command, iop_db_tool::test_help,
     "check files of expected answers against a database"},
    {"diff", iop_db_tool::diff_command, iop_db_tool::diff_help,
     "tell whether an update of a database changes any answer, and where"},
    {"lsp", iop_db_tool::lsp_command, iop_db_tool::lsp_help,
     "serve an editor: findings, proven fixes and the module's reading as you type"},
};

void print_overview(FILE* out) {
  fputs(
      "usage: iop-db COMMAND [ARGS...]\n\nTools for exception databases, built on the module's own "
      "parser and scans.\n\ncommands:\n",
      out);
  // Names are padded to eight columns, and the "help" line below is spaced by hand to match: a
  // longer name would push its summary out of line.
  for (const Command& c : kCommands) fprintf(out, "  %-8s %s\n", c.name, c.summary);
  fputs(
      "  help     show the help of a command: iop-db help COMMAND\n"
      "\n"
      "Options may stand before or after the operands; \"--\" ends them, so that an operand\n"
      "that starts with '-' (a query id, a KEY=VALUE) is taken as one:\n"
      "  iop-db query -- FILE -ID -KEY=1\n"
      "iop-db --help, iop-db -h, iop-db help COMMAND and iop-db COMMAND --help (or -h) print\n"
      "help and exit with 0; iop-db without a command prints this text on stderr and exits\n"
      "with 2.\n",
      out);
}

// Null for an unknown name, and for "help" too, which has no row in the table: dispatch must
// handle it before it calls this.
const Command* find(const char* name) {
  for (const Command& c : kCommands)
    if (strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

const char kHelpHelp[] =
    "usage: iop-db help [COMMAND]\n"
    "\n"
    "Shows the help of COMMAND, or without one the list of commands.\n";

int dispatch(int argc, char** argv) {
  // argv[1] may be read as a name only past this test, as argv[2] only where argc is at least 3.
  if (argc < 2) {
    print_overview(stderr);
    return iop_db_tool::kExitUsage;
  }
  const char* name = argv[1];
  if (strcmp(name, "--help") == 0 || strcmp(name, "-h") == 0) {
    print_overview(stdout);
    return 0;
  }
  if (strcmp(name, "help") == 0) {
    if (argc < 3) {
      print_overview(stdout);
      return 0;
    }
    if (strcmp(argv[2], "help") == 0) return fputs(kHelpHelp, stdout), 0;
    const Command* c = find(argv[2]);
    if (c == nullptr) {
      fprintf(stderr, "iop-db: no command '%s'\n", argv[2]);
      return iop_db_tool::kExitUsage;
    }
    fputs(c->help(), stdout);
    return 0;
  }
  const Command* c = find(name);
  if (c == nullptr) {
    fprintf(stderr, "iop-db: no command '%s'\n\n", name);
    print_overview(stderr);
    return iop_db_tool::kExitUsage;
  }
  // The command sees only what follows its name: for "iop-db check --strict FILE", argc 4 becomes
  // 2 and argv[0] is "--strict".
  return c->run(argc - 2, argv + 2);
}

}  // namespace

// An output that cannot be written (a full disk, a closed pipe) fails the run, so that a job
// never passes on a report it lost.
int main(int argc, char** argv) {
  const int status = dispatch(argc, argv);
  // stdout may be buffered, so a failed write can first show at this flush; ferror also catches
  // one that failed earlier. Either replaces the command's own status, even 0, by 2.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "iop-db: cannot write the output: %s\n", strerror(errno));
    return iop_db_tool::kExitUsage;
  }
  return status;
}
