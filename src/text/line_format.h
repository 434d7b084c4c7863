// The facts of the database line format that more than the parser acts on: what starts a comment
// line, how short a condition token may be, which line closes its query id, and the reserved
// exception of the verbose switch.
#ifndef IOP_DB_SRC_TEXT_LINE_FORMAT_H
#define IOP_DB_SRC_TEXT_LINE_FORMAT_H

namespace iop_db {

// Only the first byte of a line counts: a line that starts with one of these is a comment.
inline constexpr bool starts_comment(char first) {
  return first == '#' || first == '-' || first == '/';
}

// A condition token shorter than this, once its trailing CRs are gone, ends a line's conditions.
inline constexpr int kMinConditionLength = 3;

// A line with `nbr_kvp` conditions closes its query id when it matches every query of the id,
// as a line without conditions does (decides_query holds for it at any count). A scan never goes
// past such a line, so no later line of its id is reached.
inline constexpr bool closes_id(int nbr_kvp) {
  return nbr_kvp == 0;
}

// The single-pair query that the module asks after every load; a match turns tracing on.
inline constexpr char kVerboseSwitchId[] = "__IOPFLAGS";
inline constexpr char kVerboseSwitchKey[] = "__KEY_ENABLE_VERBOSE";
inline constexpr char kVerboseSwitchValue[] = "1";

}  // namespace iop_db

#endif
