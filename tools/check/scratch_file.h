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

// The real path of `file`, symbolic links followed, or an empty text where it has none.
std::string real_path(const char* file);

// Replaces the file at `path`, which held `was` when it was read, by one that holds `bytes`, in
// one rename of the file itself (symbolic links followed): the bytes go to a new file in its
// directory, which is given its mode, owner and group and synced before it takes the name. A
// file with more than one name (hard links that a rename would part), an owner or group that
// the process may not give, and a file that no longer holds `was` or has been replaced are
// refused. On any failure or refusal the file is left as it was, and `problem` says why.
bool replace_file(const char* path, std::string_view was, std::string_view bytes,
                  std::string* problem);

}  // namespace iop_db_tool

#endif
