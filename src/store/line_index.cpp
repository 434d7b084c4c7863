// Building and reading the parse of a whole text. One pass parses every line quietly; a line that
// starts a query id is not stored when it has no conditions (its slot names it in the text), and
// otherwise goes to a pool in file order; each later line of an id goes there too, with its
// group's number. Then each id with more than one reachable line gets its lines placed together,
// in one more pass over that pool, and the index is laid out at its exact size. An id of one line
// keeps only its slot, and a query parses that line again.
// A group in the index's pool is the offset of its query id in the text (4 bytes), then each of
// its lines: a head byte (nbr_kvp, the width of its offsets, whether it is the group's last), the
// line's offset in the text (4 bytes), and for each condition where its key starts and ends and
// where its value starts and ends, from the line's start (1, 2 or 4 bytes each, as the line's
// length needs). A line without conditions matches every query with its id, so it ends its group
// and the lines of its id after it are not stored. Lines are ordered among the error lines by
// their offsets in the text. Middle layer (store/): owns the state; uses text/.
#include "store/line_index.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "store/text_blocks.h"
#include "text/line_format.h"
#include "text/line_parser.h"
#include "text/unaligned.h"

namespace iop_db {

namespace {

constexpr size_t kLineAt = sizeof(uint32_t);
constexpr size_t kGroupNumber = sizeof(uint32_t);
constexpr size_t kGroupId = sizeof(uint32_t);
// The head byte: nbr_kvp in the low bits, the code of the offsets' width above them, and a flag.
constexpr uint8_t kCountBits = 3;
constexpr uint8_t kCountMask = (1 << kCountBits) - 1;
constexpr uint8_t kWidthMask = 3 << kCountBits;
constexpr uint8_t kLastLine = 1 << 5;  // in the index: the group's last line
// While parsing: the line's group number follows its offset; the line is the first of a group.
constexpr uint8_t kInGroup = 1 << 6;
constexpr uint8_t kFirstOfGroup = 1 << 7;
// While parsing: no more lines in this block of the pool (an impossible nbr_kvp).
constexpr uint8_t kBlockEnd = 0xFF;
static_assert(MAX_KVP <= kCountMask);

// The bytes of each offset within a line of `length` bytes (offsets run up to the length).
size_t offset_width(size_t length) {
  return length <= UINT8_MAX ? 1 : length <= UINT16_MAX ? 2 : 4;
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
    return read_u32(at);
  }
}

// The offsets that put_conditions writes at a width: those of MAX_KVP conditions, rounded up to
// whole 16-byte vectors, because at -O2, the release build's level, GCC vectorizes only a loop
// that leaves no remainder.
template <size_t width>
constexpr size_t kOffsetsPut = (4 * MAX_KVP * width + 15) / 16 * 16 / width;

// Writes where each of `nbr_kvp` conditions starts and ends (key start, key end, value start,
// value end, from the line's start), and returns the end. kOffsetsPut offsets are written, so
// that the loop has a fixed count: `out` has room for them, and what lies past the line's own is
// overwritten by the next.
template <size_t width>
char* put_conditions(char* __restrict out, int nbr_kvp, const uint32_t* __restrict offsets) {
  for (size_t i = 0; i < kOffsetsPut<width>; ++i) put_offset<width>(out + i * width, offsets[i]);
  return out + 4 * width * static_cast<size_t>(nbr_kvp);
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

// The index's hash of a query id: keyed, so that no text can choose ids that fall on one slot.
uint32_t hash_id(const char* id, size_t length, const HashKey& key) {
  return static_cast<uint32_t>(keyed_hash(id, length, key) >> 32);
}

// A table of `size` slots: the first slot to probe for `hash`.
uint32_t home_slot(uint32_t hash, uint32_t size) {
  return static_cast<uint32_t>((static_cast<uint64_t>(hash) * size) >> 32);
}

uint32_t next_slot(uint32_t slot, uint32_t size) {
  return slot + 1 == size ? 0 : slot + 1;
}

void write_u32(char* at, uint32_t value) {
  memcpy(at, &value, sizeof value);
}

// The bytes of a pooled line whose head is `head`, its group number included.
size_t line_bytes(uint8_t head) {
  const size_t width = size_t{1} << ((head & kWidthMask) >> kCountBits);
  return 1 + kLineAt + ((head & kInGroup) != 0 ? kGroupNumber : 0) +
         4 * width * (head & kCountMask);
}

// A query id in the text runs up to a space, LF or NUL; none of those is part of an id.
bool ends_id(char c) {
  return c == ' ' || c == '\n' || c == '\0';
}

bool is_id_at(const char* at, const char* id) {
  for (;; ++at, ++id) {
    if (*id == '\0') return ends_id(*at);
    if (ends_id(*at) || *at != *id) return false;
  }
}

// Whether `length` bytes at `a` and at `b` agree; ids are short, so this is not worth a call,
// which GCC at -O2 makes.
__attribute__((always_inline)) inline bool same_bytes(const char* a, const char* b, size_t length) {
  if (length < sizeof(uint64_t)) {
    for (size_t i = 0; i < length; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  // Eight bytes at a time, the last eight overlapping those before.
  for (size_t i = 0; i + sizeof(uint64_t) < length; i += sizeof(uint64_t))
    if (read_u64(a + i) != read_u64(b + i)) return false;
  return read_u64(a + length - sizeof(uint64_t)) == read_u64(b + length - sizeof(uint64_t));
}

// The same, for an id of `length` bytes, with the text ending at `text_end`.
bool is_id_at(const char* at, const char* text_end, const char* id, size_t length) {
  return static_cast<size_t>(text_end - at) > length && same_bytes(at, id, length) &&
         ends_id(at[length]);
}

// The query id of the line at `line_at`: its first token.
const char* id_of_line(const char* text, uint32_t line_at) {
  const char* p = text + line_at;
  while (*p == ' ') ++p;
  return p;
}

size_t id_length(const char* id) {
  size_t n = 0;
  while (!ends_id(id[n])) ++n;
  return n;
}

// An array grown on demand, so that it holds about what it needs rather than a bound.
template <typename T>
struct Growing {
  Growing() = default;
  Growing(const Growing&) = delete;
  Growing& operator=(const Growing&) = delete;
  T* items = nullptr;
  uint32_t size = 0;
  uint32_t capacity = 0;

  // Room for half as many items again, at least 16. False for want of memory.
  bool grow() {
    const uint32_t more = capacity < 16 ? 16 : capacity / 2;
    if (more > UINT32_MAX / 2 - capacity) return false;
    T* grown = static_cast<T*>(realloc(items, (capacity + more) * sizeof(T)));
    if (grown == nullptr) return false;
    items = grown;
    capacity += more;
    return true;
  }
  bool push(const T& item) {
    if (size == capacity && !grow()) return false;
    items[size++] = item;
    return true;
  }
  bool append(const T* from, uint32_t count) {
    while (count > capacity - size)
      if (!grow()) return false;
    memcpy(items + size, from, count * sizeof(T));
    size += count;
    return true;
  }
  ~Growing() { free(items); }
};

// The pool of parsed lines in file order, in blocks of kChunk bytes so that it takes what its
// lines take, and no line is moved as it grows. A line lies within one block; its offset is its
// block's number and its place in it. Offsets stay under 2^30, for the slots' tags.
constexpr uint32_t kChunkBits = 16;
constexpr uint32_t kChunk = uint32_t{1} << kChunkBits;
constexpr size_t kLargestLine = 1 + kLineAt + kGroupNumber + 4 * sizeof(uint32_t) * MAX_KVP;
static_assert(kOffsetsPut<1> <= kLargestLine - 1 - kLineAt - kGroupNumber &&
              2 * kOffsetsPut<2> <= kLargestLine - 1 - kLineAt - kGroupNumber);
// Each block is allocated with this many bytes more, so that putting the lines together can copy
// a line's conditions in one fixed move that reads past them.
constexpr size_t kCopyAhead = 32;

struct ParsePool {
  Growing<char*> chunks;
  uint32_t block = kChunk;  // bytes in each block: fewer for a small text
  uint32_t used = kChunk;   // in the last block

  char* at(uint32_t offset) const {
    assert(offset >> kChunkBits < chunks.size);
    return chunks.items[offset >> kChunkBits] + (offset & (kChunk - 1));
  }
  // Room for a line at the end; UINT32_MAX for want of memory.
  uint32_t room() {
    if (used + kLargestLine > block) {
      if (used < block) chunks.items[chunks.size - 1][used] = static_cast<char>(kBlockEnd);
      if (chunks.size == (uint32_t{1} << (30 - kChunkBits))) return UINT32_MAX;
      char* chunk = static_cast<char*>(malloc(block + kCopyAhead));
      if (chunk == nullptr) return UINT32_MAX;
      if (!chunks.push(chunk)) {
        free(chunk);
        return UINT32_MAX;
      }
      used = 0;
    }
    return (chunks.size - 1) << kChunkBits | used;
  }
  ~ParsePool() {
    for (uint32_t i = 0; i < chunks.size; ++i) free(chunks.items[i]);
  }
};

// A query id with more than one reachable line: what filing a line reads, kept small so that
// the groups of a large text stay in a near cache. Its first line's offset in the text, which
// that line's pooled copy gives up for the group's number, is kept apart.
struct Group {
  uint32_t id_at;  // in the text; once laid out, its offset in the index's pool
  uint32_t bytes;  // of its lines in the index, with kClosed; while laid out, where its next
                   // line goes
  uint32_t hash;   // of its id, so that the index's table is filled without reading the text
  // Its id, copied to where the ids of groups lie together: a lookup compares with that copy,
  // near in the cache, rather than with the text, which a large text has far behind.
  uint32_t id_from;
  uint32_t id_length;
};
// In a group's bytes: a line without conditions has been filed, so no later line is reached.
constexpr uint32_t kClosed = uint32_t{1} << 31;

// While parsing, a slot is 0 when free; with kBareLine, the text offset of an id's one line,
// which has no conditions; with kOneLine, the parse pool offset of an id's one line so far; else
// the id's group + 1.
constexpr uint32_t kOneLine = uint32_t{1} << 30;

// Slots at a load of at most 5/6 while parsing, sized by the text's lines, and 4/5 in the index,
// sized by its ids.
uint32_t parse_table_size(uint32_t lines) {
  return lines + lines / 5 + 1;
}
uint32_t index_table_size(uint32_t ids) {
  return ids + ids / 4 + 1;
}

// A usable line as the parse left it, in offsets, so that it outlives the parse's buffer.
struct ParsedLine {
  uint32_t at;  // in the text, as is id_at
  uint32_t length;
  uint32_t id_at;
  uint32_t id_length;
  uint32_t hash;
  uint32_t home;  // its id's first slot to probe
  int nbr_kvp;
  uint32_t conditions[kOffsetsPut<1>];  // from the line's start, as the index keeps them
};
static_assert(kOffsetsPut<2> <= kOffsetsPut<1> && kOffsetsPut<4> <= kOffsetsPut<1>);

// The walk hands its lines over to be filed in batches, which keeps the walk's loop small, and
// the probe slots of a batch and their tags are fetched before any of its lines is filed, in file
// order. Once there are kFetchNamedFrom groups, whose records and ids no longer stay in a near
// cache, the lines whose home slot names an id with their tag also have what the slot names (a
// group, a pooled line, a line of the text) fetched for the whole batch, and then the id to
// compare with: each read before the one that depends on it. Below that, or for lines whose home
// slot names nothing they would compare with, it cost more than it saved. The fetches are hints;
// the filing itself probes afresh.
constexpr uint32_t kBatch = 64;
constexpr uint32_t kFetchNamedFrom = 8192;

struct Builder {
  const char* text;
  const char* text_end;
  uint32_t* table;
  uint32_t nbr_table;
  // Four bits of each slot's hash, two slots a byte, so that a probe compares ids only when
  // they agree.
  uint8_t* tags;
  uint32_t nbr_ids;
  ParsePool pool;
  Growing<Group> groups;
  Growing<uint32_t> first_lines;  // of each group, in the text
  Growing<char> group_ids;        // the groups' ids, one after the other
  Growing<uint32_t> errors;
  ParsedLine pending[kBatch];
  uint32_t nbr_pending;  // in the batch
  HashKey key;

  ~Builder() {
    free(table);
    free(tags);
  }

  static uint8_t tag_of(uint32_t hash) { return hash & 0xF; }
  uint8_t tag(uint32_t slot) const { return (tags[slot / 2] >> (slot % 2 * 4)) & 0xF; }
  void set_tag(uint32_t slot, uint8_t tag) {
    tags[slot / 2] = static_cast<uint8_t>(tags[slot / 2] | tag << (slot % 2 * 4));
  }

  // The text offset of the line that a slot naming one line names.
  uint32_t line_in_slot(uint32_t value) const {
    assert((value & (kBareLine | kOneLine)) != 0);
    if ((value & kBareLine) != 0) return value & ~kBareLine;
    return read_u32(pool.at(value & ~kOneLine) + 1);
  }

  // The id, in the text, of a slot that names one line.
  const char* id_in_slot(uint32_t value) const { return id_of_line(text, line_in_slot(value)); }

  // Whether the slot's `value` names the line's id; a group's id is compared in its copy.
  bool names_id(uint32_t value, const ParsedLine& line) const {
    if ((value & (kBareLine | kOneLine)) != 0)
      return is_id_at(id_in_slot(value), text_end, text + line.id_at, line.id_length);
    const Group& group = groups.items[value - 1];
    return group.id_length == line.id_length &&
           same_bytes(group_ids.items + group.id_from, text + line.id_at, line.id_length);
  }

  // The slot of the line's id, free if the id is new.
  uint32_t slot_of(const ParsedLine& line) const {
    const uint8_t wanted = tag_of(line.hash);
    uint32_t slot = line.home;
    while (table[slot] != 0 && (tag(slot) != wanted || !names_id(table[slot], line)))
      slot = next_slot(slot, nbr_table);
    return slot;
  }

  // Whether the home slot of a pending line names an id with the line's tag, which filing the
  // line will compare with.
  bool home_names_tag(const ParsedLine& line) const {
    return table[line.home] != 0 && tag(line.home) == tag_of(line.hash);
  }

  // What such a home slot names, and the id it leads to (the start of a named line stands for
  // its id, which nearly always begins there), to be fetched. The callers fetch: GCC finds a
  // function that only fetches free of effects and drops its calls.
  const void* named_record(uint32_t value) const {
    if ((value & kBareLine) != 0) return text + (value & ~kBareLine);
    if ((value & kOneLine) != 0) return pool.at(value & ~kOneLine);
    return &groups.items[value - 1];
  }
  const void* named_id(uint32_t value) const {
    if ((value & (kBareLine | kOneLine)) != 0) return text + line_in_slot(value);
    return group_ids.items + groups.items[value - 1].id_from;
  }

  // Where the next parsed line goes, to be filed with its batch.
  ParsedLine& next_pending() { return pending[nbr_pending]; }

  // Takes the line written at next_pending(), and files the batch once it is full. False for
  // want of memory.
  bool take() { return ++nbr_pending < kBatch || finish(); }

  // Files the lines taken and not yet filed. False for want of memory.
  bool finish() {
    const uint32_t n = nbr_pending;
    nbr_pending = 0;
    for (uint32_t i = 0; i < n; ++i) {
      __builtin_prefetch(&table[pending[i].home]);
      __builtin_prefetch(&tags[pending[i].home / 2]);
    }
    if (groups.size >= kFetchNamedFrom) {
      uint32_t named[kBatch];
      uint32_t nbr_named = 0;
      for (uint32_t i = 0; i < n; ++i) {
        named[nbr_named] = table[pending[i].home];
        nbr_named += home_names_tag(pending[i]);
      }
      for (uint32_t i = 0; i < nbr_named; ++i) __builtin_prefetch(named_record(named[i]));
      for (uint32_t i = 0; i < nbr_named; ++i) __builtin_prefetch(named_id(named[i]));
    }
    for (uint32_t i = 0; i < n; ++i)
      if (!add(pending[i])) return false;
    return true;
  }

  // Pools a line, of the group `group` unless that is UINT32_MAX. Its offset, or UINT32_MAX for
  // want of memory. Inlined into the filing, which GCC at -O2 leaves calling it.
  __attribute__((always_inline)) uint32_t pool_line(const ParsedLine& line, uint32_t group) {
    const uint32_t offset = pool.room();
    if (offset == UINT32_MAX) return offset;
    char* const start = pool.at(offset);
    const size_t width = offset_width(line.length);
    char* out = start;
    *out++ = static_cast<char>(head_of(line.nbr_kvp, width) | (group != UINT32_MAX ? kInGroup : 0));
    write_u32(out, line.at);
    out += kLineAt;
    if (group != UINT32_MAX) {
      write_u32(out, group);
      out += kGroupNumber;
    }
    if (width == 1)
      out = put_conditions<1>(out, line.nbr_kvp, line.conditions);
    else if (width == 2)
      out = put_conditions<2>(out, line.nbr_kvp, line.conditions);
    else
      out = put_conditions<4>(out, line.nbr_kvp, line.conditions);
    pool.used += static_cast<uint32_t>(out - start);
    return offset;
  }

  bool add(const ParsedLine& line);
};

// Files a usable line under its id. False for want of memory. Inlined into the filing loop, its
// one caller, which GCC otherwise leaves calling it once the loop also fetches.
__attribute__((always_inline)) inline bool Builder::add(const ParsedLine& line) {
  const uint32_t found = slot_of(line);
  uint32_t* slot = &table[found];
  const uint32_t value = *slot;
  const bool ends_group = closes_id(line.nbr_kvp);
  if (value == 0) {
    ++nbr_ids;
    set_tag(found, tag_of(line.hash));
    if (ends_group) {
      *slot = kBareLine | line.at;
      return true;
    }
    const uint32_t offset = pool_line(line, UINT32_MAX);
    *slot = kOneLine | offset;
    return offset != UINT32_MAX;
  }
  if ((value & kBareLine) != 0) return true;  // no query reaches the line
  uint32_t number = value - 1;
  if ((value & kOneLine) != 0) {
    // The first line's pooled copy is named only by this slot, which now names the group: its
    // offset in the text moves to the group, and the group's number takes its place.
    char* first = pool.at(value & ~kOneLine);
    const Group group = {line.id_at,
                         static_cast<uint32_t>(line_bytes(static_cast<uint8_t>(*first))), line.hash,
                         group_ids.size, line.id_length};
    number = groups.size;
    if (!groups.push(group) || !first_lines.push(read_u32(first + 1)) ||
        !group_ids.append(text + line.id_at, line.id_length))
      return false;
    *first = static_cast<char>(*first | kFirstOfGroup);
    write_u32(first + 1, number);
    *slot = number + 1;
  }
  // A slot names only groups already made.
  if (number >= groups.size) return false;
  Group& group = groups.items[number];
  if ((group.bytes & kClosed) != 0) return true;
  const uint32_t offset = pool_line(line, number);
  if (offset == UINT32_MAX) return false;
  group.bytes +=
      static_cast<uint32_t>(line_bytes(static_cast<uint8_t>(*pool.at(offset))) - kGroupNumber);
  if (ends_group) group.bytes |= kClosed;
  return true;
}

// Copies the line at `from` into `buffer` of `room` bytes, NUL-terminated, and returns its
// length. Every line of the text fits with the parser's padding: the room was sized by the
// longest one.
size_t copy_line_into(char* buffer, [[maybe_unused]] size_t room, const char* from) {
  const size_t length = strcspn(from, "\n");
  assert(length + 1 + kParsePadding <= room);
  memcpy(buffer, from, length);
  buffer[length] = '\0';
  return length;
}

}  // namespace

char* copy_line(const LineIndex* index, const char* text, uint32_t offset) {
  copy_line_into(index->line, index->line_room, text + offset);
  return index->line;
}

namespace {

// The bytes of a text's last, partial block, in a block of its own whose rest is NUL.
struct TailBlock {
  char bytes[kTextBlock] = {};
  TailBlock(const char* text, size_t from, size_t length) {
    memcpy(bytes, text + from, length - from);
  }
};

// The lines of the text, which bound its ids: the LFs, and one more after the last.
uint32_t lines_in(const char* text, size_t length) {
  return static_cast<uint32_t>(std::min<uint64_t>(count_lfs(text, length), UINT32_MAX - 2) + 1);
}

// Quotes protect nothing: a quoted key or value is its first run of bytes without a double quote.
void first_unquoted_run(const char* text, uint32_t* from, uint32_t* to) {
  while (*from < *to && text[*from] == '"') ++*from;
  uint32_t end = *from;
  while (end < *to && text[end] != '"') ++end;
  *to = end;
}

// The bits of a block from bit `from` up to bit `to` (64 for the block's end).
uint64_t bit_range(uint32_t from, uint32_t to) {
  const uint64_t below_to = to >= 64 ? ~uint64_t{0} : (uint64_t{1} << to) - 1;
  return below_to & ~((uint64_t{1} << from) - 1);
}

// Parses every line quietly in one pass over the text's blocks, from one separator bit of a
// block's masks to the next: LF ends a line and a space a token, and a token's "=" and double
// quotes are counted from the masks of the blocks it spans. The records and errors are those of
// the line parser. Offsets stay under 2^31: the store refuses larger texts. Its steps are inlined
// by attribute: at -O2, the release build's level, GCC leaves them calls from the loop over
// blocks, which cost a tenth of the parse.
class BlockWalk {
 public:
  explicit BlockWalk(Builder* builder)
      : builder_(builder), text_(builder->text), line_(&builder->next_pending()) {
    begin_line(0);
  }

  // False for want of memory.
  bool run(size_t length) {
    size_t base = 0;
    bool more = true;
    for (; more && base + kTextBlock <= length; base += kTextBlock)
      more = walk(classify_block(text_ + base), static_cast<uint32_t>(base));
    if (more)
      walk(classify_block(TailBlock(text_, base, length).bytes), static_cast<uint32_t>(base));
    return ok_ && builder_->finish();
  }

  size_t longest() const { return longest_; }

 private:
  enum class State : uint8_t {
    kId,          // no token yet
    kConditions,  // taking conditions
    kFull,        // MAX_KVP conditions taken: one more token is an error
    kDone,        // usable; the rest of the line is not read
    kSkip,        // not usable (a comment or a rejected token); the rest is not read
  };

  // Walks one block; at its first NUL the text ends. False when the text ended or memory ran
  // out.
  __attribute__((always_inline)) bool walk(const BlockMasks& masks, uint32_t base) {
    const uint64_t live = masks.nul != 0 ? (masks.nul & (0 - masks.nul)) - 1 : ~uint64_t{0};
    uint64_t separators = (masks.lf | masks.space) & live;
    while (separators != 0) {
      if (state_ >= State::kDone) {
        // Nothing but the line's LF matters.
        const uint64_t lfs = separators & masks.lf;
        if (lfs == 0) break;
        separators &= ~((lfs & (0 - lfs)) - 1);
      }
      const uint64_t bit = separators & (0 - separators);
      separators ^= bit;
      const uint32_t at = base + static_cast<uint32_t>(__builtin_ctzll(bit));
      if (at > expect_ && state_ < State::kDone) {
        note_part(masks, base, at - base);
        end_token(at);
      }
      if ((masks.lf & bit) != 0) {
        if (!end_line(at)) return false;
        begin_line(at + 1);
      } else {
        expect_ = at + 1;
      }
    }
    if (masks.nul == 0) {
      if (expect_ < base + kTextBlock && state_ < State::kDone) note_part(masks, base, kTextBlock);
      return ok_;
    }
    const uint32_t end = base + static_cast<uint32_t>(__builtin_ctzll(masks.nul));
    if (end > expect_ && state_ < State::kDone) {
      note_part(masks, base, end - base);
      end_token(end);
    }
    end_line(end);
    return false;
  }

  // Counts the "=" and notes the quotes of the token that starts at expect_, within this block up
  // to bit `to`.
  void note_part(const BlockMasks& masks, uint32_t base, uint32_t to) {
    const uint64_t part = bit_range(expect_ > base ? expect_ - base : 0, to);
    const uint64_t equals = masks.equals & part;
    if (equals != 0) {
      // Only none, one or more than one matters.
      equals_ += (equals & (equals - 1)) != 0 ? 2 : 1;
      equals_at_ = base + 63 - static_cast<uint32_t>(__builtin_clzll(equals));
    }
    quoted_ |= (masks.quote & part) != 0;
  }

  void begin_line(uint32_t at) {
    line_at_ = at;
    expect_ = at;
    nbr_kvp_ = 0;
    state_ = starts_comment(text_[at]) ? State::kSkip : State::kId;
  }

  void error() {
    if (!builder_->errors.push(line_at_)) ok_ = false;
  }

  // The token from expect_ to `end`.
  __attribute__((always_inline)) void end_token(uint32_t end) {
    const uint32_t start = expect_;
    const int equals = equals_;
    const bool quoted = quoted_;
    equals_ = 0;
    quoted_ = false;
    ParsedLine& line = *line_;
    if (state_ == State::kId) {
      line.id_at = start;
      line.id_length = end - start;
      state_ = State::kConditions;
      return;
    }
    if (state_ == State::kFull) {
      error();
      state_ = State::kDone;
      return;
    }
    // A condition's trailing CRs are not part of it.
    uint32_t value_end = end;
    while (value_end > start && text_[value_end - 1] == '\r') --value_end;
    if (value_end - start < static_cast<uint32_t>(kMinConditionLength)) {
      state_ = State::kDone;
      return;
    }
    if (equals != 1) {
      error();
      state_ = State::kSkip;
      return;
    }
    uint32_t key[2] = {start, equals_at_};
    uint32_t value[2] = {equals_at_ + 1, value_end};
    if (quoted) {
      first_unquoted_run(text_, &key[0], &key[1]);
      first_unquoted_run(text_, &value[0], &value[1]);
    }
    uint32_t* offsets = &line.conditions[4 * nbr_kvp_];
    offsets[0] = key[0] - line_at_;
    offsets[1] = key[1] - line_at_;
    offsets[2] = value[0] - line_at_;
    offsets[3] = value[1] - line_at_;
    if (++nbr_kvp_ == MAX_KVP) state_ = State::kFull;
  }

  // The line ends at `end`, an LF or the text's end. False for want of memory.
  __attribute__((always_inline)) bool end_line(uint32_t end) {
    longest_ = std::max<size_t>(longest_, end - line_at_);
    equals_ = 0;
    quoted_ = false;
    if (state_ != State::kId && state_ != State::kSkip && ok_) {
      ParsedLine& line = *line_;
      line.at = line_at_;
      line.length = end - line_at_;
      line.hash = hash_id(text_ + line.id_at, line.id_length, builder_->key);
      line.home = home_slot(line.hash, builder_->nbr_table);
      line.nbr_kvp = nbr_kvp_;
      if (!builder_->take()) ok_ = false;
      line_ = &builder_->next_pending();
    }
    return ok_;
  }

  Builder* const builder_;
  const char* const text_;
  ParsedLine* line_;  // where the line being walked is parsed: the builder's next pending line
  size_t longest_ = 0;
  uint32_t line_at_ = 0;
  uint32_t expect_ = 0;  // where the next token starts, or may start
  uint32_t equals_at_ = 0;
  int equals_ = 0;
  int nbr_kvp_ = 0;
  bool quoted_ = false;
  bool ok_ = true;
  State state_ = State::kId;
};

// Copies a pooled line, which lies at `line_at` in the text, into the index's pool without its
// group number and flags; returns its bytes there. Where the group's room, which ends at
// `room_end`, allows, the conditions go in one move of kCopyAhead bytes, whatever their count:
// what it writes past them is room for the group's later lines, which write it again; a loop
// of their count mispredicts its end on most lines.
size_t place_line(const char* from, uint32_t line_at, char* to, const char* room_end) {
  const uint8_t head = static_cast<uint8_t>(*from);
  const bool numbered = (head & kInGroup) != 0;
  const size_t conditions = line_bytes(head) - 1 - kLineAt - (numbered ? kGroupNumber : 0);
  to[0] = static_cast<char>(head & ~(kInGroup | kFirstOfGroup));
  write_u32(to + 1, line_at);
  const char* const source = from + 1 + kLineAt + (numbered ? kGroupNumber : 0);
  char* const dest = to + 1 + kLineAt;
  if (conditions <= kCopyAhead && dest + kCopyAhead <= room_end) {
    memcpy(dest, source, kCopyAhead);
  } else {
    for (size_t i = 0; i < conditions; i += sizeof(uint32_t))
      write_u32(dest + i, read_u32(source + i));
  }
  return 1 + kLineAt + conditions;
}

// Whether a pooled line whose head is `head` belongs to a group; the block end marker does not.
bool is_grouped(uint8_t head) {
  return head != kBlockEnd && (head & (kInGroup | kFirstOfGroup)) != 0;
}

// The group of a pooled line that belongs to one.
uint32_t group_of(const char* line) {
  return read_u32(line + 1 + ((static_cast<uint8_t>(*line) & kFirstOfGroup) != 0 ? 0 : kLineAt));
}

// Writes each group's lines together into `pool` (of `pool_bytes`), in file order, in one pass
// over the parse pool, each line to where its group goes on, and marks each group's last line:
// the one that reaches where the next group starts.
void place_groups(Builder* builder, char* pool, uint32_t pool_bytes) {
  Group* const groups = builder->groups.items;
  const uint32_t nbr_groups = builder->groups.size;
  uint32_t cursor = 0;
  for (uint32_t g = 0; g < nbr_groups; ++g) {
    const uint32_t bytes = groups[g].bytes & ~kClosed;
    write_u32(pool + cursor, groups[g].id_at);
    groups[g].id_at = cursor;
    groups[g].bytes = cursor + static_cast<uint32_t>(kGroupId);
    cursor += static_cast<uint32_t>(kGroupId) + bytes;
  }
  assert(cursor == pool_bytes);
  const ParsePool& parsed = builder->pool;
  for (uint32_t c = 0; c < parsed.chunks.size; ++c) {
    const char* const chunk = parsed.chunks.items[c];
    const uint32_t used = c + 1 == parsed.chunks.size ? parsed.used : parsed.block;
    for (uint32_t at = 0; at < used && static_cast<uint8_t>(chunk[at]) != kBlockEnd;) {
      const char* line = chunk + at;
      const uint8_t head = static_cast<uint8_t>(*line);
      const uint32_t next = at + static_cast<uint32_t>(line_bytes(head));
      if (is_grouped(head)) {
        const bool first = (head & kFirstOfGroup) != 0;
        const uint32_t number = group_of(line);
        const uint32_t line_at = first ? builder->first_lines.items[number] : read_u32(line + 1);
        char* const to = pool + groups[number].bytes;
        const uint32_t end = number + 1 < nbr_groups ? groups[number + 1].id_at : pool_bytes;
        groups[number].bytes += static_cast<uint32_t>(place_line(line, line_at, to, pool + end));
        if (groups[number].bytes == end) *to = static_cast<char>(*to | kLastLine);
      }
      at = next;
    }
  }
}

// What a parse slot becomes in the index.
uint32_t index_slot(const Builder& builder, uint32_t value) {
  if ((value & (kBareLine | kOneLine)) != 0) return kBareLine | builder.line_in_slot(value);
  return builder.groups.items[value - 1].id_at + 1;
}

// The index's slots: the parse's table turned in place when it is no more than a little larger
// than the index needs, else a new table at the exact size. Groups must be laid out first. Null
// for want of memory.
uint32_t* lay_out_slots(Builder* builder, uint32_t* nbr_slots) {
  const uint32_t size = index_table_size(builder->nbr_ids);
  if (size >= builder->nbr_table) {
    for (uint32_t s = 0; s < builder->nbr_table; ++s)
      if (builder->table[s] != 0) builder->table[s] = index_slot(*builder, builder->table[s]);
    *nbr_slots = builder->nbr_table;
    uint32_t* kept = builder->table;
    builder->table = nullptr;
    return kept;
  }
  uint32_t* slots = static_cast<uint32_t*>(calloc(size, sizeof(uint32_t)));
  if (slots == nullptr) return nullptr;
  const auto put = [slots, size](uint32_t hash, uint32_t value) {
    uint32_t slot = home_slot(hash, size);
    while (slots[slot] != 0) slot = next_slot(slot, size);
    slots[slot] = value;
  };
  // The groups first, in their order, each with the hash its record keeps, so that the records
  // are read one after the other rather than in the table's order; then the ids of one line,
  // which only a parse slot names, hashed again from the text.
  for (uint32_t g = 0; g < builder->groups.size; ++g)
    put(builder->groups.items[g].hash, index_slot(*builder, g + 1));
  if (builder->nbr_ids > builder->groups.size) {
    for (uint32_t s = 0; s < builder->nbr_table; ++s) {
      const uint32_t value = builder->table[s];
      if ((value & (kBareLine | kOneLine)) == 0) continue;
      const char* id = builder->id_in_slot(value);
      put(hash_id(id, id_length(id), builder->key), index_slot(*builder, value));
    }
  }
  *nbr_slots = size;
  return slots;
}

// The index at its exact size: the slots, the error lines, the groups and the line buffer. Null
// for want of memory.
LineIndex* lay_out_index(size_t longest, Builder* builder) {
  uint64_t pool_bytes = 0;
  for (uint32_t g = 0; g < builder->groups.size; ++g)
    pool_bytes += kGroupId + (builder->groups.items[g].bytes & ~kClosed);
  // Groups are found by 31-bit offsets into the pool.
  if (pool_bytes >= kBareLine) return nullptr;
  const uint32_t nbr_errors = builder->errors.size;
  const size_t line_room = longest + 1 + kParsePadding;
  const size_t bytes = sizeof(LineIndex) + nbr_errors * sizeof(uint32_t) + pool_bytes + line_room;
  LineIndex* index = static_cast<LineIndex*>(malloc(bytes));
  if (index == nullptr) return nullptr;
  uint32_t nbr_slots;
  char* pool = reinterpret_cast<char*>(index + 1) + nbr_errors * sizeof(uint32_t);
  place_groups(builder, pool, static_cast<uint32_t>(pool_bytes));
  uint32_t* const slots = lay_out_slots(builder, &nbr_slots);
  if (slots == nullptr) {
    free(index);
    return nullptr;
  }
  uint32_t* errors = reinterpret_cast<uint32_t*>(index + 1);
  if (nbr_errors != 0) memcpy(errors, builder->errors.items, nbr_errors * sizeof(uint32_t));
  char* line = pool + pool_bytes;
  // The parser reads whole blocks past a line's NUL; they hold no answer, but are never undefined.
  memset(line, 0, line_room);
  *index = {line,        line_room, errors, nbr_errors,
            slots,       nbr_slots, pool,   bytes + size_t{nbr_slots} * sizeof(uint32_t),
            builder->key};
  return index;
}

}  // namespace

LineIndex* make_line_index(const char* text, size_t length) {
  Builder builder = {text,    text + length,
                     nullptr, parse_table_size(lines_in(text, length)),
                     nullptr, 0,
                     {},      {},
                     {},      {},
                     {},      {},
                     0,       random_hash_key()};
  // A small text's pool takes about half its size: one block of that holds it.
  builder.pool.block =
      static_cast<uint32_t>(std::min<size_t>(kChunk, length / 2 + 2 * kLargestLine));
  builder.table = static_cast<uint32_t*>(calloc(builder.nbr_table, sizeof(uint32_t)));
  builder.tags = static_cast<uint8_t*>(calloc(builder.nbr_table / 2 + 1, 1));
  // The arrays that every text of a few ids uses are there from the start.
  if (builder.table == nullptr || builder.tags == nullptr || !builder.groups.grow() ||
      !builder.first_lines.grow() || !builder.pool.chunks.grow())
    return nullptr;
  BlockWalk walk(&builder);
  return walk.run(length) ? lay_out_index(walk.longest(), &builder) : nullptr;
}

void free_line_index(LineIndex* index) {
  if (index == nullptr) return;
  free(const_cast<uint32_t*>(index->slots));
  free(index);
}

LineCursor find_lines(const LineIndex* index, const char* text, char* id) {
  const uint32_t hash = hash_id(id, strlen(id), index->key);
  for (uint32_t slot = home_slot(hash, index->nbr_slots); index->slots[slot] != 0;
       slot = next_slot(slot, index->nbr_slots)) {
    const uint32_t value = index->slots[slot];
    if ((value & kBareLine) != 0) {
      if (is_id_at(id_of_line(text, value & ~kBareLine), id))
        return {nullptr, value & ~kBareLine, id, text, index->line, index->line_room};
      continue;
    }
    const char* group = index->pool + value - 1;
    if (is_id_at(text + read_u32(group), id))
      return {group + kGroupId, kBareLine, id, text, index->line, index->line_room};
  }
  return {nullptr, kBareLine, id, text, index->line, index->line_room};
}

bool next_line(LineCursor* cursor, t_kvp* line, uint32_t* place) {
  if (cursor->bare_at != kBareLine) {
    // The id's one line, parsed again as the index parsed it.
    *place = cursor->bare_at;
    const size_t length =
        copy_line_into(cursor->buffer, cursor->room, cursor->text + cursor->bare_at);
    cursor->bare_at = kBareLine;
    bool writes_error;
    PieceEnds ends;
    parse_padded_line(cursor->buffer, length + 1 + kParsePadding, line, &writes_error, &ends);
    line->id = cursor->id;
    return true;
  }
  const char* at = cursor->at;
  if (at == nullptr) return false;
  line->id = cursor->id;
  const uint8_t head = static_cast<uint8_t>(*at++);
  line->nbr_kvp = head & kCountMask;
  const uint32_t line_at = read_u32(at);
  *place = line_at;
  at += kLineAt;
  const char* const line_text = cursor->text + line_at;
  if (line->nbr_kvp != 0) {
    switch ((head & kWidthMask) >> kCountBits) {
      case 0:
        cut_texts<1>(at, line_text, cursor->buffer, line);
        at += 4 * line->nbr_kvp;
        break;
      case 1:
        cut_texts<2>(at, line_text, cursor->buffer, line);
        at += 8 * line->nbr_kvp;
        break;
      default:
        cut_texts<4>(at, line_text, cursor->buffer, line);
        at += 16 * line->nbr_kvp;
        break;
    }
  }
  cursor->at = (head & kLastLine) != 0 ? nullptr : at;
  return true;
}

}  // namespace iop_db
