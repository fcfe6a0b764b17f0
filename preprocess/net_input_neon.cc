// NEON kernels of the network input's layout and quantisation.
#include <arm_neon.h>
#include <float.h>

#include "preprocess/net_input_row.h"

namespace vmx {

uint64_t ScanExtent_NEON(const float* in, uint64_t count, float* minValue, float* maxValue) {
  uint64_t n = 0;
  // fmin and fmax would let a NaN through, so the comparisons pick the lanes themselves.
  float32x4_t vmin[4], vmax[4];
  for (int k = 0; k < 4; ++k) {
    vmin[k] = vdupq_n_f32(FLT_MAX);
    vmax[k] = vdupq_n_f32(FLT_MIN);
  }
  for (; n + 16 <= count; n += 16) {
    const float32x4_t v0 = vld1q_f32(in + n);
    const float32x4_t v1 = vld1q_f32(in + n + 4);
    const float32x4_t v2 = vld1q_f32(in + n + 8);
    const float32x4_t v3 = vld1q_f32(in + n + 12);
    vmin[0] = vbslq_f32(vcltq_f32(v0, vmin[0]), v0, vmin[0]);
    vmin[1] = vbslq_f32(vcltq_f32(v1, vmin[1]), v1, vmin[1]);
    vmin[2] = vbslq_f32(vcltq_f32(v2, vmin[2]), v2, vmin[2]);
    vmin[3] = vbslq_f32(vcltq_f32(v3, vmin[3]), v3, vmin[3]);
    vmax[0] = vbslq_f32(vcgtq_f32(v0, vmax[0]), v0, vmax[0]);
    vmax[1] = vbslq_f32(vcgtq_f32(v1, vmax[1]), v1, vmax[1]);
    vmax[2] = vbslq_f32(vcgtq_f32(v2, vmax[2]), v2, vmax[2]);
    vmax[3] = vbslq_f32(vcgtq_f32(v3, vmax[3]), v3, vmax[3]);
  }
  for (int k = 0; k < 4; ++k) {
    float mins[4], maxs[4];
    vst1q_f32(mins, vmin[k]);
    vst1q_f32(maxs, vmax[k]);
    for (int l = 0; l < 4; ++l) {
      if (mins[l] < *minValue) *minValue = mins[l];
      if (maxs[l] > *maxValue) *maxValue = maxs[l];
    }
  }
  return n;
}

// The table is looked up whatever its form: four lookups of 64 entries serve any table.
uint64_t QuantiseBlocks_NEON(uint8_t* out, const float* in, uint64_t count, const uint8_t* table,
                             bool identity, const QuantStretch* /*stretch*/) {
  uint64_t n = 0;
  uint8x16x4_t quarters[4];
  for (int q = 0; q < 4; ++q) quarters[q] = vld1q_u8_x4(table + 64 * q);
  for (; n + 16 <= count; n += 16) {
    const float32x4_t f0 = vld1q_f32(in + n), f1 = vld1q_f32(in + n + 4);
    const float32x4_t f2 = vld1q_f32(in + n + 8), f3 = vld1q_f32(in + n + 12);
    const uint32x4_t a = vcvtq_u32_f32(f0), b = vcvtq_u32_f32(f1);
    const uint32x4_t c = vcvtq_u32_f32(f2), d = vcvtq_u32_f32(f3);
    const uint32x4_t whole =
        vandq_u32(vandq_u32(vceqq_f32(vcvtq_f32_u32(a), f0), vceqq_f32(vcvtq_f32_u32(b), f1)),
                  vandq_u32(vceqq_f32(vcvtq_f32_u32(c), f2), vceqq_f32(vcvtq_f32_u32(d), f3)));
    if (vminvq_u32(whole) != 0xFFFFFFFFu) {
      return n;  // not all whole bytes: the caller takes these
    }
    const uint16x8_t ab = vcombine_u16(vmovn_u32(a), vmovn_u32(b));
    const uint16x8_t cd = vcombine_u16(vmovn_u32(c), vmovn_u32(d));
    const uint8x16_t bytes = vcombine_u8(vmovn_u16(ab), vmovn_u16(cd));
    if (identity) {
      vst1q_u8(out + n, bytes);
    } else {
      // Four 64-byte quarters of the table: tbl gives 0 for an index past its quarter, tbx
      // keeps what is there.
      uint8x16_t value = vqtbl4q_u8(quarters[0], bytes);
      value = vqtbx4q_u8(value, quarters[1], vsubq_u8(bytes, vdupq_n_u8(64)));
      value = vqtbx4q_u8(value, quarters[2], vsubq_u8(bytes, vdupq_n_u8(128)));
      value = vqtbx4q_u8(value, quarters[3], vsubq_u8(bytes, vdupq_n_u8(192)));
      vst1q_u8(out + n, value);
    }
  }
  return n;
}

uint64_t PlaneToFloat_NEON(const uint8_t* src, float* dst, uint64_t count) {
  uint64_t k = 0;
  for (; k + 16 <= count; k += 16) {
    const uint8x16_t v = vld1q_u8(src + k);
    const uint16x8_t lo = vmovl_u8(vget_low_u8(v));
    const uint16x8_t hi = vmovl_u8(vget_high_u8(v));
    vst1q_f32(dst + k, vcvtq_f32_u32(vmovl_u16(vget_low_u16(lo))));
    vst1q_f32(dst + k + 4, vcvtq_f32_u32(vmovl_u16(vget_high_u16(lo))));
    vst1q_f32(dst + k + 8, vcvtq_f32_u32(vmovl_u16(vget_low_u16(hi))));
    vst1q_f32(dst + k + 12, vcvtq_f32_u32(vmovl_u16(vget_high_u16(hi))));
  }
  return k;
}

uint64_t InterleaveToFloat_NEON(const uint8_t* planeB, const uint8_t* planeG, const uint8_t* planeR,
                                float* dst, uint64_t count) {
  uint64_t k = 0;
  for (; k + 8 <= count; k += 8) {
    const uint16x8_t b = vmovl_u8(vld1_u8(planeB + k));
    const uint16x8_t g = vmovl_u8(vld1_u8(planeG + k));
    const uint16x8_t r = vmovl_u8(vld1_u8(planeR + k));
    float32x4x3_t lo, hi;
    lo.val[0] = vcvtq_f32_u32(vmovl_u16(vget_low_u16(b)));
    lo.val[1] = vcvtq_f32_u32(vmovl_u16(vget_low_u16(g)));
    lo.val[2] = vcvtq_f32_u32(vmovl_u16(vget_low_u16(r)));
    hi.val[0] = vcvtq_f32_u32(vmovl_u16(vget_high_u16(b)));
    hi.val[1] = vcvtq_f32_u32(vmovl_u16(vget_high_u16(g)));
    hi.val[2] = vcvtq_f32_u32(vmovl_u16(vget_high_u16(r)));
    vst3q_f32(dst + 3 * k, lo);
    vst3q_f32(dst + 3 * k + 12, hi);
  }
  return k;
}

}  // namespace vmx
