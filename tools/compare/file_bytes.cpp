// Binary reads: a database may hold any byte, NULs and CRs included, and all of them count.
#include "compare/file_bytes.h"

#include <cerrno>
#include <cstdio>

namespace iop_db_tool {

bool read_file(const char* path, std::string* bytes) {
  FILE* in = fopen(path, "rbe");
  if (in == nullptr) return false;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) bytes->append(buffer, n);
  const bool ok = !ferror(in);
  const int error = errno;
  fclose(in);
  errno = error;
  return ok;
}

}  // namespace iop_db_tool
