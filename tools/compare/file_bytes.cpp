// Binary reads: a cases file may hold any byte, and all of them count. Only the size that fstat
// gave is read, so a file that grows while it is read cannot make the read go on without end.
#include "compare/file_bytes.h"

#include <cstdint>

#include "base/file_io.h"
#include "database/loaded_database.h"

namespace iop_db_tool {

bool read_file(const char* path, std::string* bytes, std::string* problem) {
  Descriptor fd;
  int64_t size;
  if (open_database(path, &fd, &size, problem) != FileCheck::kRegular) return false;
  const size_t start = bytes->size();
  bytes->resize(start + static_cast<size_t>(size));
  // Fewer bytes than fstat gave: the file shrank since.
  size_t have = 0;
  const bool read =
      read_fully(fd.get(), bytes->data() + start, static_cast<size_t>(size), &have, problem);
  bytes->resize(start + (read ? have : 0));
  return read;
}

}  // namespace iop_db_tool
