// Single quotes keep every byte but the quote itself, so only the quote and the bytes that a
// reader could not see or copy need another form. A command substitution drops the LFs that end
// its output, so an LF stays inside the quotes.
#include "base/shell_word.h"

#include <cstdio>

#include "base/display_text.h"

namespace iop_db_tool {

namespace {

constexpr std::string_view kPlain =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-";

}  // namespace

std::string shell_word(std::string_view text) {
  if (!text.empty() && text.find_first_not_of(kPlain) == text.npos) return std::string(text);
  std::string out = "'";
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\'') {
      out += "'\\''";
      ++i;
    } else if (const size_t n = text[i] == '\n' ? 1 : shown_as_is(text, i); n != 0) {
      out.append(text, i, n);
      i += n;
    } else {
      out += "'\"$(printf '";
      for (; i < text.size() && text[i] != '\n' && shown_as_is(text, i) == 0; ++i) {
        char octal[5];
        snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(text[i]));
        out += octal;
      }
      out += "')\"'";
    }
  }
  out += "'";
  // The empty quotes left where the text starts or ends in another form.
  if (out.size() > 2 && out.compare(0, 2, "''") == 0) out.erase(0, 2);
  if (out.size() > 2 && out.compare(out.size() - 2, 2, "''") == 0) out.resize(out.size() - 2);
  return out;
}

}  // namespace iop_db_tool
