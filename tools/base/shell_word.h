// Text as one word of a POSIX shell command line, so that a command the tools print runs as
// printed and hands the program exactly these bytes.
#ifndef IOP_DB_TOOLS_BASE_SHELL_WORD_H
#define IOP_DB_TOOLS_BASE_SHELL_WORD_H

#include <string>
#include <string_view>

namespace iop_db_tool {

// `text` as it stands when it holds only letters, digits and _@%+=:,./- (and is not empty);
// otherwise in single quotes, a quote written '\'', and each run of bytes that displayed()
// would not show as it stands (control bytes, bytes that are not valid UTF-8, invisible
// characters) written "$(printf '\NNN...')" with each byte in octal:
//   A=1  'NAME=Carkit 300'  'A=it'\''s'  'A='"$(printf '\303')"'x'
std::string shell_word(std::string_view text);

}  // namespace iop_db_tool

#endif
