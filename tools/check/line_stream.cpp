// Reads in blocks and cuts the complete lines of each block with the scans' own text_line_at,
// so the lines are those a query sees. The bytes after a NUL are read only to count the lines
// that the module loses there.
#include "check/line_stream.h"

#include <unistd.h>

#include <algorithm>

#include "base/file_io.h"
#include "text/text_line.h"

namespace iop_db_tool {

namespace {

constexpr size_t kBlock = 65536;
// Of the NUL's line, the bytes after the NUL are kept only so far: they are shown, not read.
constexpr size_t kKeptAfterNul = 4096;

// The next block of at most `most` bytes (fewer at the end of the file).
bool read_block(int fd, uint64_t most, std::string* into, std::string* problem) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, most));
  into->resize(want);
  size_t got = 0;
  const bool read = read_fully(fd, into->data(), want, &got, problem);
  into->resize(got);
  return read;
}

int lfs_in(const std::string& text, size_t from, size_t to) {
  return static_cast<int>(std::count(text.data() + from, text.data() + to, '\n'));
}

}  // namespace

bool LineStream::next(DbLine* line) {
  for (;;) {
    if (complete_ > begin_) {
      iop_db::TextLine at;
      const bool found = iop_db::text_line_at(buffer_.data() + begin_, complete_ - begin_, 0, &at);
      const size_t start = found ? begin_ + at.offset : complete_;
      number_ += lfs_in(buffer_, begin_, start);
      begin_ = start;
      if (found) {
        line->number = number_;
        line->text = std::string_view(buffer_).substr(begin_, at.length);
        offset_ = buffer_at_ + begin_;
        begin_ += at.length;
        unterminated_ = begin_ == buffer_.size() && !nul_found_;
        return true;
      }
    }
    if (end_of_text_ || !read_more()) return false;
  }
}

bool LineStream::read_more() {
  buffer_.erase(0, begin_);
  buffer_at_ += begin_;
  complete_ -= begin_;
  begin_ = 0;
  std::string block;
  if (!read_block(fd_, size_ - bytes_read_, &block, &read_problem_)) {
    read_failed_ = true;
    return false;
  }
  bytes_read_ += block.size();
  const size_t old = buffer_.size();
  buffer_ += block;
  if (block.empty()) {
    end_of_text_ = true;
    complete_ = buffer_.size();
  } else if (const size_t nul = block.find('\0'); nul != std::string::npos) {
    read_past_nul(old + nul);
  } else if (const size_t lf = block.rfind('\n'); lf != std::string::npos) {
    complete_ = old + lf + 1;
  }
  return !read_failed_;
}

// The text ends at `at`: keeps the NUL's line whole for the finding, counts the lines after it,
// and leaves the buffer ending at the NUL.
void LineStream::read_past_nul(size_t at) {
  nul_found_ = true;
  end_of_text_ = true;
  const size_t lf = buffer_.rfind('\n', at);
  const size_t start = lf == std::string::npos ? 0 : lf + 1;
  nul_.line = number_ + lfs_in(buffer_, begin_, start);
  nul_.offset = at - start;
  nul_.text = buffer_.substr(start, at - start);
  std::string rest = buffer_.substr(at);
  buffer_.resize(at);
  complete_ = at;
  bool in_line = true;  // still in the NUL's line
  bool line_has_bytes = false;
  do {
    size_t i = 0;
    if (in_line) {
      const size_t end = rest.find('\n');
      const size_t room =
          nul_.offset + kKeptAfterNul - std::min(nul_.text.size(), nul_.offset + kKeptAfterNul);
      nul_.text.append(rest, 0, std::min(end, room));
      in_line = end == std::string::npos;
      i = in_line ? rest.size() : end + 1;
    }
    for (; i < rest.size(); ++i) {
      if (rest[i] == '\n') {
        nul_.later_lines += line_has_bytes;
        line_has_bytes = false;
      } else {
        line_has_bytes = true;
      }
    }
    if (!read_block(fd_, size_ - bytes_read_, &rest, &read_problem_)) {
      read_failed_ = true;
      return;
    }
    bytes_read_ += rest.size();
  } while (!rest.empty());
  nul_.later_lines += line_has_bytes;
}

}  // namespace iop_db_tool
