// A line's count depends on nothing but the query and the conditions the parser took from that
// line. Hence, for the MATCH / NO MATCH answer of every query, a line's conditions count as:
//
//  - Only the parser's records count: comments, blank lines, rejected lines and lines of other
//    ids are skipped by the scan, and quotes, trailing CRs and the short-token and five-condition
//    cuts are already applied. NAME="Kit" and NAME=Kit are one condition.
//  - The order of conditions within a line does not count: the count adds up every (pair,
//    condition) combination. Their number does: `Q A=1 A=1 B=2` (three to reach) is not met by
//    the pairs B=2 and B=2, which meet `Q A=1 B=2`. So a line's conditions are a multiset.
//  - Keys and values are compared folded. A line key is the string side of every comparison it
//    enters (the key test, and the bound-name tests of match-and-range queries); a line value
//    is the pattern side of the value test, and a bound read as a decimal. For valid UTF-8 the
//    folded text has, position for position, the same characters up to case: each character
//    folds to one character, and reading and stepping agree on valid UTF-8, so "_" steps over
//    the same characters and "*" tries the same positions. The wildcards "*", "_" and "\", the
//    string's "*", the space, the signs and the digits (all that the comparison or atoi treats
//    specially) fold to themselves and nothing else folds onto them; every other character is
//    compared folded on both sides, and folding twice is folding once. fold_case_test.cpp
//    checks these properties over every scalar value. Text that is not valid UTF-8 is kept as
//    it stands: the comparison reads a stray lead byte with whatever bytes follow (E0 41 42
//    reads as U+0042, E0 61 42 as U+0842), so folding a byte after it can change a reading.
//  - Query ids are compared byte for byte by the scans and are never folded.
#include "database/effective_conditions.h"

#include "base/display_text.h"
#include "database/text_hash.h"
#include "text/like_compare.h"

namespace iop_db_tool {

namespace {

// Gives `put` the UTF-8 of `c`.
template <typename Put>
void encode(uint32_t c, Put put) {
  char bytes[4];
  if (c < 0x80) {
    bytes[0] = static_cast<char>(c);
    return put(std::string_view(bytes, 1));
  }
  const int length = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  static const uint8_t kLeadMarks[] = {0, 0, 0xC0, 0xE0, 0xF0};
  bytes[0] = static_cast<char>(kLeadMarks[length] | (c >> (6 * (length - 1))));
  for (int k = 1; k < length; ++k)
    bytes[k] = static_cast<char>(0x80 | ((c >> (6 * (length - 1 - k))) & 0x3F));
  put(std::string_view(bytes, static_cast<size_t>(length)));
}

// fold_case of each ASCII character, asked once: most keys and values are ASCII, and a call into
// the case tables per character is most of the cost of a database's effective conditions.
struct AsciiFolds {
  uint32_t of[0x80];
  AsciiFolds() {
    for (uint32_t c = 0; c < 0x80; ++c) of[c] = iop_db::fold_case(c);
  }
};

// Gives `put`, piece by piece, `text` with each character folded as the comparison folds it.
// False when the text is not valid UTF-8, having given some of it: the folded form of such a text
// is its bytes as they stand.
template <typename Put>
bool put_folded(std::string_view text, Put put) {
  static const AsciiFolds ascii;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      const uint32_t c = ascii.of[b];
      const char byte = static_cast<char>(c);
      if (c < 0x80)
        put(std::string_view(&byte, 1));
      else
        encode(c, put);
      ++i;
      continue;
    }
    const size_t length = utf8_length(text, i);
    if (length == 0) return false;
    encode(iop_db::fold_case(code_point(text, i, length)), put);
    i += length;
  }
  return true;
}

std::string folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (!put_folded(text, [&out](std::string_view piece) { out += piece; })) return std::string(text);
  return out;
}

// The hash of folded(text), continuing from `h`.
uint64_t folded_hash(std::string_view text, uint64_t h) {
  uint64_t out = h;
  if (!put_folded(text, [&out](std::string_view piece) { out = hash_bytes(piece, out); }))
    return hash_bytes(text, h);
  return out;
}

// The conditions of `line`, each made by `form`, in the one string of Conditions.
template <typename Form>
Conditions joined(const iop_db::t_kvp& line, Form form) {
  std::string pieces[MAX_KVP];
  for (int i = 0; i < line.nbr_kvp; ++i) {
    pieces[i] = form(line.key[i]);
    pieces[i] += '\0';
    pieces[i] += form(line.value[i]);
    pieces[i] += '\0';
  }
  for (int i = 1; i < line.nbr_kvp; ++i)  // an insertion sort: there are five at most
    for (int j = i; j > 0 && pieces[j] < pieces[j - 1]; --j) pieces[j].swap(pieces[j - 1]);
  Conditions out;
  for (int i = 0; i < line.nbr_kvp; ++i) out += pieces[i];
  return out;
}

}  // namespace

Conditions effective_conditions(const iop_db::t_kvp& line) {
  return joined(line, folded);
}

// Each condition is hashed as its piece of the Conditions string, and the pieces' hashes are
// added, which no order of them changes.
uint64_t effective_fingerprint(const iop_db::t_kvp& line) {
  static constexpr char kNul[] = {'\0'};
  const std::string_view nul(kNul, 1);
  uint64_t sum = 0;
  for (int i = 0; i < line.nbr_kvp; ++i) {
    uint64_t h = hash_bytes(nul, folded_hash(line.key[i], kTextHashSeed));
    sum += hash_mixed(hash_bytes(nul, folded_hash(line.value[i], h)));
  }
  return sum;
}

Conditions parsed_conditions(const iop_db::t_kvp& line) {
  return joined(line, [](const char* text) { return std::string(text); });
}

}  // namespace iop_db_tool
