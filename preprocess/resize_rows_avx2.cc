// AVX2 row kernel of the resize: four products of double weights and pixels per instruction,
// each truncated on its own, exactly as the plain loop does it.
#include <immintrin.h>
#include <string.h>

#include "preprocess/resize_rows.h"

namespace vmx {
namespace {

// Four destination bytes' sums from their pixels (as int32) and column fractions. Each product
// is truncated on its own; the truncated values are whole numbers below 256, so adding them in
// double is exact and one conversion serves all four.
inline __m128i Sum4(__m128i p00, __m128i p01, __m128i p10, __m128i p11, __m256d x, __m256d vay,
                    __m256d vfy) {
  constexpr int kTrunc = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
  const __m256d ax = _mm256_sub_pd(_mm256_set1_pd(1.0), x);
  const __m256d t00 =
      _mm256_round_pd(_mm256_mul_pd(_mm256_mul_pd(ax, vay), _mm256_cvtepi32_pd(p00)), kTrunc);
  const __m256d t01 =
      _mm256_round_pd(_mm256_mul_pd(_mm256_mul_pd(ax, vfy), _mm256_cvtepi32_pd(p01)), kTrunc);
  const __m256d t10 =
      _mm256_round_pd(_mm256_mul_pd(_mm256_mul_pd(x, vay), _mm256_cvtepi32_pd(p10)), kTrunc);
  const __m256d t11 =
      _mm256_round_pd(_mm256_mul_pd(_mm256_mul_pd(x, vfy), _mm256_cvtepi32_pd(p11)), kTrunc);
  return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(t00, t01), _mm256_add_pd(t10, t11)));
}

}  // namespace

int32_t BlendPairs_AVX2(const uint32_t* pairs0, const uint32_t* pairs1, const double* fx,
                        int32_t step, double fy, uint8_t* dst, int32_t count) {
  const __m256d vfy = _mm256_set1_pd(fy);
  const __m256d vay = _mm256_set1_pd(1.0 - fy);
  const __m256i low = _mm256_set1_epi32(0xFF);
  const __m128i shift = _mm_cvtsi32_si128(8 * step);
  int32_t j = 0;
  for (; j + 8 <= count; j += 8) {
    const __m256i g0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs0 + j));
    const __m256i g1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs1 + j));
    const __m256i q00 = _mm256_and_si256(g0, low);
    const __m256i q01 = _mm256_and_si256(g1, low);
    const __m256i q10 = _mm256_and_si256(_mm256_srl_epi32(g0, shift), low);
    const __m256i q11 = _mm256_and_si256(_mm256_srl_epi32(g1, shift), low);
    const __m128i first =
        Sum4(_mm256_castsi256_si128(q00), _mm256_castsi256_si128(q01), _mm256_castsi256_si128(q10),
             _mm256_castsi256_si128(q11), _mm256_loadu_pd(fx + j), vay, vfy);
    const __m128i second = Sum4(_mm256_extracti128_si256(q00, 1), _mm256_extracti128_si256(q01, 1),
                                _mm256_extracti128_si256(q10, 1), _mm256_extracti128_si256(q11, 1),
                                _mm256_loadu_pd(fx + j + 4), vay, vfy);
    const __m128i words = _mm_packs_epi32(first, second);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j), _mm_packus_epi16(words, words));
  }
  return j;
}

void BlendShuffled_AVX2(const uint8_t* row0, const uint8_t* row1, const ResizeShuffles& shuffles,
                        const double* fx, double fy, uint8_t* dst, int32_t groups) {
  const __m256d vfy = _mm256_set1_pd(fy);
  const __m256d vay = _mm256_set1_pd(1.0 - fy);
  // Locals, so that the stores through dst (which may alias anything) do not force reloads.
  const uint8_t* const masks = shuffles.masks;
  const int32_t* const base = shuffles.base;
  auto group = [&](int32_t g) {
    const __m128i pickFirst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + 32 * g));
    const __m128i pickSecond =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + 32 * g + 16));
    const __m128i window0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + base[g]));
    const __m128i window1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + base[g]));
    return Sum4(_mm_shuffle_epi8(window0, pickFirst), _mm_shuffle_epi8(window1, pickFirst),
                _mm_shuffle_epi8(window0, pickSecond), _mm_shuffle_epi8(window1, pickSecond),
                _mm256_loadu_pd(fx + 4 * g), vay, vfy);
  };
  int32_t g = 0;
  for (; g + 2 <= groups; g += 2) {
    const __m128i words = _mm_packs_epi32(group(g), group(g + 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 4 * g), _mm_packus_epi16(words, words));
  }
  if (g < groups) {
    const __m128i words = _mm_packs_epi32(group(g), _mm_setzero_si128());
    const uint32_t four = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    memcpy(dst + 4 * g, &four, 4);
  }
}

}  // namespace vmx
