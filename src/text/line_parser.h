// Turns one database line into a query id and its conditions, in place. Bottom layer (text/): no
// module state; uses only include/ and the platform.
#ifndef IOP_DB_SRC_TEXT_LINE_PARSER_H
#define IOP_DB_SRC_TEXT_LINE_PARSER_H

#include "text/kvp.h"

namespace iop_db {

// `line` is one NUL-terminated line without its LF, in a writable buffer that the parser cuts
// with NULs. Returns 1 when `record` holds a usable exception whose texts point into the line,
// 0 when the line is to be skipped (comment, only spaces, or rejected with a message).
int evaluate_line(char* line, t_kvp* record);

// evaluate_line writing no message at all, for a parse that is made once and reused:
// `writes_error` tells whether evaluate_line would have written an error for this line.
int parse_line_quietly(char* line, t_kvp* record, bool* writes_error);

}  // namespace iop_db

#endif
