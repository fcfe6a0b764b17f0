// NEON row kernel of the resize: two products of double weights and pixels per instruction, each
// truncated on its own, exactly as the plain loop does it.
#include <arm_neon.h>

#include "preprocess/resize_rows.h"

namespace vmx {
namespace {

// fcvtzu truncates toward zero like the scalar conversion; every product is 0 to 255.
inline uint32x2_t Sum2(uint32x2_t p00, uint32x2_t p01, uint32x2_t p10, uint32x2_t p11,
                       float64x2_t x, float64x2_t vay, float64x2_t vfy) {
  const float64x2_t ax = vsubq_f64(vdupq_n_f64(1.0), x);
  uint64x2_t s = vcvtq_u64_f64(vmulq_f64(vmulq_f64(ax, vay), vcvtq_f64_u64(vmovl_u32(p00))));
  s = vaddq_u64(s, vcvtq_u64_f64(vmulq_f64(vmulq_f64(ax, vfy), vcvtq_f64_u64(vmovl_u32(p01)))));
  s = vaddq_u64(s, vcvtq_u64_f64(vmulq_f64(vmulq_f64(x, vay), vcvtq_f64_u64(vmovl_u32(p10)))));
  s = vaddq_u64(s, vcvtq_u64_f64(vmulq_f64(vmulq_f64(x, vfy), vcvtq_f64_u64(vmovl_u32(p11)))));
  return vmovn_u64(s);
}

}  // namespace

int32_t BlendPairs_NEON(const uint32_t* pairs0, const uint32_t* pairs1, const double* fx,
                        int32_t step, double fy, uint8_t* dst, int32_t count) {
  const float64x2_t vfy = vdupq_n_f64(fy);
  const float64x2_t vay = vdupq_n_f64(1.0 - fy);
  const uint32x4_t low = vdupq_n_u32(0xFF);
  const int32x4_t shift = vdupq_n_s32(-8 * step);
  int32_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const uint32x4_t g0 = vld1q_u32(pairs0 + j);
    const uint32x4_t g1 = vld1q_u32(pairs1 + j);
    const uint32x4_t q00 = vandq_u32(g0, low);
    const uint32x4_t q01 = vandq_u32(g1, low);
    const uint32x4_t q10 = vandq_u32(vshlq_u32(g0, shift), low);
    const uint32x4_t q11 = vandq_u32(vshlq_u32(g1, shift), low);
    const uint32x2_t first = Sum2(vget_low_u32(q00), vget_low_u32(q01), vget_low_u32(q10),
                                  vget_low_u32(q11), vld1q_f64(fx + j), vay, vfy);
    const uint32x2_t second = Sum2(vget_high_u32(q00), vget_high_u32(q01), vget_high_u32(q10),
                                   vget_high_u32(q11), vld1q_f64(fx + j + 2), vay, vfy);
    const uint16x4_t words = vmovn_u32(vcombine_u32(first, second));
    const uint8x8_t bytes = vmovn_u16(vcombine_u16(words, words));
    vst1_lane_u32(reinterpret_cast<uint32_t*>(dst + j), vreinterpret_u32_u8(bytes), 0);
  }
  return j;
}
}  // namespace vmx
