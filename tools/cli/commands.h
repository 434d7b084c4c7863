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
extern const char kQueryHelp[];

int explain_command(int argc, char** argv);
extern const char kExplainHelp[];

int check_command(int argc, char** argv);
extern const char kCheckHelp[];

int test_command(int argc, char** argv);
extern const char kTestHelp[];

int diff_command(int argc, char** argv);
extern const char kDiffHelp[];

}  // namespace iop_db_tool

#endif
