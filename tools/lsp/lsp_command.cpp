// iop-db lsp: the language server, for the editors that database authors work in.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/exit_status.h"
#include "lsp/lsp_command.h"
#include "lsp/lsp_server.h"

namespace iop_db_tool {

// A string literal, so the pointer stays good for the whole run and no caller frees it.
const char* lsp_help() {
  return "usage: iop-db lsp [--stdio]\n"
         "\n"
         "Runs the language server of exception databases on stdin and stdout (the Language\n"
         "Server Protocol 3.17, JSON-RPC messages with Content-Length headers), for editors:\n"
         "the findings of `iop-db check` on the text as the editor holds it, saved or not;\n"
         "quick fixes titled with the label that the proof of check --fix gives them, and\n"
         "the fix-all source.fixAll.iop-db; on hover, the module's reading of a line; the\n"
         "line that decides first as the definition of a shadowed line; the query ids as\n"
         "the outline. --stdio, which editors' clients pass, is the only transport.\n"
         "\n"
         "Exit status: 0 after shutdown and exit, 1 after an exit without shutdown or the\n"
         "end of the input, 2 usage error.\n";
}

// Arguments are judged left to right and the first that is not --stdio settles the outcome:
// "--stdio --help" prints the help, while "--bogus --help" is a usage error.
int lsp_command(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0)
      return fputs(lsp_help(), stdout), kExitClean;
    // --stdio changes nothing, so it may be absent or repeated.
    if (strcmp(argv[i], "--stdio") != 0) {
      fprintf(stderr, "iop-db lsp: unknown argument '%s'\n\n%s", argv[i], lsp_help());
      return kExitUsage;
    }
  }
  // From here stdout carries only framed messages: a stray print there would break the client's
  // reading of Content-Length. The status that run() returns becomes the command's own.
  return LspServer(STDIN_FILENO, stdout).run();
}

}  // namespace iop_db_tool
