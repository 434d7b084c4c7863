// Only '"', '\', control bytes and bytes that are not valid UTF-8 are escaped; runs of other
// bytes are copied whole.
#include "base/json_string.h"

#include <cstdio>

#include "base/display_text.h"

namespace iop_db_tool {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  size_t plain = 0;  // start of the bytes that go out as they are
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const size_t n = b >= 0x20 && b < 0x80 ? 1 : utf8_length(text, i);
    if (b != '"' && b != '\\' && b >= 0x20 && n != 0) {
      i += n;
      continue;
    }
    out.append(text, plain, i - plain);
    char escaped[8];
    if (b == '"' || b == '\\')
      snprintf(escaped, sizeof escaped, "\\%c", b);
    else
      snprintf(escaped, sizeof escaped, n == 0 ? "\\\\x%02X" : "\\u%04x", b);
    out += escaped;
    plain = ++i;
  }
  out.append(text, plain, text.size() - plain);
  return out + "\"";
}

std::string json_bytes(std::string_view text) {
  size_t i = 0;
  for (size_t n; i < text.size() && (n = utf8_length(text, i)) != 0;) i += n;
  if (i == text.size()) return json_string(text);
  std::string out = "{\"hex\": \"";
  for (const char c : text) {
    char hex[3];
    snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
    out += hex;
  }
  return out + "\"}";
}

}  // namespace iop_db_tool
