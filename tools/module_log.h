// Shows the module's log messages on a terminal: liblog hands every formatted message to the
// logger installed here instead of the platform's log.
#ifndef IOP_DB_TOOLS_MODULE_LOG_H
#define IOP_DB_TOOLS_MODULE_LOG_H

#include <cstdio>

namespace iop_db_tool {

// Writes each message as "<priority letter> <tag>: <text>" to `out`; debug messages included.
void show_module_log(FILE* out);

}  // namespace iop_db_tool

#endif
