// A hash of bytes under a secret key, for tables whose keys come from a database: a hash without
// a secret can be undone step by step, and a file's author could then bring keys that all fall on
// one slot or bucket, which makes filling the table quadratic in them. Lowest layer (text/): no
// module state.
#ifndef IOP_DB_SRC_TEXT_KEYED_HASH_H
#define IOP_DB_SRC_TEXT_KEYED_HASH_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "text/unaligned.h"

namespace iop_db {

struct HashKey {
  uint64_t words[3];
};

// Words from the system's random source, which no file's author can foresee.
inline HashKey random_hash_key() {
  HashKey key;
  arc4random_buf(key.words, sizeof key.words);
  return key;
}

// The product of two words, its low half and its high half added without carries.
inline uint64_t folded_product(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// Eight bytes at a time, each folded into the hash by a product with the hash, both mixed with
// words of the key. The tail is read as the last eight bytes, or the last four and the first
// four, overlapping what came before: every byte is read and none outside the `length` bytes.
// The high half is the better mixed.
inline uint64_t keyed_hash(const char* bytes, size_t length, const HashKey& key) {
  uint64_t hash = key.words[0] ^ length;
  size_t i = 0;
  for (; i + sizeof(uint64_t) < length; i += sizeof(uint64_t))
    hash = folded_product(read_u64(bytes + i) ^ key.words[1], hash ^ key.words[2]);
  uint64_t tail;
  if (length >= sizeof(uint64_t)) {
    tail = read_u64(bytes + length - sizeof(uint64_t));
  } else if (length >= sizeof(uint32_t)) {
    tail = uint64_t{read_u32(bytes)} << 32 | read_u32(bytes + length - sizeof(uint32_t));
  } else {
    tail = 0;
    for (; i < length; ++i) tail = tail << 8 | static_cast<uint8_t>(bytes[i]);
  }
  return folded_product(tail ^ key.words[1], hash ^ key.words[2]);
}

}  // namespace iop_db

#endif
