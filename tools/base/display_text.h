// How the tools show database bytes on a terminal and in messages: control bytes in caret
// notation (a CR as ^M, a tab as ^I), bytes that are not valid UTF-8 as \xHH, characters that
// cannot be seen or pass for a space as <U+XXXX>, everything else as it stands.
#ifndef IOP_DB_TOOLS_BASE_DISPLAY_TEXT_H
#define IOP_DB_TOOLS_BASE_DISPLAY_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace iop_db_tool {

// Length of the valid UTF-8 character (RFC 3629: shortest form, no surrogates, at most
// U+10FFFF) that starts at `at`, or 0 when the bytes there are not one.
size_t utf8_length(std::string_view text, size_t at);

// Length of the character at `at` when displayed() shows it as it stands (a printable one),
// or 0 when it shows it otherwise.
size_t shown_as_is(std::string_view text, size_t at);

// The code point of the valid character of `n` bytes at `at`.
uint32_t code_point(std::string_view text, size_t at, size_t n);

// A character that looks like a space, or like nothing at all, and is none: U+00A0, U+2000 to
// U+200B, U+3000, U+FEFF and their kin. Only U+0020 separates tokens.
bool passes_for_space(uint32_t c);

// "U+00A0 NO-BREAK SPACE".
std::string character_name(uint32_t c);

std::string displayed(std::string_view bytes);

// Terminal columns that displayed(bytes) takes: wide characters take two, combining marks none.
size_t display_width(std::string_view bytes);

// Characters in `bytes`, each byte that is not valid UTF-8 counting as one: the column unit of
// findings.
size_t character_count(std::string_view bytes);

// `text` displayed in single quotes, for messages.
std::string quoted(std::string_view text);

// "1 line", "2 lines": `n` and `noun`, plural unless n is 1.
std::string count_of(size_t n, const char* noun);

}  // namespace iop_db_tool

#endif
