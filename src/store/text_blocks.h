// A text read in 64-byte blocks, each turned into one bit mask per byte class that the index's
// builder acts on (bit i for the block's byte i), so that it walks lines and tokens from bit to
// bit instead of byte to byte: LF, space, "=", double quote and NUL. A token's trailing CRs are
// looked at only where it ends, and bytes of 0x80 and up mean nothing to the builder. The LFs,
// which size the builder's table, are counted in the same blocks without masks. SSE2 on x86-64,
// NEON on arm64, bytes elsewhere. Middle layer (store/): no state; uses only the platform.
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
  uint64_t nul;
};

#if defined(__SSE2__)
struct Block {
  __m128i bytes[4];
};

__attribute__((always_inline)) inline Block load_block(const char* p) {
  const auto* at = reinterpret_cast<const __m128i*>(p);
  return {{_mm_loadu_si128(at), _mm_loadu_si128(at + 1), _mm_loadu_si128(at + 2),
           _mm_loadu_si128(at + 3)}};
}

__attribute__((always_inline)) inline uint64_t bits_of(const Block& block, char c) {
  const __m128i wanted = _mm_set1_epi8(c);
  const auto bits = [wanted](__m128i bytes) {
    return static_cast<uint64_t>(
        static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted))));
  };
  return bits(block.bytes[0]) | bits(block.bytes[1]) << 16 | bits(block.bytes[2]) << 32 |
         bits(block.bytes[3]) << 48;
}
#elif defined(__aarch64__) && defined(__ARM_NEON)
struct Block {
  uint8x16_t bytes[4];
};

__attribute__((always_inline)) inline Block load_block(const char* p) {
  const auto* at = reinterpret_cast<const uint8_t*>(p);
  return {{vld1q_u8(at), vld1q_u8(at + 16), vld1q_u8(at + 32), vld1q_u8(at + 48)}};
}

// Each equal byte keeps its bit of its group of eight; pairwise sums gather the 64 bits.
__attribute__((always_inline)) inline uint64_t bits_of(const Block& block, char c) {
  const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t wanted = vdupq_n_u8(static_cast<uint8_t>(c));
  const auto bits = [wanted, weights](uint8x16_t bytes) {
    return vandq_u8(vceqq_u8(bytes, wanted), weights);
  };
  uint8x16_t sum = vpaddq_u8(vpaddq_u8(bits(block.bytes[0]), bits(block.bytes[1])),
                             vpaddq_u8(bits(block.bytes[2]), bits(block.bytes[3])));
  sum = vpaddq_u8(sum, sum);
  return vgetq_lane_u64(vreinterpretq_u64_u8(sum), 0);
}
#else
struct Block {
  const char* bytes;
};

inline Block load_block(const char* p) {
  return {p};
}

inline uint64_t bits_of(const Block& block, char c) {
  uint64_t bits = 0;
  for (size_t i = 0; i < kTextBlock; ++i) bits |= static_cast<uint64_t>(block.bytes[i] == c) << i;
  return bits;
}
#endif

__attribute__((always_inline)) inline BlockMasks classify_block(const char* p) {
  const Block block = load_block(p);
  return {bits_of(block, '\n'), bits_of(block, ' '), bits_of(block, '='), bits_of(block, '"'),
          bits_of(block, '\0')};
}

// The blocks whose LFs a byte lane can count before it overflows.
inline constexpr size_t kMostBlocks = 255;

// The LFs of the `length` bytes at `text`. Each byte lane counts its LFs in a byte, summed
// every kMostBlocks blocks.
inline uint64_t count_lfs(const char* text, size_t length) {
  uint64_t lfs = 0;
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (length - at >= kTextBlock) {
    __m128i counts[4] = {zero, zero, zero, zero};
    for (size_t n = 0; n < kMostBlocks && length - at >= kTextBlock; ++n, at += kTextBlock) {
      const Block block = load_block(text + at);
      for (int i = 0; i < 4; ++i)
        counts[i] = _mm_sub_epi8(counts[i], _mm_cmpeq_epi8(block.bytes[i], lf));
    }
    for (const __m128i count : counts) {
      const __m128i sums = _mm_sad_epu8(count, zero);
      lfs += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
  }
#elif defined(__aarch64__) && defined(__ARM_NEON)
  const uint8x16_t lf = vdupq_n_u8('\n');
  while (length - at >= kTextBlock) {
    uint8x16_t counts[4] = {vdupq_n_u8(0), vdupq_n_u8(0), vdupq_n_u8(0), vdupq_n_u8(0)};
    for (size_t n = 0; n < kMostBlocks && length - at >= kTextBlock; ++n, at += kTextBlock) {
      const Block block = load_block(text + at);
      for (int i = 0; i < 4; ++i) counts[i] = vsubq_u8(counts[i], vceqq_u8(block.bytes[i], lf));
    }
    for (const uint8x16_t count : counts) lfs += vaddlvq_u8(count);
  }
#endif
  for (; at < length; ++at) lfs += text[at] == '\n';
  return lfs;
}

}  // namespace iop_db

#endif
