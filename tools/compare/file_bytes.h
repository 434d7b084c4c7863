// Reading a whole file as bytes, for the tools that read files themselves rather than through
// the module's store.
#ifndef IOP_DB_TOOLS_COMPARE_FILE_BYTES_H
#define IOP_DB_TOOLS_COMPARE_FILE_BYTES_H

#include <string>

namespace iop_db_tool {

// Appends the file's bytes to `bytes`. False on failure, with errno saying why.
bool read_file(const char* path, std::string* bytes);

}  // namespace iop_db_tool

#endif
