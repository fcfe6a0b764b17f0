// SSE2 row kernel of the resize: two products of double weights and pixels per instruction, each
// truncated on its own, exactly as the plain loop does it.
#include <emmintrin.h>
#include <string.h>

#include "preprocess/resize_rows.h"

namespace vmx {
namespace {

// Two destination bytes' sums (in the low lanes) from their pixels and column fractions.
inline __m128i Sum2(__m128i p00, __m128i p01, __m128i p10, __m128i p11, __m128d x, __m128d vay,
                    __m128d vfy) {
  const __m128d ax = _mm_sub_pd(_mm_set1_pd(1.0), x);
  __m128i s = _mm_cvttpd_epi32(_mm_mul_pd(_mm_mul_pd(ax, vay), _mm_cvtepi32_pd(p00)));
  s = _mm_add_epi32(s, _mm_cvttpd_epi32(_mm_mul_pd(_mm_mul_pd(ax, vfy), _mm_cvtepi32_pd(p01))));
  s = _mm_add_epi32(s, _mm_cvttpd_epi32(_mm_mul_pd(_mm_mul_pd(x, vay), _mm_cvtepi32_pd(p10))));
  s = _mm_add_epi32(s, _mm_cvttpd_epi32(_mm_mul_pd(_mm_mul_pd(x, vfy), _mm_cvtepi32_pd(p11))));
  return s;
}

}  // namespace

int32_t BlendPairs_SSE2(const uint32_t* pairs0, const uint32_t* pairs1, const double* fx,
                        int32_t step, double fy, uint8_t* dst, int32_t count) {
  const __m128d vfy = _mm_set1_pd(fy);
  const __m128d vay = _mm_set1_pd(1.0 - fy);
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i shift = _mm_cvtsi32_si128(8 * step);
  int32_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const __m128i g0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs0 + j));
    const __m128i g1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs1 + j));
    const __m128i q00 = _mm_and_si128(g0, low);
    const __m128i q01 = _mm_and_si128(g1, low);
    const __m128i q10 = _mm_and_si128(_mm_srl_epi32(g0, shift), low);
    const __m128i q11 = _mm_and_si128(_mm_srl_epi32(g1, shift), low);
    const __m128i first = Sum2(q00, q01, q10, q11, _mm_loadu_pd(fx + j), vay, vfy);
    const __m128i second =
        Sum2(_mm_srli_si128(q00, 8), _mm_srli_si128(q01, 8), _mm_srli_si128(q10, 8),
             _mm_srli_si128(q11, 8), _mm_loadu_pd(fx + j + 2), vay, vfy);
    // Every sum is 0 to 255.
    const __m128i four = _mm_unpacklo_epi64(first, second);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(four, four), _mm_setzero_si128());
    const uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
    memcpy(dst + j, &word, 4);
  }
  return j;
}
}  // namespace vmx
