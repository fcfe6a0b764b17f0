// SSE2 row kernels of the conversion (the base set of x86-64: no flag needed).
#include <emmintrin.h>

#include "preprocess/rgb_convert_row.h"

namespace vmx {

// Since 1024 x Y is a whole multiple of 1024, (1024 Y + t) / 1024 clamped to [0, 255] equals
// Y + floor(t / 1024) clamped: the chroma terms shrink to 16 bits once per pair, and a saturating
// pack does both limits.
int32_t ConvertRowPair_SSE2(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                            uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1,
                            int32_t width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(128);
  // Factors of (U, V) for one madd per pair.
  const __m128i coefR = _mm_setr_epi16(0, 1434, 0, 1434, 0, 1434, 0, 1434);
  const __m128i coefG = _mm_setr_epi16(-348, -727, -348, -727, -348, -727, -348, -727);
  const __m128i coefB = _mm_setr_epi16(1813, 0, 1813, 0, 1813, 0, 1813, 0);
  int32_t j = 0;
  for (; j + 16 <= width; j += 16) {
    const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + j));
    const __m128i uvLo = _mm_sub_epi16(_mm_unpacklo_epi8(pairs, zero), bias);
    const __m128i uvHi = _mm_sub_epi16(_mm_unpackhi_epi8(pairs, zero), bias);
    const __m128i coefs[3] = {coefR, coefG, coefB};
    __m128i termLo[3], termHi[3];
    for (int c = 0; c < 3; ++c) {
      const __m128i t = _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(uvLo, coefs[c]), 10),
                                        _mm_srai_epi32(_mm_madd_epi16(uvHi, coefs[c]), 10));
      termLo[c] = _mm_unpacklo_epi16(t, t);  // one term for both pixels of a pair
      termHi[c] = _mm_unpackhi_epi16(t, t);
    }
    const uint8_t* rows[2] = {luma0 + j, luma1 + j};
    const int64_t outs[2] = {out0 + j, out1 + j};
    uint8_t* planes[3] = {outR, outG, outB};
    for (int r = 0; r < 2; ++r) {
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r]));
      const __m128i yLo = _mm_unpacklo_epi8(y, zero);
      const __m128i yHi = _mm_unpackhi_epi8(y, zero);
      for (int c = 0; c < 3; ++c) {
        const __m128i value =
            _mm_packus_epi16(_mm_add_epi16(yLo, termLo[c]), _mm_add_epi16(yHi, termHi[c]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[c] + outs[r]), value);
      }
    }
  }
  return j;
}

int64_t MaxByte_SSE2(const uint8_t* p, int64_t count, uint8_t* top) {
  __m128i acc = _mm_set1_epi8(static_cast<char>(*top));
  int64_t k = 0;
  for (; k + 16 <= count; k += 16) {
    acc = _mm_max_epu8(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
  }
  alignas(16) uint8_t lanes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
  uint8_t largest = *top;
  for (const uint8_t lane : lanes) largest = lane > largest ? lane : largest;
  *top = largest;
  return k;
}

}  // namespace vmx
