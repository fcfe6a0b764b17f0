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

// rint(fl32(column x row)).
inline __m256i NarrowWeights(__m256 column, __m256 row) {
  return _mm256_cvtps_epi32(_mm256_mul_ps(column, row));
}

// Lanes whose product failed the bracket, as all ones.
inline __m256i Loose(__m256i product) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i band = _mm256_and_si256(_mm256_add_epi32(product, _mm256_set1_epi32(2048)),
                                        _mm256_set1_epi32(0xFFF000));
  return _mm256_andnot_si256(_mm256_cmpeq_epi32(product, zero), _mm256_cmpeq_epi32(band, zero));
}

// A row's factors and its own weights Y0 and Y1, in every lane.
struct RowFactors {
  __m256 ay, fy;
  __m256i y0, y1;
};

template <bool kBracket, bool kWide>
__attribute__((always_inline)) inline __m256i Octet(const PlanColumns& columns, int32_t q,
                                                    const uint8_t* row0, const uint8_t* row1,
                                                    const RowFactors& row, int* loose) {
  const Windows<kWide> w0(row0, columns.quadBase + q), w1(row1, columns.quadBase + q);
  const uint8_t* m0 = columns.quadMasks[q];
  const uint8_t* m1 = m0 + 32;
  const __m256 ax = _mm256_loadu_ps(columns.weights + 4 * q * 2);
  const __m256 fx = _mm256_loadu_ps(columns.weights + 4 * q * 2 + 8);
  // The middle taps' weights by subtraction from the row's own (see resize_plan.h).
  const __m256i w00 = NarrowWeights(ax, row.ay), w11 = NarrowWeights(fx, row.fy);
  const __m256i q00 = _mm256_mullo_epi32(w0.Pick(m0), w00);
  const __m256i q01 = _mm256_mullo_epi32(w1.Pick(m0), _mm256_sub_epi32(row.y1, w11));
  const __m256i q10 = _mm256_mullo_epi32(w0.Pick(m1), _mm256_sub_epi32(row.y0, w00));
  const __m256i q11 = _mm256_mullo_epi32(w1.Pick(m1), w11);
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
  // Both packs stay within their 128-bit lanes: each lane ends with four bytes of s0, then four
  // of s1 (twice), and one permutation puts the lanes' dwords in order.
  const __m256i words = _mm256_packus_epi32(s0, s1);
  const __m256i bytes = _mm256_packus_epi16(words, words);
  return _mm256_castsi256_si128(
      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5)));
}

}  // namespace

namespace {

// Lists in |failed| the groups of four of the octet at |q| whose lanes in |loose| failed.
inline void NoteLoose(int32_t q, int loose, int32_t* failed, int32_t* failures) {
  if ((loose & 0x0F) != 0) failed[(*failures)++] = q;
  if ((loose & 0xF0) != 0) failed[(*failures)++] = q + 1;
}

// The octet at |q|, bracketed when its quad bits ask for it, its failed groups of four listed in
// |failed|.
template <bool kWide>
__attribute__((always_inline)) inline __m256i OctetAsCertified(
    const PlanColumns& columns, int32_t q, const uint8_t* row0, const uint8_t* row1,
    const RowFactors& row, const uint32_t* quadBits, int32_t* failed, int32_t* failures) {
  if ((quadBits[q / 32] >> (q % 32) & 3u) == 0) {
    return Octet<false, kWide>(columns, q, row0, row1, row, nullptr);
  }
  int loose = 0;
  const __m256i s = Octet<true, kWide>(columns, q, row0, row1, row, &loose);
  NoteLoose(q, loose, failed, failures);
  return s;
}

// The group of sixteen bytes at |q| of a row whose certificate leaves some of its octets to the
// bracket. Out of line, so that the plain groups' loop keeps its registers.
template <bool kWide>
__attribute__((noinline)) __m128i PlanBracketedGroup(const PlanColumns& columns, int32_t q,
                                                     const uint8_t* row0, const uint8_t* row1,
                                                     const RowFactors& row,
                                                     const uint32_t* quadBits, int32_t* failed,
                                                     int32_t* failures) {
  const __m256i s0 =
      OctetAsCertified<kWide>(columns, q, row0, row1, row, quadBits, failed, failures);
  const __m256i s1 =
      OctetAsCertified<kWide>(columns, q + 2, row0, row1, row, quadBits, failed, failures);
  return NarrowTwo(s0, s1);
}

// The whole groups of sixteen of a row not certified yet, every octet bracketed; returns the
// groups of four done.
template <bool kWide>
__attribute__((noinline)) int32_t PlanFreshGroups(const PlanColumns& columns, const uint8_t* row0,
                                                  const uint8_t* row1, const RowFactors& row,
                                                  uint8_t* dst, int32_t quads, int32_t* failed,
                                                  int32_t* failures) {
  int32_t q = 0;
  for (; q + 4 <= quads; q += 4) {
    int loose0 = 0, loose1 = 0;
    const __m256i s0 = Octet<true, kWide>(columns, q, row0, row1, row, &loose0);
    const __m256i s1 = Octet<true, kWide>(columns, q + 2, row0, row1, row, &loose1);
    if ((loose0 | loose1) != 0) {
      NoteLoose(q, loose0, failed, failures);
      NoteLoose(q + 2, loose1, failed, failures);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * q), NarrowTwo(s0, s1));
  }
  return q;
}

// Destination bytes [0, 4 x quads) of row |r|: a group of sixteen at a time under its group bit,
// and within a bracketed group each octet under its quad bits.
template <bool kWide>
int32_t PlanQuads(const PlanColumns& columns, const PlanRows& rows, int32_t r, const uint8_t* row0,
                  const uint8_t* row1, uint8_t* dst, int32_t quads, int32_t* failed) {
  const RowFactors row{_mm256_set1_ps(rows.weights[r][0]), _mm256_set1_ps(rows.weights[r][1]),
                       _mm256_set1_epi32(rows.alone[r][0]), _mm256_set1_epi32(rows.alone[r][1])};
  uint32_t groups = rows.bracketed[r];
  const uint32_t* quadBits = rows.bracketedQuads[r];
  int32_t failures = 0;
  int32_t q = 0;
  if (groups == ~0u) {
    q = PlanFreshGroups<kWide>(columns, row0, row1, row, dst, quads, failed, &failures);
  } else {
    for (; q + 4 <= quads; q += 4, groups >>= 1) {
      __m128i bytes;
      if ((groups & 1u) == 0) {
        bytes = NarrowTwo(Octet<false, kWide>(columns, q, row0, row1, row, nullptr),
                          Octet<false, kWide>(columns, q + 2, row0, row1, row, nullptr));
      } else {
        bytes = PlanBracketedGroup<kWide>(columns, q, row0, row1, row, quadBits, failed, &failures);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * q), bytes);
    }
  }
  // The octets after the last whole group of sixteen; an odd last group of four is left to the
  // caller.
  for (; q + 2 <= quads; q += 2) {
    const __m256i s =
        OctetAsCertified<kWide>(columns, q, row0, row1, row, quadBits, failed, &failures);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 4 * q), NarrowTwo(s, s));
  }
  if (q < quads) failed[failures++] = q;
  return failures;
}

}  // namespace

int32_t PlanQuads16_AVX2(const PlanColumns& columns, const PlanRows& rows, int32_t r,
                         const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int32_t quads,
                         int32_t* failed) {
  return PlanQuads<false>(columns, rows, r, row0, row1, dst, quads, failed);
}

int32_t PlanQuads32_AVX2(const PlanColumns& columns, const PlanRows& rows, int32_t r,
                         const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int32_t quads,
                         int32_t* failed) {
  return PlanQuads<true>(columns, rows, r, row0, row1, dst, quads, failed);
}

}  // namespace vmx
