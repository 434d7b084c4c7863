// The query subcommand of the iop-db tool: a query answered as the module does. It takes the
// arguments after its name and returns the process exit status; its help is the text that `iop-db
// help query` prints.
#ifndef IOP_DB_TOOLS_QUERY_QUERY_COMMAND_H
#define IOP_DB_TOOLS_QUERY_QUERY_COMMAND_H

namespace iop_db_tool {

int query_command(int argc, char** argv);
const char* query_help();

}  // namespace iop_db_tool

#endif
