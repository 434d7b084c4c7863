// A line ends at the first LF or NUL; the LFs before it are skipped, so empty lines cost nothing.
#include "text/text_line.h"

#include <cassert>
#include <cstring>

namespace iop_db {

bool text_line_at(const char* text, uint32_t from, TextLine* line) {
  // The usual way past the NUL: a caller that steps over a line's end when it is the text's.
  assert(from == 0 || text[from - 1] != '\0');
  while (text[from] == '\n') ++from;
  if (text[from] == '\0') return false;
  line->offset = from;
  line->length = static_cast<uint32_t>(strcspn(text + from, "\n"));
  return true;
}

}  // namespace iop_db
