// AVX2 kernel of the planned resize: eight destination bytes at a time, their taps picked from
// two 16-byte windows by byte shuffles, weights and products as in resize_plan.h.
#include <immintrin.h>
#include <string.h>

#include "preprocess/resize_plan.h"

namespace vmx {
namespace {

inline __m256i LoadWindows(const uint8_t* row, const int32_t* base) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[0]));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[1]));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

inline __m256i NarrowWeights(__m256 wx, __m256 wy) {
  return _mm256_cvttps_epi32(_mm256_mul_ps(wx, wy));
}

// Lanes whose product failed the bracket, as all ones.
inline __m256i Loose(__m256i product) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i band = _mm256_and_si256(_mm256_add_epi32(product, _mm256_set1_epi32(2048)),
                                        _mm256_set1_epi32(0xFFF000));
  return _mm256_andnot_si256(_mm256_cmpeq_epi32(product, zero), _mm256_cmpeq_epi32(band, zero));
}

template <bool kBracket>
inline __m256i Octet(const PlanColumns& columns, int32_t q, const uint8_t* row0,
                     const uint8_t* row1, __m256 ay, __m256 fy, int* loose) {
  const __m256i w0 = LoadWindows(row0, columns.quadBase + q);
  const __m256i w1 = LoadWindows(row1, columns.quadBase + q);
  const __m256i m0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns.quadMasks[q]));
  const __m256i m1 =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns.quadMasks[q] + 32));
  const __m256 ax = _mm256_loadu_ps(columns.weights + 4 * q * 2);
  const __m256 fx = _mm256_loadu_ps(columns.weights + 4 * q * 2 + 8);
  const __m256i q00 = _mm256_mullo_epi32(_mm256_shuffle_epi8(w0, m0), NarrowWeights(ax, ay));
  const __m256i q01 = _mm256_mullo_epi32(_mm256_shuffle_epi8(w1, m0), NarrowWeights(ax, fy));
  const __m256i q10 = _mm256_mullo_epi32(_mm256_shuffle_epi8(w0, m1), NarrowWeights(fx, ay));
  const __m256i q11 = _mm256_mullo_epi32(_mm256_shuffle_epi8(w1, m1), NarrowWeights(fx, fy));
  __m256i sum = _mm256_srli_epi32(q00, kPlanWeightBits);
  sum = _mm256_add_epi32(sum, _mm256_srli_epi32(q01, kPlanWeightBits));
  sum = _mm256_add_epi32(sum, _mm256_srli_epi32(q10, kPlanWeightBits));
  sum = _mm256_add_epi32(sum, _mm256_srli_epi32(q11, kPlanWeightBits));
  if (kBracket) {
    const __m256i bad = _mm256_or_si256(_mm256_or_si256(Loose(q00), Loose(q01)),
                                        _mm256_or_si256(Loose(q10), Loose(q11)));
    *loose = _mm256_movemask_ps(_mm256_castsi256_ps(bad));
  }
  return sum;
}

// Sixteen bytes, in order, from the sums of two octets (every sum is 0 to 255).
inline __m128i NarrowTwo(__m256i s0, __m256i s1) {
  const __m256i words = _mm256_permutevar8x32_epi32(_mm256_packus_epi32(s0, s1),
                                                    _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
  const __m256i bytes = _mm256_packus_epi16(words, words);
  return _mm_unpacklo_epi64(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
}

}  // namespace

void PlanQuads_AVX2(const PlanColumns& columns, const float rowWeights[2], const uint8_t* row0,
                    const uint8_t* row1, uint32_t bracketed, uint8_t* dst, int32_t quads,
                    uint8_t* failedQuads) {
  const __m256 ay = _mm256_set1_ps(rowWeights[0]);
  const __m256 fy = _mm256_set1_ps(rowWeights[1]);
  memset(failedQuads, 0, static_cast<size_t>(quads));
  int32_t q = 0;
  for (; q + 4 <= quads; q += 4) {
    __m256i s0, s1;
    if ((bracketed >> (q / 4) & 1u) == 0) {
      s0 = Octet<false>(columns, q, row0, row1, ay, fy, nullptr);
      s1 = Octet<false>(columns, q + 2, row0, row1, ay, fy, nullptr);
    } else {
      int loose0 = 0, loose1 = 0;
      s0 = Octet<true>(columns, q, row0, row1, ay, fy, &loose0);
      s1 = Octet<true>(columns, q + 2, row0, row1, ay, fy, &loose1);
      failedQuads[q] = (loose0 & 0x0F) != 0;
      failedQuads[q + 1] = (loose0 & 0xF0) != 0;
      failedQuads[q + 2] = (loose1 & 0x0F) != 0;
      failedQuads[q + 3] = (loose1 & 0xF0) != 0;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * q), NarrowTwo(s0, s1));
  }
  for (; q + 2 <= quads; q += 2) {
    int loose = 0;
    const __m256i s = Octet<true>(columns, q, row0, row1, ay, fy, &loose);
    failedQuads[q] = (loose & 0x0F) != 0;
    failedQuads[q + 1] = (loose & 0xF0) != 0;
    const __m128i bytes = NarrowTwo(s, s);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 4 * q), bytes);
  }
}

}  // namespace vmx
