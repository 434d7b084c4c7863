// Reads and writes repeat a call that a signal cut short (EINTR) or that moved fewer bytes than
// asked, as a pipe or a slow device may; each stops at the first real failure.
#include "base/file_io.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace iop_db_tool {

namespace {

bool failed(std::string* problem) {
  *problem = strerror(errno);
  return false;
}

}  // namespace

void Descriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool Descriptor::close(std::string* problem) {
  const int fd = release();
  return fd < 0 || ::close(fd) == 0 || failed(problem);
}

bool read_fully(int fd, char* into, size_t length, size_t* got, std::string* problem) {
  *got = 0;
  while (*got < length) {
    const ssize_t n = read(fd, into + *got, length - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(problem);
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return true;
}

bool read_fully_at(int fd, uint64_t offset, char* into, size_t length, std::string* problem) {
  for (size_t done = 0; done < length;) {
    const ssize_t n = pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return failed(problem);
    done += static_cast<size_t>(n);
  }
  return true;
}

bool write_fully(int fd, std::string_view bytes, std::string* problem) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return failed(problem);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace iop_db_tool
