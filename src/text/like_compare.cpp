// The pattern comparison, without recursion. Its result is defined by a recursive search: a
// call runs deterministically until it returns or meets an unescaped "*"; the "*" then retries
// the rest of the pattern at successive string positions. Which pattern position a call starts
// at depends on the pattern alone, so the search is a sweep over the pattern's "*" runs
// ("levels"), each holding a set of string positions to try. Three ways to sweep, all exact:
//  - one "*" run: try the positions one after another, as the definition does;
//  - a string whose reading and stepping agree everywhere (all valid UTF-8 does): keep only the
//    first position that gets through a level, which cannot miss a later one, given the rule
//    for the last "*" of the string (see greedy_levels);
//  - any other string: a bitset of positions per level, O(n) bits, O(n * m) time.
// With tracing on, each attempt (each run of a level from one position) writes one trace.
#include "text/like_compare.h"

#include <unicode/uchar.h>

#include <cstdlib>
#include <cstring>

#include "text/log.h"
#include "text/unaligned.h"

namespace iop_db {

namespace {

constexpr uint32_t kMatchAll = '*';
constexpr uint32_t kMatchOne = '_';
constexpr uint32_t kEscape = '\\';
// Value of a character cut short by the NUL. No complete reading yields it, and it fits nothing.
constexpr uint32_t kTruncated = 0xFFFFFFFFu;

// Reads one character, pattern_char_length bytes from its lead byte. Never moves past the NUL.
// Inlined by attribute: GCC at -O2 calls it for each character, which slowed a query by a tenth.
__attribute__((always_inline)) inline uint32_t read_char(const uint8_t** at) {
  const uint8_t* p = *at;
  const uint8_t b = p[0];
  const int length = pattern_char_length(b);
  if (length == 1) {
    *at = p + 1;
    return b;
  }
  uint32_t value = b & (0x7Fu >> length);
  for (int i = 1; i < length; ++i) {
    if (p[i] == 0) {
      *at = p + i;
      return kTruncated;
    }
    value = (value << 6) | (p[i] & 0x3F);
  }
  *at = p + length;
  return value;
}

// Steps over one string character by its lead byte alone; 0x80..0xC1 count as one byte here.
const uint8_t* step_char(const uint8_t* p) {
  const uint8_t b = p[0];
  const int length = b < 0xC2 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  int i = 1;
  while (i < length && p[i] != 0) ++i;
  return p + i;
}

bool same_folded(uint32_t a, uint32_t b) {
  // Below 0x80 simple case folding only maps A-Z; a non-ASCII character may fold to ASCII
  // (U+212A KELVIN SIGN to 'k'), so ICU decides as soon as one side is not ASCII.
  if ((a | b) < 0x80) {
    if (a - 'A' < 26) a += 'a' - 'A';
    if (b - 'A' < 26) b += 'a' - 'A';
    return a == b;
  }
  if (a == kTruncated || b == kTruncated) return false;
  return fold_case(a) == fold_case(b);
}

// A pattern byte that is a whole character and no wildcard or escape.
bool plain_ascii(uint8_t b) {
  return b != 0 && b < 0x80 && b != '*' && b != '_' && b != '\\';
}

// A string byte that is a whole character and not the string's "*".
bool ascii_not_star(uint8_t b) {
  return b != 0 && b < 0x80 && b != '*';
}

uint8_t lower_ascii(uint8_t b) {
  return b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b;
}

enum class Outcome { kNoFit, kFit, kMatchAll };

struct Attempt {
  Outcome outcome;
  const uint8_t* pattern;  // just past the "*" when outcome is kMatchAll
  const uint8_t* string;
};

// One call of the definition up to its return or its first unescaped "*". Starts with the
// escape flag clear, as every call does.
Attempt run_level(const uint8_t* p, const uint8_t* s) {
  if (*p == 0) return {*s == 0 ? Outcome::kFit : Outcome::kNoFit, p, s};
  bool escaped = false;
  for (;;) {
    // The common case, a plain ASCII pattern byte against an ASCII string byte other than "*":
    // what the steps below do, one byte at a time.
    while (!escaped && plain_ascii(*p) && ascii_not_star(*s)) {
      if (lower_ascii(*p++) != lower_ascii(*s++)) return {Outcome::kNoFit, p, s};
      if (*p == 0) return {*s == 0 ? Outcome::kFit : Outcome::kNoFit, p, s};
    }
    const uint32_t c = read_char(&p);
    if (*s == '*') return {Outcome::kFit, p, s};
    if (!escaped && c == kMatchAll) return {Outcome::kMatchAll, p, s};
    if (!escaped && c == kMatchOne) {
      if (*s == 0) return {Outcome::kNoFit, p, s};
      s = step_char(s);
    } else if (!escaped && c == kEscape) {
      escaped = true;
    } else {
      if (*s == 0) return {Outcome::kNoFit, p, s};
      if (!same_folded(c, read_char(&s))) return {Outcome::kNoFit, p, s};
      escaped = false;
    }
    if (*p == 0) return {*s == 0 ? Outcome::kFit : Outcome::kNoFit, p, s};
  }
}

// The "*" and "_" bytes that follow a "*": each "_" steps over one string character without
// looking at it, a "*" there is the same as one. Returns false when the string runs out.
bool skip_match_all_run(const uint8_t** p, const uint8_t** s) {
  for (; **p == '*' || **p == '_'; ++*p) {
    if (**p == '_') {
      if (**s == 0) return false;
      *s = step_char(*s);
    }
  }
  return true;
}

void trace_attempt(const uint8_t* p, const uint8_t* s) {
  // Tracing is rare and attempts are many: test the flag before calling the logger.
  if (!verbose_on()) return;
  log_trace("%s: pattern [%s], string [%s]", "icuLikeCompare", reinterpret_cast<const char*>(p),
            reinterpret_cast<const char*>(s));
}

// Where the last level starts: just past the last run of "*" and "_" that follows an unescaped
// "*", or `p` itself when there is none. Every level starts with the escape flag clear.
const uint8_t* final_level(const uint8_t* p) {
  const uint8_t* last = p;
  bool escaped = false;
  while (*p != 0) {
    const uint32_t c = read_char(&p);
    if (!escaped && c == kMatchAll) {
      while (*p == '*' || *p == '_') ++p;
      last = p;
    } else {
      escaped = !escaped && c == kEscape;
    }
  }
  return last;
}

// Untraced, a string position needs no attempt when its byte is ASCII and differs, folded, from
// the level's first pattern byte, a plain ASCII one: the attempt would compare the two and fail.
// ASCII bytes step one at a time, so the position returned is on the same chain.
const uint8_t* skip_misfits(const uint8_t* p, const uint8_t* s) {
  if (!plain_ascii(*p) || verbose_on()) return s;
  const uint8_t first = lower_ascii(*p);
  while (ascii_not_star(*s) && lower_ascii(*s) != first) ++s;
  return s;
}

// Reading and stepping move alike along the string's whole stepping chain: no lead byte
// 0x80..0xC1 and no character cut short. Also finds the last "*" on that chain.
bool consistent_string(const uint8_t* s, const uint8_t** last_star) {
  // The ASCII head, eight bytes at a time: one-byte characters, read and stepped alike.
  const size_t length = strlen(reinterpret_cast<const char*>(s));
  size_t head = 0;
  for (; head + sizeof(uint64_t) <= length; head += sizeof(uint64_t))
    if ((read_u64(reinterpret_cast<const char*>(s) + head) & 0x8080808080808080u) != 0) break;
  while (head < length && s[head] < 0x80) ++head;
  *last_star = static_cast<const uint8_t*>(memrchr(s, '*', head));
  for (s += head; *s != 0;) {
    if (*s < 0x80) {
      if (*s == '*') *last_star = s;
      ++s;
      continue;
    }
    if (*s < 0xC2) return false;
    const uint8_t* next = step_char(s);
    const uint8_t* probe = s;
    if (read_char(&probe) == kTruncated || probe != next) return false;
    s = next;
  }
  return true;
}

// Tries the last level from every position of the chain starting at s, as the definition does.
int last_level(const uint8_t* p, const uint8_t* s) {
  for (; *s != 0; s = step_char(s)) {
    s = skip_misfits(p, s);
    if (*s == 0) return 0;
    trace_attempt(p, s);
    if (run_level(p, s).outcome == Outcome::kFit) return 1;
  }
  return 0;
}

// Levels over a consistent string, entered with p just past a "*". A level other than the last
// entered at or before the string's last "*" fits at once: its chain reaches that "*", where the
// first pattern character read fits. Past it, the first position that gets through a level
// covers every later one, so the search never returns to an earlier level.
int greedy_levels(const uint8_t* p, const uint8_t* s, const uint8_t* final,
                  const uint8_t* last_star) {
  for (;;) {
    if (!skip_match_all_run(&p, &s)) return 0;
    if (*p == 0) return 1;
    if (*s == 0) return 0;
    if (p == final) return last_level(p, s);
    if (last_star != nullptr && s <= last_star) return 1;
    for (;; s = step_char(s)) {
      s = skip_misfits(p, s);
      if (*s == 0) return 0;
      trace_attempt(p, s);
      const Attempt a = run_level(p, s);
      if (a.outcome == Outcome::kFit) return 1;
      if (a.outcome == Outcome::kMatchAll) {
        p = a.pattern;
        s = a.string;
        break;
      }
    }
  }
}

constexpr size_t kStackBitsetWords = 256;  // two sets of 16384 positions each

// Levels over any string, entered with p just past a "*". The positions where the next level is
// tried are marked in a bitset, then swept in order, each tried position marking its successor,
// so the set is closed under stepping as the definition's loop over positions is. Positions of
// the string are kept only for long strings that are not valid UTF-8: then the bitset comes from
// the heap, and a failed allocation answers kLikeNoMemory.
int bitset_levels(const uint8_t* p, const uint8_t* s) {
  const uint8_t* const base = s;
  const size_t n = strlen(reinterpret_cast<const char*>(base));
  const size_t words = n / 64 + 1;
  uint64_t stack_bits[2 * kStackBitsetWords];
  uint64_t* bits = stack_bits;
  if (words > kStackBitsetWords) {
    bits = static_cast<uint64_t*>(calloc(2 * words, sizeof(uint64_t)));
    if (bits == nullptr) return kLikeNoMemory;
  } else {
    memset(bits, 0, 2 * words * sizeof(uint64_t));
  }
  uint64_t* current = bits;
  uint64_t* next = bits + words;
  auto mark = [](uint64_t* set, size_t i) { set[i / 64] |= uint64_t{1} << (i % 64); };
  auto marked = [](const uint64_t* set, size_t i) { return (set[i / 64] >> (i % 64)) & 1; };

  int result = 0;
  size_t lowest = 0;
  if (skip_match_all_run(&p, &s)) {
    if (*p == 0)
      result = 1;
    else if (*s != 0)
      mark(current, lowest = static_cast<size_t>(s - base));
    else
      p = nullptr;
  } else {
    p = nullptr;
  }
  // p is the pattern of the level being swept; null once no position is left to try.
  while (result == 0 && p != nullptr) {
    const uint8_t* next_p = nullptr;
    size_t next_lowest = n;
    for (size_t i = lowest; i < n && result == 0; ++i) {
      if (!marked(current, i)) continue;
      const uint8_t* at = base + i;
      const size_t after = static_cast<size_t>(step_char(at) - base);
      if (after < n) mark(current, after);
      trace_attempt(p, at);
      Attempt a = run_level(p, at);
      if (a.outcome == Outcome::kFit) result = 1;
      if (a.outcome != Outcome::kMatchAll) continue;
      // Every attempt of a level meets the same "*", so the next level's pattern is shared.
      const uint8_t* rest = a.pattern;
      if (!skip_match_all_run(&rest, &a.string)) continue;
      if (*rest == 0) result = 1;
      if (*a.string == 0) continue;
      next_p = rest;
      const size_t j = static_cast<size_t>(a.string - base);
      mark(next, j);
      if (j < next_lowest) next_lowest = j;
    }
    p = next_p;
    lowest = next_lowest;
    uint64_t* swept = current;
    current = next;
    next = swept;
    memset(next, 0, words * sizeof(uint64_t));
  }
  if (bits != stack_bits) free(bits);
  return result;
}

}  // namespace

uint32_t fold_case(uint32_t c) {
  return static_cast<uint32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

int icuLikeCompare(const uint8_t* pattern, const uint8_t* string, int /*escape*/) {
  trace_attempt(pattern, string);
  // Most key tests fail at their first byte; spare them the setting up of a level.
  if (plain_ascii(*pattern) && ascii_not_star(*string) &&
      lower_ascii(*pattern) != lower_ascii(*string))
    return 0;
  const Attempt a = run_level(pattern, string);
  if (a.outcome != Outcome::kMatchAll) return a.outcome == Outcome::kFit;

  const uint8_t* rest = a.pattern;
  while (*rest == '*' || *rest == '_') ++rest;
  // A pattern that ends in its first run of "*" (as "Car*") is its own last level.
  const uint8_t* const final = *rest == 0 ? rest : final_level(pattern);
  const uint8_t* last_star = nullptr;
  // With one run of "*" the greedy sweep is the definition's own loop over positions.
  if (rest == final || consistent_string(string, &last_star))
    return greedy_levels(a.pattern, a.string, final, last_star);
  return bitset_levels(a.pattern, a.string);
}

}  // namespace iop_db
