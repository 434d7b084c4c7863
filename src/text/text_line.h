// Cutting a database text into lines as the scans cut it.
#ifndef IOP_DB_SRC_TEXT_TEXT_LINE_H
#define IOP_DB_SRC_TEXT_TEXT_LINE_H

#include <cstdint>

namespace iop_db {

// A line of the text: it ends at LF or at the NUL that ends the text, and runs of LF yield no
// line.
struct TextLine {
  uint32_t offset;  // first byte, in the text
  uint32_t length;  // bytes before the LF or NUL
};

// The first line that starts at or after `from` (an offset that is not past the text's NUL).
// False when none is left.
bool text_line_at(const char* text, uint32_t from, TextLine* line);

}  // namespace iop_db

#endif
