#include "postprocess/runs.h"

#include "support/cpu_features.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace vmx {

int32_t RowRunStarts_C(const uint8_t* row, int32_t width, int32_t* starts) {
  int32_t n = 0;
  starts[n++] = 0;
  for (int32_t x = 1; x < width; ++x) {
    if (row[x] != row[x - 1]) starts[n++] = x;
  }
  starts[n] = width;
  return n;
}

size_t RunEnd_C(const int32_t* values, size_t from, size_t end, int32_t k) {
  while (from < end && values[from] == k) ++from;
  return from;
}

void FillRun_C(int32_t* values, size_t from, size_t end, int32_t k) {
  for (size_t p = from; p < end; ++p) values[p] = k;
}

int32_t RowRunStarts(const uint8_t* row, int32_t width, int32_t* starts) {
  if (!UseSimd()) return RowRunStarts_C(row, width, starts);
  int32_t n = 0;
  starts[n++] = 0;
  int32_t x = 1;
#if defined(__x86_64__)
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
#elif defined(__aarch64__)
  for (; x + 16 <= width; x += 16) {
    const uint8x16_t same = vceqq_u8(vld1q_u8(row + x), vld1q_u8(row + x - 1));
    // Four bits per byte, all set where a byte differs from its left neighbour.
    uint64_t changes =
        ~vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(same), 4)), 0);
    while (changes != 0) {
      const int32_t at = __builtin_ctzll(changes) / 4;
      starts[n++] = x + at;
      changes &= ~(uint64_t{0xF} << (4 * at));
    }
  }
#endif
  for (; x < width; ++x) {
    if (row[x] != row[x - 1]) starts[n++] = x;
  }
  starts[n] = width;
  return n;
}

size_t RunEnd(const int32_t* values, size_t from, size_t end, int32_t k) {
  if (!UseSimd()) return RunEnd_C(values, from, end, k);
#if defined(__x86_64__)
  const __m128i key = _mm_set1_epi32(k);
  for (; from + 4 <= end; from += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + from));
    const uint32_t same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi32(four, key)));
    if (same != 0xFFFFu) return from + __builtin_ctz(~same) / 4;
  }
#elif defined(__aarch64__)
  const int32x4_t key = vdupq_n_s32(k);
  for (; from + 4 <= end; from += 4) {
    const uint32x4_t same = vceqq_s32(vld1q_s32(values + from), key);
    if (vminvq_u32(same) == 0) break;  // the value that differs is found below
  }
#endif
  return RunEnd_C(values, from, end, k);
}

void FillRun(int32_t* values, size_t from, size_t end, int32_t k) {
  if (!UseSimd()) return FillRun_C(values, from, end, k);
#if defined(__x86_64__)
  const __m128i key = _mm_set1_epi32(k);
  for (; from + 4 <= end; from += 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + from), key);
  }
#elif defined(__aarch64__)
  const int32x4_t key = vdupq_n_s32(k);
  for (; from + 4 <= end; from += 4) vst1q_s32(values + from, key);
#endif
  FillRun_C(values, from, end, k);
}

}  // namespace vmx
