// Turns one database line into a query id and its conditions, in place. Bottom layer (text/): no
// module state; uses only include/ and the platform.
#ifndef IOP_DB_SRC_TEXT_LINE_PARSER_H
#define IOP_DB_SRC_TEXT_LINE_PARSER_H

#include <cstddef>
#include <cstdint>

#include "text/kvp.h"

namespace iop_db {

// `line` is one NUL-terminated line without its LF, in a writable buffer that the parser cuts
// with NULs. Returns 1 when `record` holds a usable exception whose texts point into the line,
// 0 when the line is to be skipped (comment, only spaces, or rejected with a message).
int evaluate_line(char* line, t_kvp* record);

// How the parser finished with a line: for tools that say what the module makes of a line.
enum class LineEnd : uint8_t {
  kComment,     // skipped whole, without a message
  kNoId,        // only spaces: skipped, without a message
  kAllTaken,    // every token taken
  kShortToken,  // a token under 3 bytes ended the conditions, without a message
  kTooMany,     // a token after the fifth condition: ignored with the rest, with a message
  kRejected,    // a token without exactly one '=': the line is skipped, with a message
};

// The token that ended the conditions (kShortToken, kTooMany, kRejected), as offsets into the
// line. Its length leaves out the trailing CRs that the parser removes, except for kTooMany,
// whose token the parser does not look at.
struct LineDecision {
  LineEnd end;
  uint32_t token;
  uint32_t length;
  uint32_t equals;  // '=' bytes in the token of kRejected
};

// evaluate_line writing no message at all, for a parse that is made once and reused:
// `writes_error` tells whether evaluate_line would have written an error for this line, and
// `decision`, when not null, why.
int parse_line_quietly(char* line, t_kvp* record, bool* writes_error,
                       LineDecision* decision = nullptr);

// parse_line_quietly for the line index, which copies each line's texts in one piece: the
// record's keys and values then lie one after the other in the line, key[0] NUL value[0] NUL and
// so on. They no longer stand where their tokens were. `readable` bytes from the line's start may
// be read: at least its length and NUL; with kParsePadding more, every token is read in blocks.
int parse_line_packed(char* line, size_t readable, t_kvp* record, bool* writes_error);

inline constexpr size_t kParsePadding = 16;

}  // namespace iop_db

#endif
