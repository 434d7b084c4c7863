// The lsp subcommand of the iop-db tool: the language server. It takes the arguments after its name
// and returns the process exit status; its help is the text that `iop-db help lsp` prints.
#ifndef IOP_DB_TOOLS_LSP_LSP_COMMAND_H
#define IOP_DB_TOOLS_LSP_LSP_COMMAND_H

namespace iop_db_tool {

int lsp_command(int argc, char** argv);
const char* lsp_help();

}  // namespace iop_db_tool

#endif
