// SSE2 kernel of the output mask: the threshold table as one compare per byte.
#include <emmintrin.h>

#include "postprocess/dequantize.h"

namespace vmx {

size_t ThresholdBytes_SSE2(const uint8_t* in, const ByteStep& s, uint8_t* out, size_t count) {
  size_t i = 0;
  const __m128i step = _mm_set1_epi8(static_cast<char>(s.step));
  const __m128i below = _mm_set1_epi8(static_cast<char>(s.below));
  const __m128i above = _mm_set1_epi8(static_cast<char>(s.above));
  for (; i + 16 <= count; i += 16) {
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // q >= step exactly where the unsigned maximum of the two is q.
    const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(q, step), q);
    const __m128i value = _mm_or_si128(_mm_and_si128(high, above), _mm_andnot_si128(high, below));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), value);
  }
  return i;
}

}  // namespace vmx
