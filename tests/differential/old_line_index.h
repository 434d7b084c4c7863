// The index builder as it was before the one-pass rewrite, kept only as the reference of the
// differential of the new builder against it. The loaded text parsed once: its exception lines
// grouped by query id, each group in file order, and the lines whose parse writes an error. Made by
// the first query after a load and released with the text, so that a query visits only the lines
// that can answer it. Middle layer (store/): owns the state; uses text/.
#ifndef IOP_DB_TESTS_DIFFERENTIAL_OLD_LINE_INDEX_H
#define IOP_DB_TESTS_DIFFERENTIAL_OLD_LINE_INDEX_H

#include <cstddef>
#include <cstdint>

#include "text/kvp.h"
#include "text/text_line.h"

namespace iop_db {
namespace old_index {

// A line whose parse writes an error, and where it falls among the parsed lines: before every
// line whose place in the pool (next_line) is `mark` or more.
struct ErrorLine {
  uint32_t at;  // in the text
  uint32_t mark;
};

// A query id's slot in the index's hash table.
struct GroupSlot {
  uint32_t id_at;  // the query id, in the text
  uint32_t start;  // pool offset of its first line + 1, 0 if the slot is free
};

// One allocation for the index and, for most texts, one for its pool; the arrays below point into
// them.
struct LineIndex {
  char* line;               // room for the longest line of the text and its NUL
  const ErrorLine* errors;  // in file order
  uint32_t nbr_errors;
  const GroupSlot* slots;  // by hash of the query id
  uint32_t nbr_slots;
  char* pool;      // the parsed lines, in file order; their texts stay in the loaded text
  char* own_pool;  // the pool's own block, or null when it lies in the index's
  size_t bytes;    // memory held by the index
};

// Copies the line that starts at `offset` into index->line, NUL-terminated, for the parser to
// cut.
char* copy_line(const LineIndex* index, const char* text, uint32_t offset);

// Parses `text` (ending at its first NUL) without writing a message. Null for want of memory.
// The index refers to the text, which must stay unchanged while the index lives.
LineIndex* make_line_index(const char* text);
void free_line_index(LineIndex* index);

// Walks the lines of one query id in file order. Lines after one without conditions are left
// out: that line matches every query with its id, so no query reaches them.
struct LineCursor {
  const char* at;  // next line of the group, null when there is none
  const char* pool;
  char* id;
  const char* text;
  char* buffer;  // the index's line buffer
};

// `text` is the one the index was made of.
LineCursor find_lines(const LineIndex* index, const char* text, char* id);

// Fills `line` with the next line of the group, its texts cut out of a copy of the line in the
// index's line buffer, where they stay until the next call or the next use of that buffer; and
// its place in the pool, which orders it among the error lines. False when the group is done.
bool next_line(LineCursor* cursor, t_kvp* line, uint32_t* place);

}  // namespace old_index
}  // namespace iop_db

#endif
