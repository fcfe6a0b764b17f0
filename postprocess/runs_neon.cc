// NEON kernels of the run search: rows of bytes and runs of labels a vector at a time, the
// values after the last whole vector one by one.
#include <arm_neon.h>

#include "postprocess/runs.h"

namespace vmx {

int32_t RowRunStarts_NEON(const uint8_t* row, int32_t width, int32_t* starts) {
  int32_t n = 0;
  starts[n++] = 0;
  int32_t x = 1;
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
  for (; x < width; ++x) {
    if (row[x] != row[x - 1]) starts[n++] = x;
  }
  starts[n] = width;
  return n;
}

size_t RunEnd_NEON(const int32_t* values, size_t from, size_t end, int32_t k) {
  const int32x4_t key = vdupq_n_s32(k);
  // Sixteen values a step, their comparisons narrowed to four bits a value in one 64-bit word:
  // one test a step, and the first value that differs is where the word's lowest set bit is.
  for (; from + 16 <= end; from += 16) {
    const int32x4x4_t v = vld1q_s32_x4(values + from);
    const uint16x8_t lo = vuzp1q_u16(vreinterpretq_u16_u32(vceqq_s32(v.val[0], key)),
                                     vreinterpretq_u16_u32(vceqq_s32(v.val[1], key)));
    const uint16x8_t hi = vuzp1q_u16(vreinterpretq_u16_u32(vceqq_s32(v.val[2], key)),
                                     vreinterpretq_u16_u32(vceqq_s32(v.val[3], key)));
    const uint8x16_t same = vuzp1q_u8(vreinterpretq_u8_u16(lo), vreinterpretq_u8_u16(hi));
    const uint64_t differs =
        ~vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(same), 4)), 0);
    if (differs != 0) return from + static_cast<size_t>(__builtin_ctzll(differs) / 4);
  }
  for (; from + 4 <= end; from += 4) {
    const uint32x4_t same = vceqq_s32(vld1q_s32(values + from), key);
    if (vminvq_u32(same) == 0) break;  // the value that differs is found below
  }
  while (from < end && values[from] == k) ++from;
  return from;
}

void FillRun_NEON(int32_t* values, size_t from, size_t end, int32_t k) {
  const int32x4_t key = vdupq_n_s32(k);
  for (; from + 16 <= end; from += 16) {
    vst1q_s32(values + from, key);
    vst1q_s32(values + from + 4, key);
    vst1q_s32(values + from + 8, key);
    vst1q_s32(values + from + 12, key);
  }
  for (; from + 4 <= end; from += 4) vst1q_s32(values + from, key);
  for (; from < end; ++from) values[from] = k;
}

}  // namespace vmx
