// The loaded text parsed once: its exception lines grouped by query id, each group in file order,
// and the lines whose parse writes an error. Made by the first query after a load and released with
// the text, so that a query visits only the lines that can answer it. Middle layer (store/): owns
// the state; uses text/.
#ifndef IOP_DB_SRC_STORE_LINE_INDEX_H
#define IOP_DB_SRC_STORE_LINE_INDEX_H

#include <cstddef>
#include <cstdint>

#include "text/keyed_hash.h"
#include "text/kvp.h"
#include "text/text_line.h"

namespace iop_db {

// A query id's slot in the index's hash table: 0 when free; with kBareLine set, the text offset
// of the id's one line, which the query parses again; otherwise the pool offset + 1 of the id's
// group of parsed lines.
inline constexpr uint32_t kBareLine = uint32_t{1} << 31;

// Two allocations at their exact sizes: the slots, and a block for the rest, which the pointers
// below point into.
struct LineIndex {
  char* line;              // room for the longest line of the text, its NUL and the padding
  size_t line_room;        // bytes at `line`
  const uint32_t* errors;  // text offsets of the lines whose parse writes an error, in order
  uint32_t nbr_errors;
  const uint32_t* slots;  // by hash of the query id
  uint32_t nbr_slots;
  const char* pool;  // the groups of parsed lines; their texts stay in the loaded text
  size_t bytes;      // memory held by the index
  HashKey key;       // of the hash of query ids, drawn at random for this index
};

// Copies the line that starts at `offset` into index->line, NUL-terminated, for the parser to
// cut.
char* copy_line(const LineIndex* index, const char* text, uint32_t offset);

// Parses `text` (ending at its first NUL, or at `length`, where a NUL must follow) without writing
// a message. Null for want of memory. The index refers to the text, which must stay unchanged
// while the index lives.
LineIndex* make_line_index(const char* text, size_t length);
void free_line_index(LineIndex* index);

// Walks the lines of one query id in file order. Lines after one without conditions are left
// out: that line matches every query with its id, so no query reaches them.
struct LineCursor {
  const char* at;    // next parsed line of the group, null when there is none
  uint32_t bare_at;  // text offset of the id's one line still to parse, or kBareLine for none
  char* id;
  const char* text;
  char* buffer;  // the index's line buffer
  size_t room;   // bytes at `buffer`
};

// `text` is the one the index was made of.
LineCursor find_lines(const LineIndex* index, const char* text, char* id);

// Fills `line` with the next line of the group, its texts cut out of a copy of the line in the
// index's line buffer, where they stay until the next call or the next use of that buffer; and
// its place, the line's offset in the text, which orders it among the error lines. False when
// the group is done.
bool next_line(LineCursor* cursor, t_kvp* line, uint32_t* place);

}  // namespace iop_db

#endif
