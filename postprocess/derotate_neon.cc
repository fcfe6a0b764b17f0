// NEON kernels of the mask's way back: bytes to floats, and rows of the turn four pixels at
// a time with the same single-precision operations in the same order as the scalar loop.
#include <arm_neon.h>

#include "postprocess/derotate_row.h"

namespace vmx {
namespace {

constexpr int kSide = kNetOutputSide;
constexpr float kCentre = kDerotateCentre;

template <typename Source>
int DerotateRowOf(const Source* source, float* out, float saDi, float caDi, float ca, float sa) {
  const float32x4_t centre = vdupq_n_f32(kCentre);
  const float32x4_t half = vdupq_n_f32(0.5f);
  const float32x4_t minusHalf = vdupq_n_f32(-0.5f);
  const int32x4_t side = vdupq_n_s32(kSide);
  const int32x4_t zero = vdupq_n_s32(0);
  const int32_t lane[4] = {0, 1, 2, 3};
  const int32x4_t lanes = vld1q_s32(lane);
  int j = 0;
  for (; j + 4 <= kSide; j += 4) {
    const float32x4_t dj = vsubq_f32(vcvtq_f32_s32(vaddq_s32(vdupq_n_s32(j), lanes)), centre);
    const float32x4_t x = vaddq_f32(vaddq_f32(vdupq_n_f32(saDi), vmulq_n_f32(dj, ca)), centre);
    const float32x4_t y = vaddq_f32(vsubq_f32(vdupq_n_f32(caDi), vmulq_n_f32(dj, sa)), centre);
    int32x4_t sx = vcvtq_s32_f32(x);
    int32x4_t sy = vcvtq_s32_f32(y);
    const float32x4_t fx = vsubq_f32(x, vcvtq_f32_s32(sx));
    const float32x4_t fy = vsubq_f32(y, vcvtq_f32_s32(sy));
    sx = vaddq_s32(vsubq_s32(sx, vreinterpretq_s32_u32(vcgeq_f32(fx, half))),
                   vreinterpretq_s32_u32(vcleq_f32(fx, minusHalf)));
    sy = vaddq_s32(vsubq_s32(sy, vreinterpretq_s32_u32(vcgeq_f32(fy, half))),
                   vreinterpretq_s32_u32(vcleq_f32(fy, minusHalf)));
    const uint32x4_t inside = vandq_u32(vandq_u32(vcgeq_s32(sx, zero), vcltq_s32(sx, side)),
                                        vandq_u32(vcgeq_s32(sy, zero), vcltq_s32(sy, side)));
    int32_t at[4];
    uint32_t keep[4];
    vst1q_s32(at, vandq_s32(vmlaq_n_s32(sx, sy, kSide), vreinterpretq_s32_u32(inside)));
    vst1q_u32(keep, inside);
    for (int k = 0; k < 4; ++k) {
      out[j + k] = keep[k] != 0 ? static_cast<float>(source[at[k]]) : 0.0f;
    }
  }
  return j;
}

}  // namespace

size_t BytesToFloats_NEON(const uint8_t* bytes, float* floats, size_t count) {
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const uint8x16_t b = vld1q_u8(bytes + i);
    const uint16x8_t lo = vmovl_u8(vget_low_u8(b));
    const uint16x8_t hi = vmovl_high_u8(b);
    float32x4x4_t f;
    f.val[0] = vcvtq_f32_u32(vmovl_u16(vget_low_u16(lo)));
    f.val[1] = vcvtq_f32_u32(vmovl_high_u16(lo));
    f.val[2] = vcvtq_f32_u32(vmovl_u16(vget_low_u16(hi)));
    f.val[3] = vcvtq_f32_u32(vmovl_high_u16(hi));
    vst1q_f32_x4(floats + i, f);
  }
  return i;
}

int DerotateRow_NEON(const float* source, float* out, float saDi, float caDi, float ca, float sa) {
  return DerotateRowOf(source, out, saDi, caDi, ca, sa);
}

int DerotateRow_NEON(const uint8_t* source, float* out, float saDi, float caDi, float ca,
                     float sa) {
  return DerotateRowOf(source, out, saDi, caDi, ca, sa);
}

}  // namespace vmx
