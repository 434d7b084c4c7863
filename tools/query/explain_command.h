// The explain subcommand of the iop-db tool: a query answered line by line. It takes the arguments
// after its name and returns the process exit status; its help is the text that `iop-db help
// explain` prints.
#ifndef IOP_DB_TOOLS_QUERY_EXPLAIN_COMMAND_H
#define IOP_DB_TOOLS_QUERY_EXPLAIN_COMMAND_H

namespace iop_db_tool {

int explain_command(int argc, char** argv);
const char* explain_help();

}  // namespace iop_db_tool

#endif
