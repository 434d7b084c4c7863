// A rename within one directory replaces the name in one step, so a reader, the module among
// them, sees the old text or the new one and never a part; the sync before it keeps a crash from
// leaving the new name on bytes that never reached the disk.
#include "check/scratch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/file_io.h"

namespace iop_db_tool {

ScratchFile::~ScratchFile() {
  fd_.reset();
  if (!path_.empty()) unlink(path_.c_str());
}

bool ScratchFile::create(std::string_view bytes, std::string* problem) {
  const char* dir = getenv("TMPDIR");
  std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/iop-db.XXXXXX";
  fd_.reset(mkstemp(name.data()));
  if (!fd_.is_open()) {
    *problem =
        "cannot make a scratch file in " + name.substr(0, name.rfind('/')) + ": " + strerror(errno);
    return false;
  }
  path_ = name;
  std::string why;
  if (write_fully(fd_.get(), bytes, &why) && lseek(fd_.get(), 0, SEEK_SET) == 0) return true;
  if (why.empty()) why = strerror(errno);
  *problem = "cannot write the scratch file " + path_ + ": " + why;
  return false;
}

bool ScratchFile::create_from(int in, std::string* problem) {
  if (!create("", problem)) return false;
  char block[65536];
  for (size_t got = sizeof block; got == sizeof block;) {
    if (!read_fully(in, block, sizeof block, &got, problem)) return false;
    std::string why;
    if (!write_fully(fd_.get(), std::string_view(block, got), &why)) {
      *problem = "cannot write the scratch file " + path_ + ": " + why;
      return false;
    }
  }
  return true;
}

HeldText::~HeldText() {
  if (file_ != nullptr) fclose(file_);
}

bool HeldText::open(std::string* problem) {
  if (file_ != nullptr) return true;
  Descriptor fd(scratch_.create("", problem) ? fcntl(scratch_.fd(), F_DUPFD_CLOEXEC, 0) : -1);
  file_ = fd.is_open() ? fdopen(fd.get(), "w+") : nullptr;
  if (file_ != nullptr) fd.release();  // the stream closes it
  if (file_ == nullptr && problem->empty())
    *problem = std::string("cannot open a scratch file: ") + strerror(errno);
  return file_ != nullptr;
}

void HeldText::mark(size_t length, uint8_t kind) {
  marks_.push_back({static_cast<uint64_t>(ftello(file_)), static_cast<uint32_t>(length), kind});
}

bool HeldText::release(FILE* out, const std::string* replacements) {
  if (file_ == nullptr) return true;
  bool read = fflush(file_) == 0 && fseeko(file_, 0, SEEK_SET) == 0;
  char block[65536];
  uint64_t at = 0;
  auto next = marks_.begin();
  while (read) {
    // Up to the next marked stretch, or in blocks to the end when it stands as it is.
    const bool marked = replacements != nullptr && next != marks_.end();
    const uint64_t end = marked ? next->offset : UINT64_MAX;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof block, end - at));
    const size_t n = fread(block, 1, want, file_);
    fwrite(block, 1, n, out);
    at += n;
    if (marked && at == end) {
      fputs(replacements[next->kind].c_str(), out);
      read = fseeko(file_, static_cast<off_t>(at += next->length), SEEK_SET) == 0;
      ++next;
    } else if (n < want) {
      read = !ferror(file_);
      break;
    }
  }
  marks_.clear();
  const bool emptied =
      fflush(file_) == 0 && ftruncate(fileno(file_), 0) == 0 && fseeko(file_, 0, SEEK_SET) == 0;
  return read && emptied;
}

std::string real_path(const char* file) {
  char* real = realpath(file, nullptr);
  if (real == nullptr) return "";
  std::string path = real;
  free(real);
  return path;
}

namespace {

// Whether the file at `path` is still what was read (its text `was`, its inode and metadata
// `st`); false with `problem` saying why not.
bool unchanged_since_read(const char* path, std::string_view was, const struct stat& st,
                          std::string* problem) {
  const Descriptor fd(open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat now;
  if (!fd.is_open() || fstat(fd.get(), &now) != 0)
    return *problem = std::string("cannot read it again: ") + strerror(errno), false;
  bool same = now.st_dev == st.st_dev && now.st_ino == st.st_ino && now.st_mode == st.st_mode &&
              now.st_uid == st.st_uid && now.st_gid == st.st_gid && now.st_nlink == st.st_nlink &&
              now.st_size == static_cast<off_t>(was.size());
  char block[65536];
  for (uint64_t at = 0; same && at < was.size(); at += sizeof block) {
    const size_t n = std::min(sizeof block, static_cast<size_t>(was.size() - at));
    std::string unread;
    same = read_fully_at(fd.get(), at, block, n, &unread) && memcmp(block, was.data() + at, n) == 0;
  }
  if (!same) *problem = "it changed since it was read (run check --fix again)";
  return same;
}

// Gives the new file `fd` the mode, owner and group of `st`: the owner first, since a change of
// owner clears the set-user-ID and set-group-ID bits.
bool give_metadata(int fd, const struct stat& st, std::string* problem) {
  struct stat mine;
  if (fstat(fd, &mine) != 0) return *problem = strerror(errno), false;
  if ((mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
      fchown(fd, st.st_uid, st.st_gid) != 0) {
    *problem = "cannot give the new text the file's owner and group (" + std::to_string(st.st_uid) +
               ":" + std::to_string(st.st_gid) + "): " + strerror(errno) +
               " (iop-db check --fix - < FILE gives the fixed text to write in place)";
    return false;
  }
  if (fchmod(fd, st.st_mode & 07777) != 0)
    return *problem = std::string("cannot give the new text the file's mode: ") + strerror(errno),
           false;
  return true;
}

// Fills the new file `fd` with `bytes`, gives it the metadata of `st` and syncs it.
bool fill_new_file(int fd, std::string_view bytes, const struct stat& st, std::string* problem) {
  std::string io;
  if (!write_fully(fd, bytes, &io)) return *problem = "cannot write the new text: " + io, false;
  if (!give_metadata(fd, st, problem)) return false;
  if (fsync(fd) != 0)
    return *problem = std::string("cannot write the new text: ") + strerror(errno), false;
  return true;
}

}  // namespace

bool replace_file(const char* path, std::string_view was, std::string_view bytes,
                  std::string* problem) {
  // The rename replaces the name it is given: a symbolic link would become a plain file, and
  // the file it names would keep the old text.
  const std::string target = real_path(path);
  struct stat st;
  if (target.empty() || stat(target.c_str(), &st) != 0) return *problem = strerror(errno), false;
  if (st.st_nlink > 1) {
    *problem = "it has " + std::to_string(st.st_nlink) +
               " hard links, which a new file would part (iop-db check --fix - < FILE gives the "
               "fixed text to write through them)";
    return false;
  }
  const size_t slash = target.rfind('/');
  const std::string dir = target.substr(0, slash == 0 ? 1 : slash);
  std::string temp = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".fix-XXXXXX";
  Descriptor fd(mkstemp(temp.data()));
  if (!fd.is_open()) {
    *problem = std::string("cannot make a new file beside it: ") + strerror(errno);
    return false;
  }
  bool placed = fill_new_file(fd.get(), bytes, st, problem);
  std::string io;
  if (!fd.close(&io) && placed) {
    *problem = "cannot write the new text: " + io;
    placed = false;
  }
  // Another writer may have replaced or changed the file while it was checked; its text must not
  // be lost to the fixed old one. (From here to the rename is the only window left.)
  placed = placed && unchanged_since_read(target.c_str(), was, st, problem);
  if (placed && rename(temp.c_str(), target.c_str()) != 0) {
    *problem = std::string("cannot put the new text in its place: ") + strerror(errno);
    placed = false;
  }
  if (!placed) {
    unlink(temp.c_str());
    return false;
  }
  // The rename is durable once the directory is synced; the text is in place whatever this
  // returns, so a failure here is not one of the rewrite.
  const Descriptor dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.is_open()) fsync(dir_fd.get());
  return true;
}

}  // namespace iop_db_tool
