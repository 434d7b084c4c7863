// A text read in 64-byte blocks, each turned into one bit mask per byte class that the line format
// acts on (bit i for the block's byte i), so that the index's builder walks lines and tokens from
// bit to bit instead of byte to byte. SSE2 on x86-64, NEON on arm64, bytes elsewhere. Middle layer
// (store/): no state; uses only the platform.
#ifndef IOP_DB_SRC_STORE_TEXT_BLOCKS_H
#define IOP_DB_SRC_STORE_TEXT_BLOCKS_H

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace iop_db {

inline constexpr size_t kTextBlock = 64;

struct BlockMasks {
  uint64_t lf;
  uint64_t space;
  uint64_t equals;
  uint64_t quote;
  uint64_t cr;
  uint64_t nul;
};

#if defined(__SSE2__)
inline BlockMasks classify_block(const char* p) {
  __m128i bytes[4];
  for (int i = 0; i < 4; ++i)
    bytes[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
  const auto mask = [&bytes](char c) {
    const __m128i wanted = _mm_set1_epi8(c);
    uint64_t bits = 0;
    for (int i = 0; i < 4; ++i)
      bits |= static_cast<uint64_t>(
                  static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes[i], wanted))))
              << (16 * i);
    return bits;
  };
  return {mask('\n'), mask(' '), mask('='), mask('"'), mask('\r'), mask('\0')};
}
#elif defined(__aarch64__) && defined(__ARM_NEON)
inline BlockMasks classify_block(const char* p) {
  uint8x16_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = vld1q_u8(reinterpret_cast<const uint8_t*>(p + 16 * i));
  // Each equal byte keeps its bit of its group of eight; pairwise sums gather the 64 bits.
  const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const auto mask = [&bytes, weights](char c) {
    const uint8x16_t wanted = vdupq_n_u8(static_cast<uint8_t>(c));
    uint8x16_t bits[4];
    for (int i = 0; i < 4; ++i) bits[i] = vandq_u8(vceqq_u8(bytes[i], wanted), weights);
    uint8x16_t sum = vpaddq_u8(vpaddq_u8(bits[0], bits[1]), vpaddq_u8(bits[2], bits[3]));
    sum = vpaddq_u8(sum, sum);
    return vgetq_lane_u64(vreinterpretq_u64_u8(sum), 0);
  };
  return {mask('\n'), mask(' '), mask('='), mask('"'), mask('\r'), mask('\0')};
}
#else
inline BlockMasks classify_block(const char* p) {
  BlockMasks masks = {0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < kTextBlock; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    switch (p[i]) {
      case '\n':
        masks.lf |= bit;
        break;
      case ' ':
        masks.space |= bit;
        break;
      case '=':
        masks.equals |= bit;
        break;
      case '"':
        masks.quote |= bit;
        break;
      case '\r':
        masks.cr |= bit;
        break;
      case '\0':
        masks.nul |= bit;
        break;
      default:
        break;
    }
  }
  return masks;
}
#endif

}  // namespace iop_db

#endif
