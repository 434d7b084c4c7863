// What the help of query and of explain both say: of the files that the module refuses, and of
// the exit status.
#ifndef IOP_DB_TOOLS_QUERY_QUERY_HELP_H
#define IOP_DB_TOOLS_QUERY_QUERY_HELP_H

#include <string>

namespace iop_db_tool {

// The help of query or explain: `about` (its usage and what it does), then what both say of the
// files that the module refuses and of the exit status.
std::string query_help_text(const char* about);

}  // namespace iop_db_tool

#endif
