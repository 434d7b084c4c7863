// Reading a cases file whole, as bytes, through the same checks as a database: a regular file
// only, opened without waiting, within the size that the module loads.
#ifndef IOP_DB_TOOLS_COMPARE_FILE_BYTES_H
#define IOP_DB_TOOLS_COMPARE_FILE_BYTES_H

#include <string>

namespace iop_db_tool {

// Appends the file's bytes to `bytes`. False on failure, with `problem` saying why.
bool read_file(const char* path, std::string* bytes, std::string* problem);

}  // namespace iop_db_tool

#endif
