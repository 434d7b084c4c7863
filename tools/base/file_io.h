// The tools' file I/O: an open descriptor that closes itself, and reads and writes that go on
// through short counts and signals. A failure is told in the tools' error style: false, with
// `problem` saying why in the system's words (errno is left as the failed call set it).
#ifndef IOP_DB_TOOLS_BASE_FILE_IO_H
#define IOP_DB_TOOLS_BASE_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace iop_db_tool {

// An open file (or none: -1), closed when it goes out of scope, on every way out.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Gives the file up to the caller, who closes it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the file held and holds `fd` instead.
  void reset(int fd = -1);
  // Closes the file now, for a file written: its close may report a write that failed late.
  bool close(std::string* problem);

 private:
  int fd_ = -1;
};

// Reads into `into` until `length` bytes or the end of the file, whichever comes first: `*got`
// says how many were read.
bool read_fully(int fd, char* into, size_t length, size_t* got, std::string* problem);

// Reads `length` bytes at `offset` of `fd`; a file that ends before them fails with EIO.
bool read_fully_at(int fd, uint64_t offset, char* into, size_t length, std::string* problem);

// Writes every byte of `bytes` to `fd`.
bool write_fully(int fd, std::string_view bytes, std::string* problem);

}  // namespace iop_db_tool

#endif
