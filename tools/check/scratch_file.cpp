// A rename within one directory replaces the name in one step, so a reader, the module among
// them, sees the old text or the new one and never a part; the sync before it keeps a crash from
// leaving the new name on bytes that never reached the disk.
#include "check/scratch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace iop_db_tool {

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) close(fd_);
  if (!path_.empty()) unlink(path_.c_str());
}

bool ScratchFile::create(std::string_view bytes, std::string* problem) {
  const char* dir = getenv("TMPDIR");
  std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/iop-db.XXXXXX";
  fd_ = mkstemp(name.data());
  if (fd_ < 0) {
    *problem =
        "cannot make a scratch file in " + name.substr(0, name.rfind('/')) + ": " + strerror(errno);
    return false;
  }
  path_ = name;
  if (!write_all(fd_, bytes) || lseek(fd_, 0, SEEK_SET) != 0) {
    *problem = "cannot write the scratch file " + path_ + ": " + strerror(errno);
    return false;
  }
  return true;
}

bool ScratchFile::create_from(int in, std::string* problem) {
  if (!create("", problem)) return false;
  char block[65536];
  for (;;) {
    const ssize_t n = read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return *problem = strerror(errno), false;
    if (n == 0) break;
    if (!write_all(fd_, std::string_view(block, static_cast<size_t>(n)))) {
      *problem = "cannot write the scratch file " + path_ + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}

bool replace_file(const char* path, std::string_view bytes, std::string* problem) {
  struct stat st;
  if (stat(path, &st) != 0) return *problem = strerror(errno), false;
  const std::string target(path);
  const size_t slash = target.rfind('/');
  std::string temp = (slash == target.npos ? std::string() : target.substr(0, slash + 1)) + "." +
                     target.substr(slash == target.npos ? 0 : slash + 1) + ".fix-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    *problem = std::string("cannot make a new file beside it: ") + strerror(errno);
    return false;
  }
  const bool written =
      write_all(fd, bytes) && fchmod(fd, st.st_mode & 07777) == 0 && fsync(fd) == 0;
  const int error = errno;
  if (close(fd) != 0 || !written) {
    unlink(temp.c_str());
    *problem = std::string("cannot write the new text: ") + strerror(written ? errno : error);
    return false;
  }
  if (rename(temp.c_str(), path) != 0) {
    const int rename_error = errno;
    unlink(temp.c_str());
    *problem = std::string("cannot put the new text in its place: ") + strerror(rename_error);
    return false;
  }
  return true;
}

}  // namespace iop_db_tool
