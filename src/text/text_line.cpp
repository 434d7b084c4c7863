// A line ends at the first LF, NUL or the text's end; the LFs before it are skipped, so empty
// lines cost nothing.
#include "text/text_line.h"

#include <cassert>
#include <cstring>

namespace iop_db {

size_t scanned_size(const char* text, size_t size) {
  const void* nul = memchr(text, '\0', size);
  return nul == nullptr ? size : static_cast<size_t>(static_cast<const char*>(nul) - text);
}

bool text_line_at(const char* text, size_t size, uint32_t from, TextLine* line) {
  // The usual way past the end: a caller that steps over a line's end when it is the text's.
  assert(from <= size && (from == 0 || text[from - 1] != '\0'));
  while (from < size && text[from] == '\n') ++from;
  if (from == size || text[from] == '\0') return false;
  const char* start = text + from;
  const void* lf = memchr(start, '\n', size - from);
  const size_t before_lf =
      lf == nullptr ? size - from : static_cast<size_t>(static_cast<const char*>(lf) - start);
  line->offset = from;
  line->length = static_cast<uint32_t>(scanned_size(start, before_lf));
  return true;
}

}  // namespace iop_db
