// The index builder before the one-pass rewrite, for the differential against it.
// Building and reading the parse of a whole text. One pass parses every line quietly and appends
// each usable line to a pool, in file order; a few lines behind the parse, each line is linked to
// the previous line of its query id through a hash table (no sort). Then the index is allocated at
// its exact size, and the pool either stays where it was written (a block of its own, when its
// bound is close to the text's size) or moves into the index whole. The index's slots hold, for
// each query id, its offset in the text, where lookups compare ids, and its first line. A line of
// the pool copies no text; it says where its texts lie in the loaded text:
//   nbr_kvp and the width of its offsets (1 byte), then, unless nbr_kvp is 0, the pool offset + 1
//   of the next line of its id, 0 for none (4 bytes), the line's offset in the text (4 bytes), and
//   for each condition where its key starts and ends and where its value starts and ends, from the
//   line's start (1, 2 or 4 bytes each, as the line's length needs).
// A line without conditions matches every query with its id, so it ends its group and needs no
// link; the lines of its id after it stay in the pool, unlinked. Lines are ordered among the error
// lines by their place in the pool, which is file order. Middle layer (store/): owns the state;
// uses text/.
#include "old_line_index.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "text/line_parser.h"

namespace iop_db {
namespace old_index {

namespace {

constexpr size_t kLink = sizeof(uint32_t);
constexpr size_t kLineAt = sizeof(uint32_t);
constexpr uint8_t kCountBits = 3;  // of the head byte, for nbr_kvp
static_assert(MAX_KVP < 1 << kCountBits);

// The bytes of each offset within a line of `length` bytes (offsets run up to the length).
size_t offset_width(size_t length) {
  return length <= UINT8_MAX ? 1 : length <= UINT16_MAX ? 2 : 4;
}

// The most a line of `length` bytes takes in the pool. A condition takes at least four bytes (a
// space and a token of three), after a query id of at least one.
size_t most_pool_bytes(size_t length) {
  const size_t conditions = std::min<size_t>(MAX_KVP, length / 4);
  if (conditions == 0) return 1;
  return 1 + kLink + kLineAt + 4 * offset_width(length) * conditions;
}

template <size_t width>
void put_offset(char* at, uint32_t value) {
  if constexpr (width == 1) {
    *at = static_cast<char>(value);
  } else if constexpr (width == 2) {
    const uint16_t narrow = static_cast<uint16_t>(value);
    memcpy(at, &narrow, sizeof narrow);
  } else {
    memcpy(at, &value, sizeof value);
  }
}

template <size_t width>
uint32_t get_offset(const char* at) {
  if constexpr (width == 1) {
    return static_cast<uint8_t>(*at);
  } else if constexpr (width == 2) {
    uint16_t narrow;
    memcpy(&narrow, at, sizeof narrow);
    return narrow;
  } else {
    uint32_t value;
    memcpy(&value, at, sizeof value);
    return value;
  }
}

// Writes where each condition of a line parsed in `buffer` starts and ends, and returns the end.
template <size_t width>
char* put_conditions(char* out, const t_kvp& line, const PieceEnds& ends, const char* buffer) {
  for (int i = 0; i < line.nbr_kvp; ++i, out += 4 * width) {
    put_offset<width>(out, static_cast<uint32_t>(line.key[i] - buffer));
    put_offset<width>(out + width, static_cast<uint32_t>(ends.key[i] - buffer));
    put_offset<width>(out + 2 * width, static_cast<uint32_t>(line.value[i] - buffer));
    put_offset<width>(out + 3 * width, static_cast<uint32_t>(ends.value[i] - buffer));
  }
  return out;
}

// Copies the conditions of a line, from its first key to its last value, out of the text into
// `buffer`, and points the record's texts into the copy, each cut where it ends. `offsets` are the
// line's, `width` bytes each.
template <size_t width>
void cut_texts(const char* offsets, const char* line_text, char* buffer, t_kvp* line) {
  const uint32_t first = get_offset<width>(offsets);
  const uint32_t end = get_offset<width>(offsets + (4 * line->nbr_kvp - 1) * width);
  memcpy(buffer, line_text + first, end - first);
  for (int i = 0; i < line->nbr_kvp; ++i, offsets += 4 * width) {
    line->key[i] = buffer + (get_offset<width>(offsets) - first);
    buffer[get_offset<width>(offsets + width) - first] = '\0';
    line->value[i] = buffer + (get_offset<width>(offsets + 2 * width) - first);
    buffer[get_offset<width>(offsets + 3 * width) - first] = '\0';
  }
}

// The head byte: nbr_kvp, and the width of the offsets as 1 << code.
char head_of(int nbr_kvp, size_t width) {
  const int code = width == 1 ? 0 : width == 2 ? 1 : 2;
  return static_cast<char>(nbr_kvp | code << kCountBits);
}

// Eight bytes at a time; the tail a byte at a time.
uint32_t hash_id(const char* id, size_t length) {
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ length;
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= length; i += sizeof(uint64_t)) {
    uint64_t word;
    memcpy(&word, id + i, sizeof word);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 32;
  }
  uint64_t tail = 0;
  for (; i < length; ++i) tail = tail << 8 | static_cast<uint8_t>(id[i]);
  hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53ull;
  return static_cast<uint32_t>(hash >> 32);
}

// A table of `size` slots: the first slot to probe for `hash`.
uint32_t home_slot(uint32_t hash, uint32_t size) {
  return static_cast<uint32_t>((static_cast<uint64_t>(hash) * size) >> 32);
}

uint32_t next_slot(uint32_t slot, uint32_t size) {
  return slot + 1 == size ? 0 : slot + 1;
}

// Slots for `ids` ids at a load of at most 4/5.
uint32_t table_size(uint32_t ids) {
  return ids + ids / 4 + 1;
}

// The query id at `at` in the text runs up to a space, LF or NUL.
bool is_id_at(const char* at, const char* id) {
  for (;; ++at, ++id) {
    const bool text_ends = *at == ' ' || *at == '\n' || *at == '\0';
    if (*id == '\0') return text_ends;
    if (text_ends || *at != *id) return false;
  }
}

// The LF that ends the line starting at `p`, or the text's end.
const char* line_end(const char* p, const char* text_end) {
  const void* lf = memchr(p, '\n', static_cast<size_t>(text_end - p));
  return lf != nullptr ? static_cast<const char*>(lf) : text_end;
}

uint32_t read_u32(const char* at) {
  uint32_t value;
  memcpy(&value, at, sizeof value);
  return value;
}

// While parsing: where the lines of one id are, and whether a later one can still be reached.
struct Group {
  uint32_t hash;
  uint32_t id_at;  // in the text
  uint32_t id_length;
  uint32_t start;  // pool offset of its first line
  uint32_t last;   // of its last line
  bool open;       // no line without conditions yet
};

// A parsed line on its way to its group.
struct Pending {
  uint32_t hash;
  uint32_t home;   // its first probe slot
  uint32_t id_at;  // in the text
  uint32_t id_length;
  uint32_t line;  // pool offset
};

// Linking a line to its group takes three dependent reads that miss the cache on a large text:
// the probe slot, the group, and the group's id in the text. So each line is linked kBehind lines
// after its parse, and each of those reads is fetched one line before it is needed, while the
// parser works on the lines in between. The fetches are hints; the link itself probes afresh, in
// file order.
constexpr uint32_t kBehind = 3;

struct Grouping {
  const char* text;
  char* pool;
  uint32_t* probe;  // group + 1, 0 if free
  uint32_t nbr_probe_slots;
  Group* groups;
  uint32_t nbr_groups;
  Pending pending[kBehind + 1];
  uint32_t nbr_pending;  // lines given to add, in all

  const Group* likely_group(const Pending& line) const {
    const uint32_t slot = probe[line.home];
    return slot != 0 ? &groups[slot - 1] : nullptr;
  }

  void link(const Pending& line) {
    uint32_t slot = line.home;
    Group* group = nullptr;
    for (; probe[slot] != 0; slot = next_slot(slot, nbr_probe_slots)) {
      Group* candidate = &groups[probe[slot] - 1];
      if (candidate->hash == line.hash && candidate->id_length == line.id_length &&
          memcmp(text + candidate->id_at, text + line.id_at, line.id_length) == 0) {
        group = candidate;
        break;
      }
    }
    const bool ends_group = (pool[line.line] & ((1 << kCountBits) - 1)) == 0;
    if (group == nullptr) {
      groups[nbr_groups] = {line.hash, line.id_at, line.id_length,
                            line.line, line.line,  !ends_group};
      probe[slot] = ++nbr_groups;
      return;
    }
    if (!group->open) return;
    const uint32_t next = line.line + 1;
    memcpy(pool + group->last + 1, &next, sizeof next);
    group->last = line.line;
    group->open = !ends_group;
  }

  void add(const Pending& line) {
    const uint32_t n = nbr_pending++;
    pending[n % (kBehind + 1)] = line;
    __builtin_prefetch(&probe[line.home]);
    if (n >= 1) {
      if (const Group* group = likely_group(pending[(n - 1) % (kBehind + 1)]))
        __builtin_prefetch(group);
    }
    if (n >= 2) {
      const Pending& older = pending[(n - 2) % (kBehind + 1)];
      if (const Group* group = likely_group(older); group != nullptr && group->hash == older.hash) {
        __builtin_prefetch(text + group->id_at);
        __builtin_prefetch(pool + group->last, 1);
      }
    }
    if (n >= kBehind) link(pending[(n - kBehind) % (kBehind + 1)]);
  }

  void finish() {
    for (uint32_t n = nbr_pending > kBehind ? nbr_pending - kBehind : 0; n < nbr_pending; ++n)
      link(pending[n % (kBehind + 1)]);
  }
};

}  // namespace

char* copy_line(const LineIndex* index, const char* text, uint32_t offset) {
  const size_t length = strcspn(text + offset, "\n");
  memcpy(index->line, text + offset, length);
  index->line[length] = '\0';
  return index->line;
}

namespace {

// The counting pass: the lines, an upper bound on ids, lines in the pool and errors, and so the
// most the pool can take; and the longest line.
struct TextShape {
  size_t length;
  uint32_t nbr_lines;
  size_t longest;
  size_t most_pool;
};

TextShape shape_of(const char* text) {
  TextShape shape = {strlen(text), 0, 0, 0};
  const char* const text_end = text + shape.length;
  for (const char* p = text; p < text_end;) {
    const char* end = line_end(p, text_end);
    if (end > p) {
      ++shape.nbr_lines;
      shape.most_pool += most_pool_bytes(static_cast<size_t>(end - p));
    }
    shape.longest = std::max(shape.longest, static_cast<size_t>(end - p));
    p = end + 1;
  }
  return shape;
}

// Where the parse writes: one scratch block for the groups, the error lines, the probe table, the
// pool unless it has a block of its own, and the line buffer.
struct Scratch {
  void* block;
  char* own_pool;  // the pool's own block, or null when the pool lies in the scratch
  Group* groups;
  ErrorLine* errors;
  uint32_t* probe;  // group + 1, 0 if free
  uint32_t nbr_probe_slots;
  char* pool;
  char* buffer;
};

// The pool is written once where it stays when its bound is close to the text's size, as it is
// for lines of a realistic length; otherwise (many very short lines) it is written in the scratch
// and copied into the index at its exact size. False for want of memory, with nothing held.
bool lay_out_scratch(const TextShape& shape, Scratch* scratch) {
  const bool pool_stays =
      shape.most_pool != 0 && shape.most_pool <= shape.length + shape.length / 4;
  scratch->own_pool = nullptr;
  if (pool_stays) {
    scratch->own_pool = static_cast<char*>(malloc(shape.most_pool));
    if (scratch->own_pool == nullptr) return false;
  }
  // Each line is copied into a buffer of its own, which stays in the cache, and parsed there; the
  // padding after it lets the parser read every token in blocks.
  const uint32_t nbr_lines = shape.nbr_lines;
  scratch->nbr_probe_slots = table_size(nbr_lines);
  scratch->block = malloc(nbr_lines * (sizeof(Group) + sizeof(ErrorLine)) +
                          scratch->nbr_probe_slots * sizeof(uint32_t) +
                          (pool_stays ? 0 : shape.most_pool) + shape.longest + 1 + kParsePadding);
  if (scratch->block == nullptr) {
    free(scratch->own_pool);
    return false;
  }
  scratch->groups = static_cast<Group*>(scratch->block);
  scratch->errors = reinterpret_cast<ErrorLine*>(scratch->groups + nbr_lines);
  scratch->probe = reinterpret_cast<uint32_t*>(scratch->errors + nbr_lines);
  char* const scratch_pool = reinterpret_cast<char*>(scratch->probe + scratch->nbr_probe_slots);
  scratch->pool = pool_stays ? scratch->own_pool : scratch_pool;
  scratch->buffer = scratch_pool + (pool_stays ? 0 : shape.most_pool);
  memset(scratch->probe, 0, scratch->nbr_probe_slots * sizeof(uint32_t));
  // The parser reads whole blocks past a line's NUL; they hold no answer, but are never undefined.
  memset(scratch->buffer, 0, shape.longest + 1 + kParsePadding);
  return true;
}

// What the parse leaves for the final layout.
struct Parsed {
  size_t pool_bytes;
  uint32_t nbr_errors;
  uint32_t nbr_groups;
};

// Parses every line quietly into the pool, notes the lines that write an error and links each
// line to its group.
Parsed parse_lines(const char* text, const TextShape& shape, const Scratch& scratch) {
  const char* const text_end = text + shape.length;
  char* const pool = scratch.pool;
  Grouping grouping = {text, pool, scratch.probe, scratch.nbr_probe_slots, scratch.groups, 0,
                       {},   0};
  uint32_t nbr_errors = 0;
  char* out = pool;
  t_kvp line;
  for (const char* p = text; p < text_end;) {
    const size_t line_length = static_cast<size_t>(line_end(p, text_end) - p);
    assert(line_length <= shape.longest);
    const uint32_t at = static_cast<uint32_t>(p - text);
    memcpy(scratch.buffer, p, line_length);
    scratch.buffer[line_length] = '\0';
    p += line_length + 1;
    if (line_length == 0) continue;
    bool writes_error;
    PieceEnds ends;
    const int usable = parse_padded_line(scratch.buffer, line_length + 1 + kParsePadding, &line,
                                         &writes_error, &ends);
    // The line's own place in the pool, if it gets one, is where the pool ends now.
    if (writes_error) {
      assert(nbr_errors < shape.nbr_lines);
      scratch.errors[nbr_errors++] = {at, static_cast<uint32_t>(out - pool)};
    }
    if (!usable) continue;

    // The parser's query id is the line's first token, unchanged.
    const uint32_t id_at = at + static_cast<uint32_t>(line.id - scratch.buffer);
    const uint32_t id_length = static_cast<uint32_t>(ends.id - line.id);
    const uint32_t place = static_cast<uint32_t>(out - pool);
    if (line.nbr_kvp == 0) {
      *out++ = 0;
    } else {
      const size_t width = offset_width(line_length);
      *out++ = head_of(line.nbr_kvp, width);
      memset(out, 0, kLink);
      out += kLink;
      memcpy(out, &at, sizeof at);
      out += kLineAt;
      if (width == 1)
        out = put_conditions<1>(out, line, ends, scratch.buffer);
      else if (width == 2)
        out = put_conditions<2>(out, line, ends, scratch.buffer);
      else
        out = put_conditions<4>(out, line, ends, scratch.buffer);
    }
    assert(static_cast<size_t>(out - pool) <= shape.most_pool);
    const uint32_t hash = hash_id(line.id, id_length);
    grouping.add({hash, home_slot(hash, scratch.nbr_probe_slots), id_at, id_length, place});
  }
  grouping.finish();
  assert(grouping.nbr_groups <= shape.nbr_lines);
  return {static_cast<size_t>(out - pool), nbr_errors, grouping.nbr_groups};
}

// The index at its exact size: its slots hashed afresh for the ids found, the error lines, the
// pool unless it keeps its own block, and the line buffer. Null for want of memory, with the
// pool's own block released; the scratch is the caller's.
LineIndex* lay_out_index(const TextShape& shape, const Scratch& scratch, const Parsed& parsed) {
  const bool pool_stays = scratch.own_pool != nullptr;
  const uint32_t nbr_errors = parsed.nbr_errors;
  const uint32_t nbr_slots = table_size(parsed.nbr_groups);
  const size_t bytes = sizeof(LineIndex) + nbr_slots * sizeof(GroupSlot) +
                       nbr_errors * sizeof(ErrorLine) + (pool_stays ? 0 : parsed.pool_bytes) +
                       shape.longest + 1;
  LineIndex* index = static_cast<LineIndex*>(malloc(bytes));
  if (index == nullptr) {
    free(scratch.own_pool);
    return nullptr;
  }
  GroupSlot* slots = reinterpret_cast<GroupSlot*>(index + 1);
  ErrorLine* kept_errors = reinterpret_cast<ErrorLine*>(slots + nbr_slots);
  char* after_errors = reinterpret_cast<char*>(kept_errors + nbr_errors);
  char* kept_pool = pool_stays ? scratch.own_pool : after_errors;
  char* line_room = pool_stays ? after_errors : after_errors + parsed.pool_bytes;
  *index = {line_room, kept_errors, nbr_errors,       slots,
            nbr_slots, kept_pool,   scratch.own_pool, bytes + (pool_stays ? shape.most_pool : 0)};
  memset(slots, 0, nbr_slots * sizeof(GroupSlot));
  if (nbr_errors != 0) memcpy(kept_errors, scratch.errors, nbr_errors * sizeof(ErrorLine));
  if (!pool_stays) memcpy(kept_pool, scratch.pool, parsed.pool_bytes);
  for (uint32_t g = 0; g < parsed.nbr_groups; ++g) {
    uint32_t slot = home_slot(scratch.groups[g].hash, nbr_slots);
    while (slots[slot].start != 0) slot = next_slot(slot, nbr_slots);
    slots[slot] = {scratch.groups[g].id_at, scratch.groups[g].start + 1};
  }
  return index;
}

}  // namespace

LineIndex* make_line_index(const char* text) {
  const TextShape shape = shape_of(text);
  // Lines are found by 32-bit offsets into the pool.
  if (shape.most_pool >= UINT32_MAX) return nullptr;
  Scratch scratch;
  if (!lay_out_scratch(shape, &scratch)) return nullptr;
  const Parsed parsed = parse_lines(text, shape, scratch);
  LineIndex* index = lay_out_index(shape, scratch, parsed);
  free(scratch.block);
  return index;
}

void free_line_index(LineIndex* index) {
  if (index == nullptr) return;
  free(index->own_pool);
  free(index);
}

LineCursor find_lines(const LineIndex* index, const char* text, char* id) {
  const uint32_t hash = hash_id(id, strlen(id));
  for (uint32_t slot = home_slot(hash, index->nbr_slots); index->slots[slot].start != 0;
       slot = next_slot(slot, index->nbr_slots)) {
    const GroupSlot& group = index->slots[slot];
    if (is_id_at(text + group.id_at, id))
      return {index->pool + group.start - 1, index->pool, id, text, index->line};
  }
  return {nullptr, index->pool, id, text, index->line};
}

bool next_line(LineCursor* cursor, t_kvp* line, uint32_t* place) {
  const char* at = cursor->at;
  if (at == nullptr) return false;
  *place = static_cast<uint32_t>(at - cursor->pool);
  line->id = cursor->id;
  const uint8_t head = static_cast<uint8_t>(*at++);
  line->nbr_kvp = head & ((1 << kCountBits) - 1);
  if (line->nbr_kvp == 0) {
    cursor->at = nullptr;
    return true;
  }
  const uint32_t next = read_u32(at);
  const uint32_t line_at = read_u32(at + kLink);
  at += kLink + kLineAt;
  switch (head >> kCountBits) {
    case 0:
      cut_texts<1>(at, cursor->text + line_at, cursor->buffer, line);
      break;
    case 1:
      cut_texts<2>(at, cursor->text + line_at, cursor->buffer, line);
      break;
    default:
      cut_texts<4>(at, cursor->text + line_at, cursor->buffer, line);
      break;
  }
  cursor->at = next != 0 ? cursor->pool + next - 1 : nullptr;
  return true;
}

}  // namespace old_index
}  // namespace iop_db
