// NEON row kernels of the conversion.
#include <arm_neon.h>

#include "preprocess/rgb_convert_row.h"

namespace vmx {
namespace {

// Since 1024 x Y is a whole multiple of 1024, (1024 Y + t) / 1024 clamped to [0, 255] equals
// Y + floor(t / 1024) clamped: the chroma terms shrink to 16 bits once per pair, and a saturating
// pack does both limits.
// The chroma term T = floor(t / 1024) of a channel lies in [-227, 227]: Y + T clamped to
// [0, 255] is Y plus max(T, 0) saturating at 255, less max(-T, 0) saturating at 0, since one of
// the two is 0. Both parts fit a byte, so each pixel takes two saturating byte operations. The
// parts come per pair and are doubled for its two pixels.
struct ByteTerm {
  uint8x16_t addLo, addHi, subLo, subHi;  // max(T, 0) and max(-T, 0) of 32 pixels
};

inline ByteTerm SplitTerm(int16x8_t lo, int16x8_t hi) {
  const uint8x16_t add = vqmovun_high_s16(vqmovun_s16(lo), hi);
  const uint8x16_t sub = vqmovun_high_s16(vqmovun_s16(vnegq_s16(lo)), vnegq_s16(hi));
  return {vzip1q_u8(add, add), vzip2q_u8(add, add), vzip1q_u8(sub, sub), vzip2q_u8(sub, sub)};
}

// One channel of 32 pixels of both rows into |row0| and |row1|; returns the larger of |top| and
// their bytes when kMax.
template <bool kMax>
__attribute__((always_inline)) inline uint8x16_t ApplyTerm(const ByteTerm& t, uint8x16x2_t y0,
                                                           uint8x16x2_t y1, uint8_t* row0,
                                                           uint8_t* row1, uint8x16_t top) {
  // Stored a register at a time: a store of a register pair wants two neighbouring registers,
  // which the allocator finds only by copying through the stack.
  const uint8x16_t a0 = vqsubq_u8(vqaddq_u8(y0.val[0], t.addLo), t.subLo);
  const uint8x16_t a1 = vqsubq_u8(vqaddq_u8(y0.val[1], t.addHi), t.subHi);
  const uint8x16_t b0 = vqsubq_u8(vqaddq_u8(y1.val[0], t.addLo), t.subLo);
  const uint8x16_t b1 = vqsubq_u8(vqaddq_u8(y1.val[1], t.addHi), t.subHi);
  vst1q_u8(row0, a0);
  vst1q_u8(row0 + 16, a1);
  vst1q_u8(row1, b0);
  vst1q_u8(row1 + 16, b1);
  if (kMax) top = vmaxq_u8(top, vmaxq_u8(vmaxq_u8(a0, a1), vmaxq_u8(b0, b1)));
  return top;
}

// Where a row pair's columns come from and go to.
struct RowPairAt {
  const uint8_t* luma0;
  const uint8_t* luma1;
  const uint8_t* uv;
  uint8_t* out[3][2];  // R, G, B; first and second row
};

// Columns j .. j + 31 of the row pair.
template <bool kMax>
__attribute__((always_inline)) inline uint8x16_t ConvertBlock32(const RowPairAt& at, int32_t j,
                                                                uint8x16_t top) {
  const uint8x16x2_t pairs = vld2q_u8(at.uv + j);  // 16 U, 16 V
  const uint8x16_t bias = vdupq_n_u8(128);
  const int16x8_t uLo =
      vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(pairs.val[0]), vget_low_u8(bias)));
  const int16x8_t uHi = vreinterpretq_s16_u16(vsubl_high_u8(pairs.val[0], bias));
  const int16x8_t vLo =
      vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(pairs.val[1]), vget_low_u8(bias)));
  const int16x8_t vHi = vreinterpretq_s16_u16(vsubl_high_u8(pairs.val[1], bias));
  const uint8x16x2_t y0 = vld1q_u8_x2(at.luma0 + j);
  const uint8x16x2_t y1 = vld1q_u8_x2(at.luma1 + j);
  // floor(1434 v / 1024) = v + floor(410 v / 1024), and sqdmulh by 410 x 32 is exactly
  // floor(2 x 13120 v / 65536); likewise 1813 = 1024 + 789 for blue. No product saturates.
  const ByteTerm red = SplitTerm(vaddq_s16(vLo, vqdmulhq_n_s16(vLo, 13120)),
                                 vaddq_s16(vHi, vqdmulhq_n_s16(vHi, 13120)));
  top = ApplyTerm<kMax>(red, y0, y1, at.out[0][0] + j, at.out[0][1] + j, top);
  // Green's two products need 32 bits before the shift.
  const int32x4_t g0 = vmlal_n_s16(vmull_n_s16(vget_low_s16(uLo), -348), vget_low_s16(vLo), -727);
  const int32x4_t g1 = vmlal_high_n_s16(vmull_high_n_s16(uLo, -348), vLo, -727);
  const int32x4_t g2 = vmlal_n_s16(vmull_n_s16(vget_low_s16(uHi), -348), vget_low_s16(vHi), -727);
  const int32x4_t g3 = vmlal_high_n_s16(vmull_high_n_s16(uHi, -348), vHi, -727);
  const ByteTerm green = SplitTerm(vshrn_high_n_s32(vshrn_n_s32(g0, 10), g1, 10),
                                   vshrn_high_n_s32(vshrn_n_s32(g2, 10), g3, 10));
  top = ApplyTerm<kMax>(green, y0, y1, at.out[1][0] + j, at.out[1][1] + j, top);
  const ByteTerm blue = SplitTerm(vaddq_s16(uLo, vqdmulhq_n_s16(uLo, 25248)),
                                  vaddq_s16(uHi, vqdmulhq_n_s16(uHi, 25248)));
  return ApplyTerm<kMax>(blue, y0, y1, at.out[2][0] + j, at.out[2][1] + j, top);
}

// 32 columns at a time, the last block ending with the row (over columns already written, with
// the same bytes) when the row has at least 32; returns the columns done and, with kMax, the
// largest byte written or |*top| into |*top|.
template <bool kMax>
int32_t ConvertRowPairBlocks(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                             uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                             int64_t out1, int32_t width, uint8_t* top) {
  if (width < 32) return 0;
  const RowPairAt at{
      luma0,
      luma1,
      uv,
      {{outR + out0, outR + out1}, {outG + out0, outG + out1}, {outB + out0, outB + out1}}};
  uint8x16_t largest = vdupq_n_u8(kMax ? *top : 0);
  int32_t j = 0;
  for (; j + 32 <= width; j += 32) largest = ConvertBlock32<kMax>(at, j, largest);
  // The width is even, so the last block starts on a pair.
  if (j < width) largest = ConvertBlock32<kMax>(at, width - 32, largest);
  if (kMax) *top = vmaxvq_u8(largest);
  return width;
}

}  // namespace

int32_t ConvertRowPair_NEON(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                            uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1,
                            int32_t width) {
  return ConvertRowPairBlocks<false>(luma0, luma1, uv, outR, outG, outB, out0, out1, width,
                                     nullptr);
}

int32_t ConvertRowPairMax_NEON(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                               uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                               int64_t out1, int32_t width, uint8_t* top) {
  return ConvertRowPairBlocks<true>(luma0, luma1, uv, outR, outG, outB, out0, out1, width, top);
}

int64_t MaxByte_NEON(const uint8_t* p, int64_t count, uint8_t* top) {
  uint8x16_t acc = vdupq_n_u8(*top);
  int64_t k = 0;
  for (; k + 16 <= count; k += 16) acc = vmaxq_u8(acc, vld1q_u8(p + k));
  *top = vmaxvq_u8(acc);
  return k;
}

}  // namespace vmx
