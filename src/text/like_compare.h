// The wildcard comparison of keys and values: "*" any run, "_" one character, "\" escape, over
// case-folded UTF-8, plus the rule that a "*" met in the string fits.
#ifndef IOP_DB_SRC_TEXT_LIKE_COMPARE_H
#define IOP_DB_SRC_TEXT_LIKE_COMPARE_H

#include <cstdint>

namespace iop_db {

// Returns 1 when `string` fits `pattern`, 0 otherwise. `escape` is not read: the escape is
// always "\". Allocates nothing for valid UTF-8 strings and short ones; see like_compare.cpp.
// Where it must allocate and cannot, it returns kLikeNoMemory: the answer is then unknown.
int icuLikeCompare(const uint8_t* pattern, const uint8_t* string, int escape);

inline constexpr int kLikeNoMemory = -1;

// The bytes that the comparison reads as one pattern character from its lead byte: 0x80..0xDF
// lead two bytes (so 0x80..0xC1 too), and continuation bytes are not checked. A character whose
// bytes the NUL cuts short fits nothing.
inline constexpr int pattern_char_length(uint8_t lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The folding that the comparison applies to each character before comparing it: Unicode simple
// case folding, ICU's u_foldCase with the default options. `c` is a Unicode scalar value.
uint32_t fold_case(uint32_t c);

inline int icuLikeCompare(const char* pattern, const char* string) {
  return icuLikeCompare(reinterpret_cast<const uint8_t*>(pattern),
                        reinterpret_cast<const uint8_t*>(string), 0);
}

}  // namespace iop_db

#endif
