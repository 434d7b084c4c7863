// The comparison as defined: each call traces, reads pattern characters one by one, lets a "*"
// in the string decide, and at an unescaped "*" tries the rest of the pattern at every string
// position by calling itself. A character cut short by the NUL fits nothing.
#include "like_oracle.h"

#include <unicode/uchar.h>

namespace iop_db_test {

namespace {

struct Char {
  uint32_t value;
  bool truncated;
};

// Length by lead byte for reading: 0x80..0xDF announce two bytes.
Char read_one(const uint8_t** at) {
  const uint8_t* p = *at;
  const uint8_t b = *p++;
  int more;
  uint32_t value;
  if (b <= 0x7F) {
    more = 0;
    value = b;
  } else if (b <= 0xDF) {
    more = 1;
    value = b & 0x1F;
  } else if (b <= 0xEF) {
    more = 2;
    value = b & 0x0F;
  } else {
    more = 3;
    value = b & 0x07;
  }
  for (; more > 0; --more) {
    if (*p == 0) {
      *at = p;
      return {0, true};
    }
    value = value << 6 | (*p++ & 0x3F);
  }
  *at = p;
  return {value, false};
}

// Length by lead byte for stepping: 0x80..0xC1 count one byte.
const uint8_t* step_one(const uint8_t* s) {
  const uint8_t b = *s;
  int n = b <= 0xC1 ? 1 : b <= 0xDF ? 2 : b <= 0xEF ? 3 : 4;
  for (; n > 0 && *s != 0; --n) ++s;
  return s;
}

bool is(Char c, char special) {
  return !c.truncated && c.value == static_cast<uint8_t>(special);
}

std::string text(const uint8_t* p) {
  return reinterpret_cast<const char*>(p);
}

int compare(const uint8_t* p, const uint8_t* s, OracleCalls* calls);

int match_all(const uint8_t* p, const uint8_t* s, OracleCalls* calls) {
  for (; *p == '*' || *p == '_'; ++p) {
    if (*p == '_') {
      if (*s == 0) return 0;
      s = step_one(s);
    }
  }
  if (*p == 0) return 1;
  if (*s == 0) return 0;
  for (; *s != 0; s = step_one(s))
    if (compare(p, s, calls)) return 1;
  return 0;
}

int compare(const uint8_t* p, const uint8_t* s, OracleCalls* calls) {
  if (calls != nullptr) calls->emplace_back(text(p), text(s));
  if (*p == 0) return *s == 0;
  bool escaped = false;
  for (;;) {
    const Char c = read_one(&p);
    if (*s == '*') return 1;
    if (!escaped && is(c, '*')) return match_all(p, s, calls);
    if (!escaped && is(c, '_')) {
      if (*s == 0) return 0;
      s = step_one(s);
    } else if (!escaped && is(c, '\\')) {
      escaped = true;
    } else {
      if (*s == 0) return 0;
      const Char d = read_one(&s);
      if (c.truncated || d.truncated) return 0;
      if (u_foldCase(static_cast<UChar32>(c.value), U_FOLD_CASE_DEFAULT) !=
          u_foldCase(static_cast<UChar32>(d.value), U_FOLD_CASE_DEFAULT))
        return 0;
      escaped = false;
    }
    if (*p == 0) return *s == 0;
  }
}

}  // namespace

int oracle_like_compare(const uint8_t* pattern, const uint8_t* string, OracleCalls* calls) {
  return compare(pattern, string, calls);
}

int match_all_runs(const std::string& pattern) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(pattern.c_str());
  int runs = 0;
  bool escaped = false;
  while (*p != 0) {
    const Char c = read_one(&p);
    if (!escaped && is(c, '*')) {
      ++runs;
      while (*p == '*' || *p == '_') ++p;
    } else {
      escaped = !escaped && is(c, '\\');
    }
  }
  return runs;
}

}  // namespace iop_db_test
