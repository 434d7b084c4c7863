// The test subcommand of the iop-db tool: files of expected answers against a database. It takes
// the arguments after its name and returns the process exit status; its help is the text that
// `iop-db help test` prints.
#ifndef IOP_DB_TOOLS_COMPARE_TEST_COMMAND_H
#define IOP_DB_TOOLS_COMPARE_TEST_COMMAND_H

namespace iop_db_tool {

int test_command(int argc, char** argv);
const char* test_help();

}  // namespace iop_db_tool

#endif
