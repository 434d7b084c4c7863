// Files that check --fix writes: scratch files of its own for the texts it proves and lints, and
// the atomic rewrite of a database with its fixed text.
#ifndef IOP_DB_TOOLS_CHECK_SCRATCH_FILE_H
#define IOP_DB_TOOLS_CHECK_SCRATCH_FILE_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"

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
  int fd() const { return fd_.get(); }

 private:
  std::string path_;
  Descriptor fd_;
};

// Text held in a scratch file, none of it in memory, until it is known whether some marked
// stretches of it stand or give way to others: what check --fix tells of its fixes, written
// before it is known whether the file that they fix is.
class HeldText {
 public:
  HeldText() = default;
  ~HeldText();
  HeldText(const HeldText&) = delete;
  HeldText& operator=(const HeldText&) = delete;

  // Makes the scratch file, once; false with `problem` saying why it cannot be made.
  bool open(std::string* problem);
  // Where the text goes once open, else null.
  FILE* file() const { return file_; }
  // The next `length` bytes that go to file() are a stretch that release may replace.
  void mark(size_t length, uint8_t kind);
  // Copies the text to `out`, each marked stretch of kind K as it is, or where `replacements`
  // is given, replaced by replacements[K]; then holds nothing. False where it cannot be read.
  bool release(FILE* out, const std::string* replacements);

 private:
  struct Mark {
    uint64_t offset;
    uint32_t length;
    uint8_t kind;
  };
  ScratchFile scratch_;
  FILE* file_ = nullptr;
  std::deque<Mark> marks_;  // one for each fix of a file with a fix on every line: never copied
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
