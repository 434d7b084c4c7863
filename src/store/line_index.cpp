// Building and reading the parse of a whole text. Each line is parsed quietly into a record of
// the pool; the records of one query id lie together, in file order, after their id:
//   id NUL, then per line: nbr_kvp (1 byte), offset in the text (4 bytes, unaligned),
//   key NUL value NUL for each condition; then kEndOfGroup.
// Pool texts are the parser's own pieces (a piece and its NUL never take more bytes than it had
// in the line), so the pool is no larger than the text plus five bytes per line and one per id.
// Middle layer (store/): owns the state; uses text/.
#include "store/line_index.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "text/line_parser.h"

namespace iop_db {

namespace {

constexpr uint8_t kEndOfGroup = 0xFF;  // never a count of conditions
constexpr size_t kRecordHeader = 1 + sizeof(uint32_t);

uint32_t hash_id(const char* id) {  // FNV-1a
  uint32_t hash = 2166136261u;
  for (const char* p = id; *p != '\0'; ++p) hash = (hash ^ static_cast<uint8_t>(*p)) * 16777619u;
  return hash;
}

size_t record_bytes(const t_kvp& line) {
  size_t bytes = kRecordHeader;
  for (int i = 0; i < line.nbr_kvp; ++i) bytes += strlen(line.key[i]) + strlen(line.value[i]) + 2;
  return bytes;
}

// A line that the parser accepts, as the first pass finds it.
struct Usable {
  uint32_t hash;
  uint32_t offset;     // of the line
  uint32_t id_offset;  // of its query id, in the text
  uint32_t id_length;
  uint32_t record_bytes;
};

bool same_id(const char* text, const Usable& a, const Usable& b) {
  return a.hash == b.hash && a.id_length == b.id_length &&
         memcmp(text + a.id_offset, text + b.id_offset, a.id_length) == 0;
}

// Orders by group, then by place in the file.
bool comes_before(const char* text, const Usable& a, const Usable& b) {
  if (a.hash != b.hash) return a.hash < b.hash;
  const int order =
      memcmp(text + a.id_offset, text + b.id_offset, std::min(a.id_length, b.id_length));
  if (order != 0) return order < 0;
  if (a.id_length != b.id_length) return a.id_length < b.id_length;
  return a.offset < b.offset;
}

char* put_text(char* at, const char* text) {
  const size_t bytes = strlen(text) + 1;
  memcpy(at, text, bytes);
  return at + bytes;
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
  uint32_t nbr_lines = 0;
  uint32_t longest = 0;
  TextLine at;
  for (uint32_t from = 0; text_line_at(text, from, &at); from = at.offset + at.length) {
    ++nbr_lines;
    longest = std::max(longest, at.length);
  }

  // First pass: which lines are usable or write an error, and what their records need.
  void* scratch = malloc(nbr_lines * (sizeof(Usable) + sizeof(uint32_t)) + longest + 1);
  if (scratch == nullptr) return nullptr;
  Usable* usable = static_cast<Usable*>(scratch);
  uint32_t* errors = reinterpret_cast<uint32_t*>(usable + nbr_lines);
  char* line = reinterpret_cast<char*>(errors + nbr_lines);
  uint32_t nbr_usable = 0;
  uint32_t nbr_errors = 0;
  t_kvp record;
  for (uint32_t from = 0; text_line_at(text, from, &at); from = at.offset + at.length) {
    memcpy(line, text + at.offset, at.length);
    line[at.length] = '\0';
    bool writes_error;
    const int ok = parse_line_quietly(line, &record, &writes_error);
    if (writes_error) errors[nbr_errors++] = at.offset;
    if (ok) {
      // The parser's query id is the line's first token, unchanged.
      const uint32_t id_offset = at.offset + static_cast<uint32_t>(record.id - line);
      usable[nbr_usable++] = {hash_id(record.id), at.offset, id_offset,
                              static_cast<uint32_t>(strlen(record.id)),
                              static_cast<uint32_t>(record_bytes(record))};
    }
  }
  std::sort(usable, usable + nbr_usable,
            [text](const Usable& a, const Usable& b) { return comes_before(text, a, b); });

  // Sizes. A group ends after its first line without conditions.
  uint32_t nbr_groups = 0;
  size_t pool_bytes = 0;
  for (uint32_t i = 0; i < nbr_usable; ++nbr_groups) {
    pool_bytes += usable[i].id_length + 2;
    bool open = true;
    for (uint32_t first = i; i < nbr_usable && same_id(text, usable[first], usable[i]); ++i) {
      if (open) pool_bytes += usable[i].record_bytes;
      open = open && usable[i].record_bytes != kRecordHeader;
    }
  }
  // Groups are found by 32-bit offsets into the pool.
  if (pool_bytes >= UINT32_MAX) {
    free(scratch);
    return nullptr;
  }
  uint32_t nbr_slots = 1;
  while (nbr_slots < 2 * nbr_groups) nbr_slots *= 2;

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
  *index = {pool + pool_bytes, kept_errors, nbr_errors, slots, nbr_slots - 1, pool, bytes};
  memset(slots, 0, nbr_slots * sizeof(uint32_t));
  if (nbr_errors != 0) memcpy(kept_errors, errors, nbr_errors * sizeof(uint32_t));

  // Second pass: the groups, each line parsed again into its record.
  char* end = pool;
  for (uint32_t i = 0; i < nbr_usable;) {
    uint32_t slot = usable[i].hash & index->slot_mask;
    while (slots[slot] != 0) slot = (slot + 1) & index->slot_mask;
    slots[slot] = static_cast<uint32_t>(end - pool) + 1;
    memcpy(end, text + usable[i].id_offset, usable[i].id_length);
    end += usable[i].id_length;
    *end++ = '\0';
    bool open = true;
    for (uint32_t first = i; i < nbr_usable && same_id(text, usable[first], usable[i]); ++i) {
      if (!open) continue;
      bool writes_error;
      parse_line_quietly(copy_line(index, text, usable[i].offset), &record, &writes_error);
      *end++ = static_cast<char>(record.nbr_kvp);
      memcpy(end, &usable[i].offset, sizeof(uint32_t));
      end += sizeof(uint32_t);
      for (int j = 0; j < record.nbr_kvp; ++j) {
        end = put_text(end, record.key[j]);
        end = put_text(end, record.value[j]);
      }
      open = record.nbr_kvp != 0;
    }
    *end++ = static_cast<char>(kEndOfGroup);
  }
  free(scratch);
  return index;
}

void free_line_index(LineIndex* index) {
  free(index);
}

LineCursor find_lines(const LineIndex* index, const char* id) {
  for (uint32_t slot = hash_id(id) & index->slot_mask; index->slots[slot] != 0;
       slot = (slot + 1) & index->slot_mask) {
    char* group = index->pool + index->slots[slot] - 1;
    if (strcmp(group, id) == 0) return {group + strlen(group) + 1, group};
  }
  return {nullptr, nullptr};
}

bool next_line(LineCursor* cursor, t_kvp* line, uint32_t* offset) {
  char* at = cursor->at;
  if (at == nullptr || static_cast<uint8_t>(*at) == kEndOfGroup) return false;
  line->id = cursor->id;
  line->nbr_kvp = static_cast<uint8_t>(*at++);
  memcpy(offset, at, sizeof(uint32_t));
  at += sizeof(uint32_t);
  for (int i = 0; i < line->nbr_kvp; ++i) {
    line->key[i] = at;
    at += strlen(at) + 1;
    line->value[i] = at;
    at += strlen(at) + 1;
  }
  cursor->at = at;
  return true;
}

}  // namespace iop_db
