// How the tools show database bytes on a terminal and in messages: control bytes in caret
// notation (a CR as ^M, a tab as ^I), bytes that are not valid UTF-8 as \xHH, everything else as
// it stands.
#ifndef IOP_DB_TOOLS_DISPLAY_TEXT_H
#define IOP_DB_TOOLS_DISPLAY_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace iop_db_tool {

// Length of the valid UTF-8 character (RFC 3629: shortest form, no surrogates, at most
// U+10FFFF) that starts at `at`, or 0 when the bytes there are not one.
size_t utf8_length(std::string_view text, size_t at);

std::string displayed(std::string_view bytes);

// Terminal columns that displayed(bytes) takes, counting each character as one column.
size_t display_width(std::string_view bytes);

// `text` displayed in single quotes, for messages.
std::string quoted(std::string_view text);

// "1 line", "2 lines": `n` and `noun`, plural unless n is 1.
std::string count_of(size_t n, const char* noun);

}  // namespace iop_db_tool

#endif
