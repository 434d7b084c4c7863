// Database lines may hold CRs, tabs and stray bytes that a terminal would act on or mangle; the
// tools show them visibly, so that a caret drawn under a line lands under the byte it names.
#include "display_text.h"

#include <cstdio>

namespace iop_db_tool {

namespace {

bool is_control(unsigned char b) {
  return b < 0x20 || b == 0x7F;
}

// Calls show(text, columns) for each displayed unit of `bytes`.
template <typename Show>
void each_unit(std::string_view bytes, Show show) {
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (is_control(b)) {
      const char caret[] = {'^', static_cast<char>(b == 0x7F ? '?' : b + 0x40)};
      show(std::string_view(caret, 2), 2);
      ++i;
    } else if (const size_t n = utf8_length(bytes, i); n != 0) {
      show(bytes.substr(i, n), 1);
      i += n;
    } else {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02X", b);
      show(std::string_view(hex, 4), 4);
      ++i;
    }
  }
}

}  // namespace

size_t utf8_length(std::string_view text, size_t at) {
  const unsigned char b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) return 1;
  size_t n;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) low = 0xA0;   // overlong
    if (b == 0xED) high = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;   // overlong
    if (b == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - at < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[at + k]);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return 0;
  }
  return n;
}

std::string displayed(std::string_view bytes) {
  std::string out;
  each_unit(bytes, [&](std::string_view unit, size_t) { out += unit; });
  return out;
}

size_t display_width(std::string_view bytes) {
  size_t width = 0;
  each_unit(bytes, [&](std::string_view, size_t columns) { width += columns; });
  return width;
}

std::string quoted(std::string_view text) {
  return "'" + displayed(text) + "'";
}

std::string count_of(size_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

}  // namespace iop_db_tool
