// Building and reading the parse of a whole text. One pass parses every line quietly, in place in
// a scratch copy of the text, and links the lines of each query id together through a hash table;
// then the index is allocated at its exact size and each group is laid out in it, in file order:
//   the offset of the query id in the text (4 bytes, unaligned), then per line: nbr_kvp (1 byte),
//   the offset of the line in the text (4 bytes; not for the first line, which is at its query
//   id), key NUL value NUL for each condition; then kEndOfGroup, unless the last line has no
//   conditions.
// Query ids are compared in the text itself, and pool texts are the parser's own pieces (a piece
// and its NUL never take more bytes than it had in the line), so the pool is no larger than the
// text plus five bytes per line and five per id. Middle layer (store/): owns the state; uses text/.
#include "store/line_index.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "text/line_parser.h"

namespace iop_db {

namespace {

constexpr uint8_t kEndOfGroup = 0xFF;  // never a count of conditions
constexpr uint32_t kNone = UINT32_MAX;

// FNV-1a, and the id's length on the way.
uint32_t hash_id(const char* id, size_t* length) {
  uint32_t hash = 2166136261u;
  const char* p = id;
  for (; *p != '\0'; ++p) hash = (hash ^ static_cast<uint8_t>(*p)) * 16777619u;
  *length = static_cast<size_t>(p - id);
  return hash;
}

// A table of `size` slots: the first slot to probe for `hash`.
uint32_t home_slot(uint32_t hash, uint32_t size) {
  return static_cast<uint32_t>((static_cast<uint64_t>(hash) * size) >> 32);
}

// Room for every id of a text of `lines` lines at a load of at most 4/5.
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

// While parsing: the lines of one id, linked in file order through their records.
struct Group {
  uint32_t hash;
  uint32_t id_at;  // in the text, and in the scratch copy
  uint32_t id_length;
  uint32_t first;
  uint32_t last;
  uint32_t bytes;  // in the pool, end byte included
  bool open;       // no line without conditions yet: later lines of the id can be reached
};

// A usable line whose texts lie packed in the scratch copy, after its query id.
struct Record {
  uint32_t next;
  uint32_t at;  // of the line
  uint32_t texts;
  uint32_t text_bytes;
  uint8_t nbr_kvp;
};

// Moves a piece of the parsed line down to `out`, which never lies after it.
char* pack_text(char* out, const char* text) {
  const size_t bytes = strlen(text) + 1;
  memmove(out, text, bytes);
  return out + bytes;
}

}  // namespace

bool text_line_at(const char* text, uint32_t from, TextLine* line) {
  while (text[from] == '\n') ++from;
  if (text[from] == '\0') return false;
  line->offset = from;
  line->length = static_cast<uint32_t>(strcspn(text + from, "\n"));
  return true;
}

char* copy_line(const LineIndex* index, const char* text, uint32_t offset) {
  const size_t length = strcspn(text + offset, "\n");
  memcpy(index->line, text + offset, length);
  index->line[length] = '\0';
  return index->line;
}

LineIndex* make_line_index(const char* text) {
  // Counting pass: the lines (an upper bound on ids, records and errors) and the longest one.
  const size_t length = strlen(text);
  const char* const text_end = text + length;
  uint32_t nbr_lines = 0;
  size_t longest = 0;
  for (const char* p = text; p < text_end;) {
    const char* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(text_end - p)));
    const char* end = lf != nullptr ? lf : text_end;
    if (end > p) ++nbr_lines;
    longest = std::max(longest, static_cast<size_t>(end - p));
    p = end + 1;
  }

  const uint32_t nbr_probe_slots = table_size(nbr_lines);
  void* scratch = malloc(nbr_lines * (sizeof(Group) + sizeof(Record) + sizeof(uint32_t)) +
                         nbr_probe_slots * sizeof(uint32_t) + length + 1);
  if (scratch == nullptr) return nullptr;
  Group* groups = static_cast<Group*>(scratch);
  Record* records = reinterpret_cast<Record*>(groups + nbr_lines);
  uint32_t* errors = reinterpret_cast<uint32_t*>(records + nbr_lines);
  uint32_t* probe = errors + nbr_lines;  // group + 1, 0 if free
  char* copy = reinterpret_cast<char*>(probe + nbr_probe_slots);
  memset(probe, 0, nbr_probe_slots * sizeof(uint32_t));
  memcpy(copy, text, length + 1);

  uint32_t nbr_groups = 0;
  uint32_t nbr_records = 0;
  uint32_t nbr_errors = 0;
  t_kvp line;
  for (size_t from = 0; from < length;) {
    char* start = copy + from;
    char* lf = static_cast<char*>(memchr(start, '\n', length - from));
    char* end = lf != nullptr ? lf : copy + length;
    const uint32_t at = static_cast<uint32_t>(from);
    from = static_cast<size_t>(end - copy) + 1;
    if (end == start) continue;
    *end = '\0';
    bool writes_error;
    const int usable = parse_line_quietly(start, &line, &writes_error);
    if (writes_error) errors[nbr_errors++] = at;
    if (!usable) continue;

    size_t id_length;
    const uint32_t hash = hash_id(line.id, &id_length);
    uint32_t slot = home_slot(hash, nbr_probe_slots);
    Group* group = nullptr;
    for (; probe[slot] != 0; slot = slot + 1 == nbr_probe_slots ? 0 : slot + 1) {
      Group* candidate = &groups[probe[slot] - 1];
      if (candidate->hash == hash && candidate->id_length == id_length &&
          memcmp(copy + candidate->id_at, line.id, id_length) == 0) {
        group = candidate;
        break;
      }
    }
    if (group == nullptr) {
      group = &groups[nbr_groups];
      probe[slot] = ++nbr_groups;
      *group = {hash,
                static_cast<uint32_t>(line.id - copy),
                static_cast<uint32_t>(id_length),
                kNone,
                kNone,
                5,
                true};
    }
    if (!group->open) continue;

    // The texts move down to just after the query id's NUL, which the parse has left behind them.
    char* texts = line.id + id_length + 1;
    char* out = texts;
    for (int i = 0; i < line.nbr_kvp; ++i) {
      out = pack_text(out, line.key[i]);
      out = pack_text(out, line.value[i]);
    }
    const uint32_t text_bytes = static_cast<uint32_t>(out - texts);
    records[nbr_records] = {kNone, at, static_cast<uint32_t>(texts - copy), text_bytes,
                            static_cast<uint8_t>(line.nbr_kvp)};
    if (group->first == kNone) {
      group->first = nbr_records;
      group->bytes += 1 + text_bytes;
    } else {
      records[group->last].next = nbr_records;
      group->bytes += 1 + sizeof(uint32_t) + text_bytes;
    }
    group->last = nbr_records++;
    if (line.nbr_kvp == 0) {
      group->open = false;
      --group->bytes;  // a line without conditions ends its group
    }
  }

  size_t pool_bytes = 0;
  for (uint32_t g = 0; g < nbr_groups; ++g) pool_bytes += groups[g].bytes;
  // Groups are found by 32-bit offsets into the pool.
  if (pool_bytes >= UINT32_MAX) {
    free(scratch);
    return nullptr;
  }
  const uint32_t nbr_slots = table_size(nbr_groups);
  const size_t bytes =
      sizeof(LineIndex) + (nbr_slots + nbr_errors) * sizeof(uint32_t) + pool_bytes + longest + 1;
  LineIndex* index = static_cast<LineIndex*>(malloc(bytes));
  if (index == nullptr) {
    free(scratch);
    return nullptr;
  }
  uint32_t* slots = reinterpret_cast<uint32_t*>(index + 1);
  uint32_t* kept_errors = slots + nbr_slots;
  char* pool = reinterpret_cast<char*>(kept_errors + nbr_errors);
  *index = {pool + pool_bytes, kept_errors, nbr_errors, slots, nbr_slots, pool, bytes};
  memset(slots, 0, nbr_slots * sizeof(uint32_t));
  if (nbr_errors != 0) memcpy(kept_errors, errors, nbr_errors * sizeof(uint32_t));

  char* out = pool;
  for (uint32_t g = 0; g < nbr_groups; ++g) {
    const Group& group = groups[g];
    uint32_t slot = home_slot(group.hash, nbr_slots);
    while (slots[slot] != 0) slot = slot + 1 == nbr_slots ? 0 : slot + 1;
    slots[slot] = static_cast<uint32_t>(out - pool) + 1;
    memcpy(out, &group.id_at, sizeof(uint32_t));
    out += sizeof(uint32_t);
    for (uint32_t r = group.first; r != kNone; r = records[r].next) {
      const Record& record = records[r];
      *out++ = static_cast<char>(record.nbr_kvp);
      if (r != group.first) {
        memcpy(out, &record.at, sizeof(uint32_t));
        out += sizeof(uint32_t);
      }
      memcpy(out, copy + record.texts, record.text_bytes);
      out += record.text_bytes;
    }
    if (group.open) *out++ = static_cast<char>(kEndOfGroup);
  }
  free(scratch);
  return index;
}

void free_line_index(LineIndex* index) {
  free(index);
}

LineCursor find_lines(const LineIndex* index, const char* text, char* id) {
  size_t length;
  for (uint32_t slot = home_slot(hash_id(id, &length), index->nbr_slots); index->slots[slot] != 0;
       slot = slot + 1 == index->nbr_slots ? 0 : slot + 1) {
    char* group = index->pool + index->slots[slot] - 1;
    uint32_t id_at;
    memcpy(&id_at, group, sizeof(uint32_t));
    if (is_id_at(text + id_at, id)) return {group + sizeof(uint32_t), true, id_at, id};
  }
  return {nullptr, false, 0, id};
}

bool next_line(LineCursor* cursor, t_kvp* line, uint32_t* offset) {
  char* at = cursor->at;
  if (at == nullptr || static_cast<uint8_t>(*at) == kEndOfGroup) return false;
  line->id = cursor->id;
  line->nbr_kvp = static_cast<uint8_t>(*at++);
  if (cursor->first) {
    *offset = cursor->first_at;
    cursor->first = false;
  } else {
    memcpy(offset, at, sizeof(uint32_t));
    at += sizeof(uint32_t);
  }
  char* texts = at;
  for (int i = 0; i < line->nbr_kvp; ++i) {
    line->key[i] = texts;
    texts += strlen(texts) + 1;
    line->value[i] = texts;
    texts += strlen(texts) + 1;
  }
  cursor->at = line->nbr_kvp == 0 ? nullptr : texts;
  return true;
}

}  // namespace iop_db
