// The subcommands of the iop-db tool. Each takes the arguments after its name and returns the
// process exit status.
#ifndef IOP_DB_TOOLS_CLI_COMMANDS_H
#define IOP_DB_TOOLS_CLI_COMMANDS_H

namespace iop_db_tool {

// Exit statuses shared by the subcommands.
constexpr int kExitMatch = 0;
constexpr int kExitNoMatch = 1;
constexpr int kExitClean = 0;
constexpr int kExitFindings = 1;
constexpr int kExitUsage = 2;

int query_command(int argc, char** argv);
const char* query_help();

int explain_command(int argc, char** argv);
const char* explain_help();

int check_command(int argc, char** argv);
const char* check_help();

int test_command(int argc, char** argv);
const char* test_help();

int diff_command(int argc, char** argv);
const char* diff_help();

int lsp_command(int argc, char** argv);
const char* lsp_help();

}  // namespace iop_db_tool

#endif
