// Opening a database file for a tool, with the store's own limits: the module loads only a
// regular file of at most kLargestDatabase bytes. A FIFO, a pipe or a device is refused before
// anything reads from it, so no tool waits for a writer or reads without end.
#ifndef IOP_DB_TOOLS_DATABASE_DATABASE_FILE_H
#define IOP_DB_TOOLS_DATABASE_DATABASE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "database/module_log.h"

namespace iop_db_tool {

enum class FileCheck {
  kRegular,     // fd is open on a regular file the module can load
  kCannotOpen,  // errno says why
  kNotRegular,  // `reason` names what it is
  kTooLarge,    // fd is open; `reason` gives the size against the limit
};

// Opens `path` read-only without waiting (a FIFO without a writer opens at once). On kRegular
// and kTooLarge `*fd` is open and `*size` is the file size; the caller closes it.
FileCheck open_database(const char* path, int* fd, int64_t* size, std::string* reason);

// Loads `path` into the module's store with db_open_path, unless open_database finds it too large
// (the module refuses that without a word). The module's messages are collected in `log`. On a
// status other than DB_STATUS_OK, `reason` says why the load failed: in the module's words where
// it has written an error, else the tool's.
int32_t load_database(const char* path, uint64_t* handle, std::vector<ModuleMessage>* log,
                      std::string* reason);

}  // namespace iop_db_tool

#endif
