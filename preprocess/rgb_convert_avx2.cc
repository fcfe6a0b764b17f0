// AVX2 row kernel of the conversion: the SSE2 kernel's arithmetic on 32 pixels at a time. Every
// step stays within its 128-bit lane, and the lanes come out in pixel order.
#include <immintrin.h>

#include "preprocess/rgb_convert_row.h"

namespace vmx {
namespace {

// The factors of U and V side by side in each 32-bit lane, for one madd per pair.
inline __m256i UvFactors(int16_t u, int16_t v) {
  const uint32_t both =
      static_cast<uint16_t>(u) | (static_cast<uint32_t>(static_cast<uint16_t>(v)) << 16);
  return _mm256_set1_epi32(static_cast<int32_t>(both));
}

// The constants of a row pair, and where its six output rows start.
struct RowPairKernel {
  RowPairKernel(const uint8_t* l0, const uint8_t* l1, const uint8_t* chroma, uint8_t* outR,
                uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1)
      : luma0(l0),
        luma1(l1),
        uv(chroma),
        rows{{outR + out0, outR + out1}, {outG + out0, outG + out1}, {outB + out0, outB + out1}},
        bias(_mm256_set1_epi16(128)),
        coefs{UvFactors(0, 1434), UvFactors(-348, -727), UvFactors(1813, 0)} {}

  // Columns [j, j + 32) (j even); returns |largest| raised by every byte written when kMax.
  template <bool kMax>
  __attribute__((always_inline)) __m256i Block(int32_t j, __m256i largest) const {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uv + j));
    const __m256i uvLo = _mm256_sub_epi16(_mm256_unpacklo_epi8(pairs, zero), bias);
    const __m256i uvHi = _mm256_sub_epi16(_mm256_unpackhi_epi8(pairs, zero), bias);
    __m256i termLo[3], termHi[3];
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
      const __m256i t =
          _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(uvLo, coefs[c]), 10),
                             _mm256_srai_epi32(_mm256_madd_epi16(uvHi, coefs[c]), 10));
      termLo[c] = _mm256_unpacklo_epi16(t, t);  // one term for both pixels of a pair
      termHi[c] = _mm256_unpackhi_epi16(t, t);
    }
    const uint8_t* luma[2] = {luma0 + j, luma1 + j};
#pragma GCC unroll 2
    for (int r = 0; r < 2; ++r) {
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma[r]));
      const __m256i yLo = _mm256_unpacklo_epi8(y, zero);
      const __m256i yHi = _mm256_unpackhi_epi8(y, zero);
#pragma GCC unroll 3
      for (int c = 0; c < 3; ++c) {
        const __m256i value =
            _mm256_packus_epi16(_mm256_add_epi16(yLo, termLo[c]), _mm256_add_epi16(yHi, termHi[c]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows[c][r] + j), value);
        if (kMax) largest = _mm256_max_epu8(largest, value);
      }
    }
    return largest;
  }

  const uint8_t* luma0;
  const uint8_t* luma1;
  const uint8_t* uv;
  uint8_t* rows[3][2];
  __m256i bias;
  __m256i coefs[3];
};

}  // namespace

int32_t ConvertRowPair_AVX2(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                            uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1,
                            int32_t width) {
  const RowPairKernel k(luma0, luma1, uv, outR, outG, outB, out0, out1);
  int32_t j = 0;
  for (; j + 32 <= width; j += 32) k.Block<false>(j, _mm256_setzero_si256());
  return j;
}

int32_t ConvertRowPairMax_AVX2(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                               uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                               int64_t out1, int32_t width, uint8_t* top) {
  if (width < 32) return 0;
  const RowPairKernel k(luma0, luma1, uv, outR, outG, outB, out0, out1);
  __m256i largest = _mm256_set1_epi8(static_cast<char>(*top));
  int32_t j = 0;
  for (; j + 32 <= width; j += 32) largest = k.Block<true>(j, largest);
  // The width is even, so the last block starts on a pair.
  if (j < width) largest = k.Block<true>(width - 32, largest);
  __m128i m = _mm_max_epu8(_mm256_castsi256_si128(largest), _mm256_extracti128_si256(largest, 1));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
  *top = static_cast<uint8_t>(_mm_cvtsi128_si32(m));
  return width;
}

}  // namespace vmx
