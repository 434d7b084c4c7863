// The host's store operations: db_open (the store's open followed, after a load, by the verbose
// switch), db_close and db_set_file_open_error.
#ifndef IOP_DB_SRC_BOUNDARY_STORE_CALLS_H
#define IOP_DB_SRC_BOUNDARY_STORE_CALLS_H

#include <cstdint>

namespace iop_db {

int32_t db_open(uint64_t* handle);

// db_open with the database read from `path` instead of the file chosen by file_open_error;
// for the command-line tools, which answer queries against any file as the module would. Defined
// in path_open.cpp, which only the tools' and the tests' libraries link.
int32_t db_open_path(uint64_t* handle, const char* path);

int32_t db_close(uint64_t handle);
int32_t db_set_file_open_error(uint64_t* handle);

}  // namespace iop_db

#endif
