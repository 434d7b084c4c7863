// Binary reads: a cases file may hold any byte, and all of them count. Only the size that fstat
// gave is read, so a file that grows while it is read cannot make the read go on without end.
#include "compare/file_bytes.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "database/loaded_database.h"

namespace iop_db_tool {

bool read_file(const char* path, std::string* bytes, std::string* problem) {
  int fd;
  int64_t size;
  switch (open_database(path, &fd, &size, problem)) {
    case FileCheck::kRegular:
      break;
    case FileCheck::kTooLarge:
      close(fd);
      return false;
    case FileCheck::kCannotOpen:
      *problem = strerror(errno);
      return false;
    case FileCheck::kNotRegular:
      return false;
  }
  const size_t start = bytes->size();
  bytes->resize(start + static_cast<size_t>(size));
  size_t have = 0;
  while (have < static_cast<size_t>(size)) {
    const ssize_t n = read(fd, bytes->data() + start + have, static_cast<size_t>(size) - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *problem = strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;  // the file shrank since fstat
    have += static_cast<size_t>(n);
  }
  bytes->resize(start + have);
  close(fd);
  return true;
}

}  // namespace iop_db_tool
