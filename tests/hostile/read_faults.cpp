// The --wrap side of read_faults.h.
#include "read_faults.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

// Calls to read() arrive in __wrap_read, which records each request in unsynchronized globals,
// applies a pending truncation and forwards to the real read.
extern "C" ssize_t __real_read(int fd, void* buffer, size_t size);

namespace iop_db_hostile {

namespace {

long reads;
int last_flags = -1;
// Empty while no shrink is pending.
std::string shrink_path;
off_t shrink_size;

}  // namespace

void shrink_before_next_read(const char* path, off_t size) {
  shrink_path = path;
  shrink_size = size;
}

int descriptor_flags_of_last_read() {
  return last_flags;
}

long take_reads() {
  const long made = reads;
  reads = 0;
  return made;
}

}  // namespace iop_db_hostile

extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  using namespace iop_db_hostile;
  ++reads;
  last_flags = fcntl(fd, F_GETFD);
  if (!shrink_path.empty()) {
    // A failed truncate reaches the caller as a failed read; the path stays set, so the following
    // read tries again.
    if (truncate(shrink_path.c_str(), shrink_size) != 0) return -1;
    shrink_path.clear();
  }
  return __real_read(fd, buffer, size);
}
