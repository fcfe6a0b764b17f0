// AVX2 kernel of the planned resize: eight destination bytes at a time, their taps picked from
// two 16-byte windows by byte shuffles, weights and products as in resize_plan.h.
#include <immintrin.h>
#include <string.h>

#include "preprocess/resize_plan.h"

namespace vmx {
namespace {

// The 16 bytes at |offset| of the two groups' windows, in the two lanes.
inline __m256i LoadWindows(const uint8_t* row, const int32_t* base, int32_t offset) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[0] + offset));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[1] + offset));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// The tap bytes of two groups of four from their windows, through the masks at |masks|.
template <bool kWide>
struct Windows {
  __m256i lo, hi;
  Windows(const uint8_t* row, const int32_t* base)
      : lo(LoadWindows(row, base, 0)), hi(kWide ? LoadWindows(row, base, 16) : lo) {}
  __m256i Pick(const uint8_t* masks) const {
    const __m256i low =
        _mm256_shuffle_epi8(lo, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks)));
    if (!kWide) return low;
    return _mm256_or_si256(
        low,
        _mm256_shuffle_epi8(hi, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + 64))));
  }
};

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

template <bool kBracket, bool kWide>
__attribute__((always_inline)) inline __m256i Octet(const PlanColumns& columns, int32_t q,
                                                    const uint8_t* row0, const uint8_t* row1,
                                                    __m256 ay, __m256 fy, int* loose) {
  const Windows<kWide> w0(row0, columns.quadBase + q), w1(row1, columns.quadBase + q);
  const uint8_t* m0 = columns.quadMasks[q];
  const uint8_t* m1 = m0 + 32;
  const __m256 ax = _mm256_loadu_ps(columns.weights + 4 * q * 2);
  const __m256 fx = _mm256_loadu_ps(columns.weights + 4 * q * 2 + 8);
  const __m256i q00 = _mm256_mullo_epi32(w0.Pick(m0), NarrowWeights(ax, ay));
  const __m256i q01 = _mm256_mullo_epi32(w1.Pick(m0), NarrowWeights(ax, fy));
  const __m256i q10 = _mm256_mullo_epi32(w0.Pick(m1), NarrowWeights(fx, ay));
  const __m256i q11 = _mm256_mullo_epi32(w1.Pick(m1), NarrowWeights(fx, fy));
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

namespace {

template <bool kWide>
int32_t PlanQuads(const PlanColumns& columns, const float rowWeights[2], const uint8_t* row0,
                  const uint8_t* row1, uint32_t bracketed, uint8_t* dst, int32_t quads,
                  int32_t* failed) {
  const __m256 ay = _mm256_set1_ps(rowWeights[0]);
  const __m256 fy = _mm256_set1_ps(rowWeights[1]);
  int32_t failures = 0;
  // Lists the groups of four of the octet at |q| whose lanes failed.
  const auto note = [&](int32_t q, int loose) {
    if ((loose & 0x0F) != 0) failed[failures++] = q;
    if ((loose & 0xF0) != 0) failed[failures++] = q + 1;
  };
  int32_t q = 0;
  for (; q + 4 <= quads; q += 4, bracketed >>= 1) {
    __m256i s0, s1;
    if ((bracketed & 1u) == 0) {
      s0 = Octet<false, kWide>(columns, q, row0, row1, ay, fy, nullptr);
      s1 = Octet<false, kWide>(columns, q + 2, row0, row1, ay, fy, nullptr);
    } else {
      int loose0 = 0, loose1 = 0;
      s0 = Octet<true, kWide>(columns, q, row0, row1, ay, fy, &loose0);
      s1 = Octet<true, kWide>(columns, q + 2, row0, row1, ay, fy, &loose1);
      if ((loose0 | loose1) != 0) {
        note(q, loose0);
        note(q + 2, loose1);
      }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * q), NarrowTwo(s0, s1));
  }
  // The octets after the last whole group of sixteen, under that group's bit; an odd last group
  // of four is left to the caller.
  for (; q + 2 <= quads; q += 2) {
    int loose = 0;
    __m256i s;
    if ((bracketed & 1u) == 0) {
      s = Octet<false, kWide>(columns, q, row0, row1, ay, fy, nullptr);
    } else {
      s = Octet<true, kWide>(columns, q, row0, row1, ay, fy, &loose);
      note(q, loose);
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 4 * q), NarrowTwo(s, s));
  }
  if (q < quads) failed[failures++] = q;
  return failures;
}

}  // namespace

int32_t PlanQuads16_AVX2(const PlanColumns& columns, const float rowWeights[2], const uint8_t* row0,
                         const uint8_t* row1, uint32_t bracketed, uint8_t* dst, int32_t quads,
                         int32_t* failed) {
  return PlanQuads<false>(columns, rowWeights, row0, row1, bracketed, dst, quads, failed);
}

int32_t PlanQuads32_AVX2(const PlanColumns& columns, const float rowWeights[2], const uint8_t* row0,
                         const uint8_t* row1, uint32_t bracketed, uint8_t* dst, int32_t quads,
                         int32_t* failed) {
  return PlanQuads<true>(columns, rowWeights, row0, row1, bracketed, dst, quads, failed);
}

}  // namespace vmx
