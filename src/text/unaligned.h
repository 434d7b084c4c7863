// Words read from bytes at any address, as the machine orders them. Lowest layer (text/): no
// module state.
#ifndef IOP_DB_SRC_TEXT_UNALIGNED_H
#define IOP_DB_SRC_TEXT_UNALIGNED_H

#include <cstdint>
#include <cstring>

namespace iop_db {

inline uint32_t read_u32(const char* at) {
  uint32_t value;
  memcpy(&value, at, sizeof value);
  return value;
}

inline uint64_t read_u64(const char* at) {
  uint64_t value;
  memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace iop_db

#endif
