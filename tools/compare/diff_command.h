// The diff subcommand of the iop-db tool: whether an update of a database changes an answer. It
// takes the arguments after its name and returns the process exit status; its help is the text that
// `iop-db help diff` prints.
#ifndef IOP_DB_TOOLS_COMPARE_DIFF_COMMAND_H
#define IOP_DB_TOOLS_COMPARE_DIFF_COMMAND_H

namespace iop_db_tool {

int diff_command(int argc, char** argv);
const char* diff_help();

}  // namespace iop_db_tool

#endif
