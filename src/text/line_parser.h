// Turns one database line into a query id and its conditions, in place.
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

// Why the parser stopped reading a line: for tools that say what the module makes of a line.
enum class ParseStop : uint8_t {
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
struct ParseStopAt {
  ParseStop why;
  uint32_t token;
  uint32_t length;
  uint32_t equals;  // '=' bytes in the token of kRejected
};

// evaluate_line writing no message at all, for a parse that is made once and reused:
// `writes_error` tells whether evaluate_line would have written an error for this line, and
// `stop`, when not null, why and where the parse stopped.
int parse_line_quietly(char* line, t_kvp* record, bool* writes_error, ParseStopAt* stop = nullptr);

// Where the texts of a record end: the NUL after its query id and after each key and value.
struct PieceEnds {
  const char* id;
  const char* key[MAX_KVP];
  const char* value[MAX_KVP];
};

// parse_line_quietly for the line index, which keeps where each text lies. `readable` bytes from
// the line's start may be read: at least its length and NUL; with kParsePadding more, every token
// is read in blocks. `ends` is filled for a usable line.
int parse_padded_line(char* line, size_t readable, t_kvp* record, bool* writes_error,
                      PieceEnds* ends);

inline constexpr size_t kParsePadding = 16;

}  // namespace iop_db

#endif
