// SSE2 kernels of the run search: rows of bytes and runs of labels a vector at a time, the
// values after the last whole vector one by one.
#include <emmintrin.h>

#include "postprocess/runs.h"

namespace vmx {

int32_t RowRunStarts_SSE2(const uint8_t* row, int32_t width, int32_t* starts) {
  int32_t n = 0;
  starts[n++] = 0;
  int32_t x = 1;
  for (; x + 16 <= width; x += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - 1));
    // One bit per byte that differs from its left neighbour.
    uint32_t changes =
        ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, left))) & 0xFFFFu;
    while (changes != 0) {
      starts[n++] = x + __builtin_ctz(changes);
      changes &= changes - 1;
    }
  }
  for (; x < width; ++x) {
    if (row[x] != row[x - 1]) starts[n++] = x;
  }
  starts[n] = width;
  return n;
}

size_t RunEnd_SSE2(const int32_t* values, size_t from, size_t end, int32_t k) {
  const __m128i key = _mm_set1_epi32(k);
  for (; from + 4 <= end; from += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + from));
    const uint32_t same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi32(four, key)));
    if (same != 0xFFFFu) return from + __builtin_ctz(~same) / 4;
  }
  while (from < end && values[from] == k) ++from;
  return from;
}

void FillRun_SSE2(int32_t* values, size_t from, size_t end, int32_t k) {
  const __m128i key = _mm_set1_epi32(k);
  for (; from + 4 <= end; from += 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + from), key);
  }
  for (; from < end; ++from) values[from] = k;
}

}  // namespace vmx
