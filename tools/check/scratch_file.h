// Files that check --fix writes: scratch files of its own for the texts it proves and lints, and
// the atomic rewrite of a database with its fixed text.
#ifndef IOP_DB_TOOLS_CHECK_SCRATCH_FILE_H
#define IOP_DB_TOOLS_CHECK_SCRATCH_FILE_H

#include <string>
#include <string_view>

namespace iop_db_tool {

// A file under $TMPDIR (or /tmp) that holds given bytes, removed with the object.
class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // False with `problem` saying why the bytes could not be written.
  bool create(std::string_view bytes, std::string* problem);
  // The same with every byte that can be read from `in` until its end.
  bool create_from(int in, std::string* problem);
  const char* path() const { return path_.c_str(); }
  // Open for reading, at the start of the file.
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// Replaces the file at `path` by one that holds `bytes`, with the file's mode, in one rename: the
// bytes go to a new file in the same directory, which is synced before it takes the name. On any
// failure the file is left as it was, and `problem` says why.
bool replace_file(const char* path, std::string_view bytes, std::string* problem);

}  // namespace iop_db_tool

#endif
