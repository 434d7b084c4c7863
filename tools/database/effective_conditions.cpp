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

#include "cli/display_text.h"
#include "text/like_compare.h"

namespace iop_db_tool {

namespace {

void encode(uint32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
    return;
  }
  const int length = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  static const uint8_t kLeadMarks[] = {0, 0, 0xC0, 0xE0, 0xF0};
  *out += static_cast<char>(kLeadMarks[length] | (c >> (6 * (length - 1))));
  for (int k = length - 2; k >= 0; --k) *out += static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F));
}

// `text` with each character folded as the comparison folds it, when the whole text is valid
// UTF-8; otherwise its bytes as they stand.
std::string folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8_length(text, i);
    if (length == 0) return std::string(text);
    encode(iop_db::fold_case(code_point(text, i, length)), &out);
    i += length;
  }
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

Conditions parsed_conditions(const iop_db::t_kvp& line) {
  return joined(line, [](const char* text) { return std::string(text); });
}

}  // namespace iop_db_tool
