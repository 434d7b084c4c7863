// The help text that query and explain share.
#include "query/query_help.h"

#include "database/loaded_database.h"

namespace iop_db_tool {

// Joins the caller's own usage text with the wording that both commands share on refused files and
// exit statuses; the size limit is read from largest_database() at each call, not written into the
// text.
std::string query_help_text(const char* about) {
  return std::string(about) + "\nA FIFO, a pipe, a device or a file over " +
         std::to_string(largest_database()) +
         " bytes is refused at once, as the\n"
         "module does not load it; a failed load is explained in the module's words where it\n"
         "has them.\n"
         "\n"
         "Exit status: 0 match, 1 no match, 2 usage error, a database that cannot be loaded, or\n"
         "output that cannot be written.\n";
}

}  // namespace iop_db_tool
