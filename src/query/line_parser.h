// Turns one database line into a query id and its conditions, in place.
#ifndef IOP_DB_SRC_QUERY_LINE_PARSER_H
#define IOP_DB_SRC_QUERY_LINE_PARSER_H

#include "query/kvp.h"

namespace iop_db {

// `line` is one NUL-terminated line without its LF, in a writable buffer that the parser cuts
// with NULs. Returns 1 when `record` holds a usable exception whose texts point into the line,
// 0 when the line is to be skipped (comment, only spaces, or rejected with a message).
int evaluate_line(char* line, t_kvp* record);

}  // namespace iop_db

#endif
