// A database file read as the module takes its text, one line at a time, for tools that must not
// hold the whole file: the text is the file's first fstat-size bytes and ends at the first NUL,
// lines end at LF, and empty lines yield nothing. Memory stays bounded by the longest line.
#ifndef IOP_DB_TOOLS_CHECK_LINE_STREAM_H
#define IOP_DB_TOOLS_CHECK_LINE_STREAM_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "database/db_line.h"

namespace iop_db_tool {

// Where a NUL byte ended the module's text.
struct NulByte {
  int line;
  size_t offset;       // in the line
  std::string text;    // the line, the NUL and (the first KiBs of) the bytes after it
  size_t later_lines;  // non-empty lines after it, which the module never reads
};

class LineStream {
 public:
  // Reads no more than `size` bytes, the size that fstat gave: the module reads that many and no
  // more, so a file that the system reports as empty loads as empty, whatever a read returns.
  LineStream(int fd, uint64_t size) : fd_(fd), size_(size) {}

  // The next line as the scans cut it (its number and text, unparsed); valid until the next call.
  // False at the end of the text, or when a read failed (then reads_succeeded() says why).
  bool next(DbLine* line);
  // The line last returned runs to the end of the file without an LF.
  bool unterminated() const { return unterminated_; }
  // Where in the file the line last returned starts.
  uint64_t offset() const { return offset_; }
  // True unless a read failed; then false, with `problem` the system's words for why.
  bool reads_succeeded(std::string* problem) const {
    if (read_failed_) *problem = read_problem_;
    return !read_failed_;
  }
  // Once next() has returned false without an error:
  bool empty_file() const { return bytes_read_ == 0; }
  // Fewer bytes than the size came: the module's one read would fall short, and it loads none.
  bool short_file() const { return bytes_read_ < size_; }
  const NulByte* nul() const { return nul_found_ ? &nul_ : nullptr; }

 private:
  bool read_more();
  void read_past_nul(size_t at);

  int fd_;
  uint64_t size_;
  std::string buffer_;  // bytes not yet cut, from begin_; a NUL of the file truncates it
  size_t begin_ = 0;
  size_t complete_ = 0;     // end of the complete lines in buffer_
  uint64_t buffer_at_ = 0;  // where in the file buffer_ starts
  uint64_t offset_ = 0;
  int number_ = 1;  // line number at begin_
  bool end_of_text_ = false;
  bool unterminated_ = false;
  bool read_failed_ = false;
  std::string read_problem_;
  uint64_t bytes_read_ = 0;
  bool nul_found_ = false;
  NulByte nul_{};
};

}  // namespace iop_db_tool

#endif
