// Database lines may hold CRs, tabs, stray bytes and invisible characters that a terminal would
// act on, mangle or hide; the tools show them visibly, and measure what they show in terminal
// columns, so that a caret drawn under a line lands under the byte it names.
#include "base/display_text.h"

#include <unicode/uchar.h>

#include <cstdio>

namespace iop_db_tool {

namespace {

bool is_control(unsigned char b) {
  return b < 0x20 || b == 0x7F;
}

// Shown as <U+XXXX>: a terminal would show nothing, or what looks like a space.
bool shown_by_number(uint32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

size_t columns_of(uint32_t c) {
  const UChar32 u = static_cast<UChar32>(c);
  const int type = u_charType(u);
  if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK) return 0;
  const int width = u_getIntPropertyValue(u, UCHAR_EAST_ASIAN_WIDTH);
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

std::string number_of(uint32_t c) {
  char text[16];
  snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

// columns_of each ASCII character, asked once: most database text is ASCII, and two lookups in
// the character tables for each character would be most of the cost of showing it.
struct AsciiColumns {
  size_t of[0x80];
  AsciiColumns() {
    for (uint32_t c = 0; c < 0x80; ++c) of[c] = columns_of(c);
  }
};

// Calls show(text, columns) for each displayed unit of `bytes`.
template <typename Show>
void each_unit(std::string_view bytes, Show show) {
  static const AsciiColumns ascii;
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (const size_t n = shown_as_is(bytes, i); n != 0) {
      show(bytes.substr(i, n), b < 0x80 ? ascii.of[b] : columns_of(code_point(bytes, i, n)));
      i += n;
    } else if (is_control(b)) {
      const char caret[] = {'^', static_cast<char>(b == 0x7F ? '?' : b + 0x40)};
      show(std::string_view(caret, 2), 2);
      ++i;
    } else if (const size_t k = utf8_length(bytes, i); k != 0) {
      const std::string number = "<" + number_of(code_point(bytes, i, k)) + ">";
      show(number, number.size());
      i += k;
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

size_t shown_as_is(std::string_view text, size_t at) {
  if (is_control(static_cast<unsigned char>(text[at]))) return 0;
  const size_t n = utf8_length(text, at);
  return n > 1 && shown_by_number(code_point(text, at, n)) ? 0 : n;
}

uint32_t code_point(std::string_view text, size_t at, size_t n) {
  static const unsigned char kLead[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  uint32_t c = static_cast<unsigned char>(text[at]) & kLead[n];
  for (size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  return c;
}

bool passes_for_space(uint32_t c) {
  return (c != ' ' && u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR) || c == 0x200B ||
         c == 0x2060 || c == 0xFEFF;
}

std::string character_name(uint32_t c) {
  char name[128];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      u_charName(static_cast<UChar32>(c), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
  if (U_FAILURE(status) || length <= 0) return number_of(c);
  return number_of(c) + " " + name;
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

size_t character_count(std::string_view bytes) {
  size_t count = 0;
  for (size_t i = 0; i < bytes.size(); ++count) {
    const size_t n = utf8_length(bytes, i);
    i += n == 0 ? 1 : n;
  }
  return count;
}

std::string quoted(std::string_view text) {
  return "'" + displayed(text) + "'";
}

std::string count_of(size_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

}  // namespace iop_db_tool
