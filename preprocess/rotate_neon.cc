// NEON kernels of the plane turns: 16 x 16 blocks transposed in registers.
#include <arm_neon.h>

#include "preprocess/rotate_blocks.h"
#include "preprocess/rotate_row.h"

namespace vmx {
namespace {

struct Ops {
  using Vec = uint8x16_t;
  static Vec Load(const uint8_t* p) { return vld1q_u8(p); }
  static void Store(uint8_t* p, Vec v) { vst1q_u8(p, v); }
  static Vec Lo8(Vec a, Vec b) { return vzip1q_u8(a, b); }
  static Vec Hi8(Vec a, Vec b) { return vzip2q_u8(a, b); }
  static Vec Lo16(Vec a, Vec b) {
    return vreinterpretq_u8_u16(vzip1q_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
  }
  static Vec Hi16(Vec a, Vec b) {
    return vreinterpretq_u8_u16(vzip2q_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
  }
  static Vec Lo32(Vec a, Vec b) {
    return vreinterpretq_u8_u32(vzip1q_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b)));
  }
  static Vec Hi32(Vec a, Vec b) {
    return vreinterpretq_u8_u32(vzip2q_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b)));
  }
  static Vec Lo64(Vec a, Vec b) {
    return vreinterpretq_u8_u64(vzip1q_u64(vreinterpretq_u64_u8(a), vreinterpretq_u64_u8(b)));
  }
  static Vec Hi64(Vec a, Vec b) {
    return vreinterpretq_u8_u64(vzip2q_u64(vreinterpretq_u64_u8(a), vreinterpretq_u64_u8(b)));
  }
  static Vec Reverse(Vec v) {
    const Vec halves = vrev64q_u8(v);
    return vextq_u8(halves, halves, 8);
  }
};

}  // namespace

int32_t RotateBand90_NEON(uint8_t* dst, const uint8_t* src, int32_t dstWidth, int64_t dPitch,
                          int32_t srcWidth, int64_t sPitch, int32_t i0) {
  return Band90<Ops>(dst, src, dstWidth, dPitch, srcWidth, sPitch, i0);
}

int32_t RotateBand270_NEON(uint8_t* dst, const uint8_t* src, int64_t dPitch, int32_t srcWidth,
                           int64_t sPitch, int32_t i0) {
  return Band270<Ops>(dst, src, dPitch, srcWidth, sPitch, i0);
}

int32_t RotateRow180_NEON(uint8_t* dstRowEnd, const uint8_t* row, int32_t srcWidth) {
  return Row180<Ops>(dstRowEnd, row, srcWidth);
}

}  // namespace vmx
