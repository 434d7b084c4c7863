// The hash by which the tools find a text among many (a query id, a line's conditions) without
// keeping a copy of each: equal hashes are only a hint, and every user compares the texts.
#ifndef IOP_DB_TOOLS_DATABASE_TEXT_HASH_H
#define IOP_DB_TOOLS_DATABASE_TEXT_HASH_H

#include <cstdint>
#include <string_view>

namespace iop_db_tool {

inline constexpr uint64_t kTextHashSeed = 0xcbf29ce484222325u;

// FNV-1a over the bytes, continuing from `h`: a text given in pieces hashes as when given whole.
inline uint64_t hash_bytes(std::string_view text, uint64_t h) {
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  return h;
}

// Mixed so that the low bits, which pick a slot, depend on every byte.
inline uint64_t hash_mixed(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdu;
  return h ^ (h >> 33);
}

// `text` hashed after `seed` (a hash of the texts before), mixed.
inline uint64_t text_hash(std::string_view text, uint64_t seed = kTextHashSeed) {
  return hash_mixed(hash_bytes(text, seed));
}

}  // namespace iop_db_tool

#endif
