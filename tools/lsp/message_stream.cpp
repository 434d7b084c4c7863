// The framing of messages. Header names are compared without case, as HTTP's are; a header
// whose end does not come within kLargestHeader bytes is dropped up to its end, so that a client
// that sent a bad one is answered once and can go on.
#include "lsp/message_stream.h"

#include <strings.h>

#include <algorithm>

namespace iop_db_tool {

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// The value of Content-Length in `header`, or -1 when it has none or a bad one.
int64_t content_length(std::string_view header) {
  int64_t length = -1;
  for (size_t at = 0; at < header.size();) {
    size_t end = header.find("\r\n", at);
    if (end == header.npos) end = header.size();
    const std::string_view line = header.substr(at, end - at);
    at = end + 2;
    const size_t colon = line.find(':');
    if (colon == line.npos) return -1;
    const std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    if (name.size() != 14 || strncasecmp(name.data(), "Content-Length", 14) != 0) continue;
    if (value.empty() || value.size() > 18) return -1;
    length = 0;
    for (const char c : value) {
      if (c < '0' || c > '9') return -1;
      length = length * 10 + (c - '0');
    }
  }
  return length;
}

}  // namespace

void MessageReader::feed(const char* data, size_t n) {
  if (skipping_ > 0) {
    const size_t dropped = static_cast<size_t>(std::min<uint64_t>(skipping_, n));
    skipping_ -= dropped;
    data += dropped;
    n -= dropped;
  }
  // Keep the buffer from growing by the bytes already taken.
  if (begin_ > 0 && begin_ >= buffer_.size() / 2) {
    buffer_.erase(0, begin_);
    begin_ = 0;
  }
  buffer_.append(data, n);
}

void MessageReader::release() {
  buffer_.erase(0, begin_);
  begin_ = 0;
  if (buffer_.capacity() > 2 * kLargestHeader && buffer_.size() < buffer_.capacity() / 4)
    buffer_.shrink_to_fit();
}

MessageReader::Event MessageReader::read_header() {
  const std::string_view held_text = std::string_view(buffer_).substr(begin_);
  const size_t end = held_text.find(kHeaderEnd);
  if (end == held_text.npos) {
    if (held_text.size() <= kLargestHeader) return Event::kNone;
    // Keep the bytes that may begin the end of the header.
    begin_ = buffer_.size() - (kHeaderEnd.size() - 1);
    const bool reported = garbage_;
    garbage_ = true;
    return reported ? Event::kNone : Event::kBadHeader;
  }
  const int64_t length = garbage_ ? -1 : content_length(held_text.substr(0, end));
  begin_ += end + kHeaderEnd.size();
  if (garbage_) {
    garbage_ = false;
    return Event::kNone;
  }
  if (length < 0) return Event::kBadHeader;
  if (static_cast<uint64_t>(length) > kLargestMessage) {
    const size_t here = std::min<size_t>(held(), static_cast<size_t>(length));
    begin_ += here;
    skipping_ = static_cast<uint64_t>(length) - here;
    return Event::kTooLarge;
  }
  body_length_ = static_cast<uint64_t>(length);
  in_body_ = true;
  // Room for the whole body at once, which appending read by read would double past.
  buffer_.reserve(begin_ + static_cast<size_t>(body_length_));
  return Event::kNone;
}

MessageReader::Event MessageReader::next(std::string_view* body) {
  for (;;) {
    if (!in_body_) {
      const size_t before = begin_;
      const Event e = read_header();
      if (e != Event::kNone) return e;
      if (!in_body_ && begin_ == before) return Event::kNone;
      continue;
    }
    if (held() < body_length_) return Event::kNone;
    *body = std::string_view(buffer_).substr(begin_, static_cast<size_t>(body_length_));
    begin_ += static_cast<size_t>(body_length_);
    in_body_ = false;
    return Event::kMessage;
  }
}

// stdio writes the whole of each part, however the pipe takes it.
bool write_message(FILE* out, std::initializer_list<std::string_view> body) {
  size_t length = 0;
  for (const std::string_view part : body) length += part.size();
  fprintf(out, "Content-Length: %zu\r\n\r\n", length);
  for (const std::string_view part : body) fwrite(part.data(), 1, part.size(), out);
  return fflush(out) == 0 && ferror(out) == 0;
}

}  // namespace iop_db_tool
