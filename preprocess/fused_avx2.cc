// AVX2 table lookups of the fused preprocessing: a 256-entry table as sixteen 16-entry byte
// shuffles, and B, G, R triples made with byte shuffles.
#include <immintrin.h>

#include "preprocess/fused_rows.h"

namespace vmx {
namespace {

struct Slices {
  __m256i slice[16];  // entries 16h .. 16h + 15, in both lanes
};

inline void LoadSlices(const uint8_t* table, Slices* s) {
  for (int h = 0; h < 16; ++h) {
    s->slice[h] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * h)));
  }
}

// For slice h, index - 16h lies in 0..15 only for its own entries; the saturating add of 0x70
// keeps those below 0x80 and pushes every other to 0x80 or more, which shuffles to 0.
inline __m256i Lookup32(const Slices& s, __m256i index) {
  const __m256i sixteen = _mm256_set1_epi8(16);
  const __m256i bias = _mm256_set1_epi8(0x70);
  __m256i value = _mm256_setzero_si256();
  for (int h = 0; h < 16; ++h) {
    value = _mm256_or_si256(value, _mm256_shuffle_epi8(s.slice[h], _mm256_adds_epu8(index, bias)));
    index = _mm256_sub_epi8(index, sixteen);
  }
  return value;
}

// Shuffle masks that put pixel m / 3 of channel m % 3 at byte m of three 16-byte blocks.
struct InterleaveMasks {
  __m128i pick[3][3];  // [block][channel]
  InterleaveMasks() {
    for (int q = 0; q < 3; ++q) {
      for (int c = 0; c < 3; ++c) {
        alignas(16) uint8_t mask[16];
        for (int b = 0; b < 16; ++b) {
          const int m = 16 * q + b;
          mask[b] = m % 3 == c ? static_cast<uint8_t>(m / 3) : 0x80;
        }
        pick[q][c] = _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
      }
    }
  }
};

inline void Interleave16(const InterleaveMasks& m, __m128i b, __m128i g, __m128i r, uint8_t* dst) {
  for (int q = 0; q < 3; ++q) {
    const __m128i block = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(b, m.pick[q][0]), _mm_shuffle_epi8(g, m.pick[q][1])),
        _mm_shuffle_epi8(r, m.pick[q][2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * q), block);
  }
}

}  // namespace

int32_t LookupBytes_AVX2(const uint8_t* src, uint8_t* dst, int32_t count, const uint8_t* table) {
  Slices s;
  LoadSlices(table, &s);
  int32_t k = 0;
  for (; k + 32 <= count; k += 32) {
    const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), Lookup32(s, index));
  }
  return k;
}

int32_t LookupInterleave_AVX2(const uint8_t* planeB, const uint8_t* planeG, const uint8_t* planeR,
                              uint8_t* dst, int32_t count, const uint8_t* table,
                              bool identity) {
  Slices s;
  if (!identity) LoadSlices(table, &s);
  static const InterleaveMasks masks;
  int32_t k = 0;
  for (; k + 32 <= count; k += 32) {
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planeB + k));
    __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planeG + k));
    __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planeR + k));
    if (!identity) {
      b = Lookup32(s, b);
      g = Lookup32(s, g);
      r = Lookup32(s, r);
    }
    Interleave16(masks, _mm256_castsi256_si128(b), _mm256_castsi256_si128(g),
                 _mm256_castsi256_si128(r), dst + 3 * k);
    Interleave16(masks, _mm256_extracti128_si256(b, 1), _mm256_extracti128_si256(g, 1),
                 _mm256_extracti128_si256(r, 1), dst + 3 * k + 48);
  }
  return k;
}

}  // namespace vmx
