// JSON-RPC messages framed as the Language Server Protocol frames them: header lines
// "Name: value" each ending in CRLF, a blank line, then a body of Content-Length bytes. A body
// above the bound is never held: it is skipped as it comes.
#ifndef IOP_DB_TOOLS_LSP_MESSAGE_STREAM_H
#define IOP_DB_TOOLS_LSP_MESSAGE_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace iop_db_tool {

// The largest body taken: a document of several megabytes, escaped as JSON, fits many times.
inline constexpr uint64_t kLargestMessage = 32u << 20;
// The largest header: a few short lines.
inline constexpr size_t kLargestHeader = 8u << 10;

class MessageReader {
 public:
  enum class Event {
    kNone,       // needs more bytes
    kMessage,    // `*body` holds one
    kBadHeader,  // a header without a valid Content-Length, or too long: dropped
    kTooLarge,   // a body above kLargestMessage: skipped
  };

  void feed(const char* data, size_t n);
  // A message's body stays valid until the next feed().
  Event next(std::string_view* body);
  // Bytes held: at most a header, one body and what one read brought.
  size_t held() const { return buffer_.size() - begin_; }
  // Gives back the room of the messages already taken.
  void release();

 private:
  Event read_header();

  std::string buffer_;
  size_t begin_ = 0;
  uint64_t body_length_ = 0;  // of the body whose header was read
  bool in_body_ = false;
  uint64_t skipping_ = 0;  // bytes of a body too large still to drop
  bool garbage_ = false;   // dropping a header already reported as too long
};

// Writes one message whose body is the parts one after the other on `out`, the whole of it, and
// flushes it. False when it could not be written.
bool write_message(FILE* out, std::initializer_list<std::string_view> body);

}  // namespace iop_db_tool

#endif
