// Cutting a database text into lines as the scans cut it.
#ifndef IOP_DB_SRC_TEXT_TEXT_LINE_H
#define IOP_DB_SRC_TEXT_TEXT_LINE_H

#include <cstddef>
#include <cstdint>

namespace iop_db {

// The bytes of the `size` at `text` that a scan reads: those before the first NUL, which ends
// the text however many bytes follow it.
size_t scanned_size(const char* text, size_t size);

// A line of the text: it ends at LF or where the text ends, and runs of LF yield no line.
struct TextLine {
  uint32_t offset;  // first byte, in the text
  uint32_t length;  // bytes before the LF or the text's end
};

// The first line of the `size` bytes at `text`, as scanned_size ends them, that starts at or after
// `from` (an offset not past that end). False when none is left. The text needs no NUL after
// it; its lines must lie within 32-bit offsets.
bool text_line_at(const char* text, size_t size, uint32_t from, TextLine* line);

}  // namespace iop_db

#endif
