// The check subcommand of the iop-db tool: the linter and its fixes. It takes the arguments after
// its name and returns the process exit status; its help is the text that `iop-db help check`
// prints.
#ifndef IOP_DB_TOOLS_CHECK_CHECK_COMMAND_H
#define IOP_DB_TOOLS_CHECK_CHECK_COMMAND_H

namespace iop_db_tool {

int check_command(int argc, char** argv);
const char* check_help();

}  // namespace iop_db_tool

#endif
