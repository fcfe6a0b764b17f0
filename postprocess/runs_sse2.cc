// SSE2 kernels of the run search: rows of bytes and runs of labels a vector (runs: four vectors)
// at a time, the values after the last whole vector one by one.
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
  // Sixteen values a step, their comparisons packed to a byte each (all ones stay all ones): one
  // test a step, and the first value that differs is where the mask's lowest clear bit is.
  for (; from + 16 <= end; from += 16) {
    const __m128i* at = reinterpret_cast<const __m128i*>(values + from);
    const __m128i low = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_loadu_si128(at), key),
                                        _mm_cmpeq_epi32(_mm_loadu_si128(at + 1), key));
    const __m128i high = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_loadu_si128(at + 2), key),
                                         _mm_cmpeq_epi32(_mm_loadu_si128(at + 3), key));
    const uint32_t same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
    if (same != 0xFFFFu) return from + __builtin_ctz(~same);
  }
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
  for (; from + 16 <= end; from += 16) {
    __m128i* at = reinterpret_cast<__m128i*>(values + from);
    _mm_storeu_si128(at, key);
    _mm_storeu_si128(at + 1, key);
    _mm_storeu_si128(at + 2, key);
    _mm_storeu_si128(at + 3, key);
  }
  for (; from + 4 <= end; from += 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + from), key);
  }
  for (; from < end; ++from) values[from] = k;
}

}  // namespace vmx
