// Text as a JSON string, for the commands' JSON and SARIF output.
#ifndef IOP_DB_TOOLS_BASE_JSON_STRING_H
#define IOP_DB_TOOLS_BASE_JSON_STRING_H

#include <string>
#include <string_view>

namespace iop_db_tool {

// `text` as a JSON string: valid UTF-8 stays, control bytes are escaped, and a byte that is not
// valid UTF-8 becomes the text \xHH, since JSON holds only Unicode text.
std::string json_string(std::string_view text);

// `text` exactly: a JSON string when it is valid UTF-8, otherwise {"hex": "..."} with its bytes
// in lower-case hexadecimal, two digits a byte.
std::string json_bytes(std::string_view text);

}  // namespace iop_db_tool

#endif
