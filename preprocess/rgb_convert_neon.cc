// NEON row kernels of the conversion.
#include <arm_neon.h>

#include "preprocess/rgb_convert_row.h"

namespace vmx {
namespace {

// Since 1024 x Y is a whole multiple of 1024, (1024 Y + t) / 1024 clamped to [0, 255] equals
// Y + T clamped, T = floor(t / 1024). T lies in [-227, 224], out of a signed byte's reach, so it
// is added in two parts of its own sign, each a signed byte, with one unsigned saturating
// accumulate (USQADD) each: clamping after one part and again after the other gives Y + T clamped
// when both parts have the same sign. Red is v + floor(410 v / 1024), blue u + floor(789 u / 1024);
// green is split into floor(T / 2) and T less that.

// The low byte of each 16-bit lane into both of its bytes: a part per pair, for both pixels.
inline int8x16_t PerPixel(int16x8_t part) {
  return vreinterpretq_s8_s16(vsliq_n_s16(part, part, 8));
}

// Where a row pair's columns come from and go to.
struct RowPairAt {
  const uint8_t* luma0;
  const uint8_t* luma1;
  const uint8_t* uv;
  uint8_t* out[3][2];  // R, G, B; first and second row
};

// The chroma terms of 16 pairs: the first and second part of red, green and blue, each for the
// pairs' 32 pixels in two registers.
struct ChannelTerm {
  int8x16_t first0, first1, second0, second1;
};
struct PairTerms {
  ChannelTerm red, green, blue;
};

// One channel of 32 pixels of both rows, |first| and then |second| added to the luma, into |row0|
// and |row1|; returns the larger of |top| and their bytes when kMax.
template <bool kMax>
__attribute__((always_inline)) inline uint8x16_t ApplyTerm(const RowPairAt& at, int32_t j,
                                                           const ChannelTerm& t, uint8x16_t top,
                                                           int channel) {
  const uint8_t* luma0 = at.luma0 + j;
  const uint8_t* luma1 = at.luma1 + j;
  uint8_t* row0 = at.out[channel][0] + j;
  uint8_t* row1 = at.out[channel][1] + j;
  // The luma is loaded again for each channel: the accumulate overwrites its register, and a load
  // is cheaper than a copy on the vector pipes.
  const uint8x16_t a0 = vsqaddq_u8(vsqaddq_u8(vld1q_u8(luma0), t.first0), t.second0);
  const uint8x16_t a1 = vsqaddq_u8(vsqaddq_u8(vld1q_u8(luma0 + 16), t.first1), t.second1);
  const uint8x16_t b0 = vsqaddq_u8(vsqaddq_u8(vld1q_u8(luma1), t.first0), t.second0);
  const uint8x16_t b1 = vsqaddq_u8(vsqaddq_u8(vld1q_u8(luma1 + 16), t.first1), t.second1);
  // Stored a register at a time: a store of a register pair wants two neighbouring registers,
  // which the allocator finds only by copying through the stack.
  vst1q_u8(row0, a0);
  vst1q_u8(row0 + 16, a1);
  vst1q_u8(row1, b0);
  vst1q_u8(row1 + 16, b1);
  if (kMax) top = vmaxq_u8(top, vmaxq_u8(vmaxq_u8(a0, a1), vmaxq_u8(b0, b1)));
  return top;
}

// The same with the terms of the second 16 pixels of |t| alone, for columns j .. j + 15.
template <bool kMax>
__attribute__((always_inline)) inline uint8x16_t ApplyTermHigh16(const RowPairAt& at, int32_t j,
                                                                 const ChannelTerm& t,
                                                                 uint8x16_t top, int channel) {
  const uint8x16_t a = vsqaddq_u8(vsqaddq_u8(vld1q_u8(at.luma0 + j), t.first1), t.second1);
  const uint8x16_t b = vsqaddq_u8(vsqaddq_u8(vld1q_u8(at.luma1 + j), t.first1), t.second1);
  vst1q_u8(at.out[channel][0] + j, a);
  vst1q_u8(at.out[channel][1] + j, b);
  if (kMax) top = vmaxq_u8(top, vmaxq_u8(a, b));
  return top;
}

// The terms of the 16 pairs at |uv|.
__attribute__((always_inline)) inline PairTerms MakeTerms(const uint8_t* uv) {
  const uint8x16_t bias = vdupq_n_u8(128);
  // u - 128 and v - 128 of 16 pairs as signed bytes, each in both bytes of its pair's lane, and
  // once per lane.
  const int8x16_t c0 = vreinterpretq_s8_u8(veorq_u8(vld1q_u8(uv), bias));
  const int8x16_t c1 = vreinterpretq_s8_u8(veorq_u8(vld1q_u8(uv + 16), bias));
  const int8x16_t u0 = vtrn1q_s8(c0, c0);
  const int8x16_t u1 = vtrn1q_s8(c1, c1);
  const int16x8_t uLo = vshrq_n_s16(vreinterpretq_s16_s8(u0), 8);
  const int16x8_t uHi = vshrq_n_s16(vreinterpretq_s16_s8(u1), 8);
  const int16x8_t vLo = vshrq_n_s16(vreinterpretq_s16_s8(c0), 8);
  const int16x8_t vHi = vshrq_n_s16(vreinterpretq_s16_s8(c1), 8);
  PairTerms t;
  // sqdmulh by 410 x 32 is exactly floor(2 x 13120 v / 65536) = floor(410 v / 1024), of v's sign
  // and within [-52, 50]; likewise 789 for blue, within [-99, 97]. No product saturates.
  t.red.first0 = vtrn2q_s8(c0, c0);
  t.red.first1 = vtrn2q_s8(c1, c1);
  t.red.second0 = PerPixel(vqdmulhq_n_s16(vLo, 13120));
  t.red.second1 = PerPixel(vqdmulhq_n_s16(vHi, 13120));
  // Green's two products need 32 bits before the shift; T lies in [-134, 134].
  const int32x4_t g0 = vmlal_n_s16(vmull_n_s16(vget_low_s16(uLo), -348), vget_low_s16(vLo), -727);
  const int32x4_t g1 = vmlal_high_n_s16(vmull_high_n_s16(uLo, -348), vLo, -727);
  const int32x4_t g2 = vmlal_n_s16(vmull_n_s16(vget_low_s16(uHi), -348), vget_low_s16(vHi), -727);
  const int32x4_t g3 = vmlal_high_n_s16(vmull_high_n_s16(uHi, -348), vHi, -727);
  const int16x8_t gLo = vshrn_high_n_s32(vshrn_n_s32(g0, 10), g1, 10);
  const int16x8_t gHi = vshrn_high_n_s32(vshrn_n_s32(g2, 10), g3, 10);
  const int16x8_t halfLo = vshrq_n_s16(gLo, 1);
  const int16x8_t halfHi = vshrq_n_s16(gHi, 1);
  t.green.first0 = PerPixel(halfLo);
  t.green.first1 = PerPixel(halfHi);
  t.green.second0 = PerPixel(vsubq_s16(gLo, halfLo));
  t.green.second1 = PerPixel(vsubq_s16(gHi, halfHi));
  t.blue.first0 = u0;
  t.blue.first1 = u1;
  t.blue.second0 = PerPixel(vqdmulhq_n_s16(uLo, 25248));
  t.blue.second1 = PerPixel(vqdmulhq_n_s16(uHi, 25248));
  return t;
}

// Columns j .. j + 31 of the row pair from their terms.
template <bool kMax>
__attribute__((always_inline)) inline uint8x16_t ConvertBlock32(const RowPairAt& at, int32_t j,
                                                                const PairTerms& t,
                                                                uint8x16_t top) {
  top = ApplyTerm<kMax>(at, j, t.red, top, 0);
  top = ApplyTerm<kMax>(at, j, t.green, top, 1);
  return ApplyTerm<kMax>(at, j, t.blue, top, 2);
}

// Where a block of 32 columns of the row pair comes from and goes to, a pointer each.
struct BlockAt {
  const uint8_t *uv, *luma0, *luma1;
  uint8_t *r0, *r1, *g0, *g1, *b0, *b1;  // first and second row of each plane
};

// The block of 32 columns at |at| with the largest byte, in registers placed by hand: the same
// steps as MakeTerms and ApplyTerm, with loads and stores of register pairs (which GCC 12 does
// not pair here), ordered for an in-order core (list-scheduled with cortex-a510's latencies, each
// result wanted only well after its instruction). Uses v3-v7 and v16-v31 alone, so that the
// callee-saved v8-v15 need no saving.
__attribute__((always_inline)) inline uint8x16_t ConvertBlock32Max(const BlockAt& at,
                                                                   int16x8_t factors,
                                                                   uint8x16_t bias,
                                                                   uint8x16_t top) {
  asm volatile(
      "ldp q3, q4, [%[uv]]\n"
      "ldp q5, q6, [%[l1]]\n"
      "ldp q7, q16, [%[l0]]\n"
      "eor v17.16b, v4.16b, %[bias].16b\n"
      "eor v18.16b, v3.16b, %[bias].16b\n"
      "ldp q19, q20, [%[l0]]\n"
      "ldp q21, q22, [%[l1]]\n"
      "ldp q23, q24, [%[l1]]\n"
      "trn1 v25.16b, v18.16b, v18.16b\n"
      "trn1 v26.16b, v17.16b, v17.16b\n"
      "sshr v27.8h, v17.8h, #8\n"
      "sshr v28.8h, v18.8h, #8\n"
      "trn2 v29.16b, v18.16b, v18.16b\n"
      "trn2 v30.16b, v17.16b, v17.16b\n"
      "ldp q31, q4, [%[l0]]\n"
      "sshr v3.8h, v26.8h, #8\n"
      "sshr v18.8h, v25.8h, #8\n"
      "usqadd v23.16b, v25.16b\n"
      "usqadd v24.16b, v26.16b\n"
      "usqadd v6.16b, v30.16b\n"
      "usqadd v7.16b, v29.16b\n"
      "usqadd v5.16b, v29.16b\n"
      "sqdmulh v17.8h, v28.8h, %[k].h[0]\n"
      "usqadd v16.16b, v30.16b\n"
      "smull v29.4s, v18.4h, %[k].h[2]\n"
      "usqadd v4.16b, v26.16b\n"
      "smull v30.4s, v3.4h, %[k].h[2]\n"
      "usqadd v31.16b, v25.16b\n"
      "smull2 v26.4s, v18.8h, %[k].h[2]\n"
      "sli v17.8h, v17.8h, #8\n"
      "sqdmulh v25.8h, v18.8h, %[k].h[1]\n"
      "smlal v29.4s, v28.4h, %[k].h[3]\n"
      "smlal v30.4s, v27.4h, %[k].h[3]\n"
      "smlal2 v26.4s, v28.8h, %[k].h[3]\n"
      "smull2 v18.4s, v3.8h, %[k].h[2]\n"
      "sqdmulh v28.8h, v3.8h, %[k].h[1]\n"
      "usqadd v7.16b, v17.16b\n"
      "shrn v3.4h, v29.4s, #10\n"
      "usqadd v5.16b, v17.16b\n"
      "shrn v29.4h, v30.4s, #10\n"
      "sqdmulh v17.8h, v27.8h, %[k].h[0]\n"
      "smlal2 v18.4s, v27.8h, %[k].h[3]\n"
      "sli v25.8h, v25.8h, #8\n"
      "sli v28.8h, v28.8h, #8\n"
      "shrn2 v3.8h, v26.4s, #10\n"
      "sli v17.8h, v17.8h, #8\n"
      "shrn2 v29.8h, v18.4s, #10\n"
      "usqadd v23.16b, v25.16b\n"
      "usqadd v31.16b, v25.16b\n"
      "usqadd v4.16b, v28.16b\n"
      "sshr v30.8h, v3.8h, #1\n"
      "usqadd v24.16b, v28.16b\n"
      "usqadd v16.16b, v17.16b\n"
      "usqadd v6.16b, v17.16b\n"
      "sshr v27.8h, v29.8h, #1\n"
      "umax v26.16b, v31.16b, v4.16b\n"
      "stp q31, q4, [%[b0]]\n"
      "sub v18.8h, v3.8h, v30.8h\n"
      "sli v30.8h, v30.8h, #8\n"
      "umax v25.16b, v5.16b, v6.16b\n"
      "umax v28.16b, v7.16b, v16.16b\n"
      "sub v17.8h, v29.8h, v27.8h\n"
      "sli v27.8h, v27.8h, #8\n"
      "umax v31.16b, v23.16b, v24.16b\n"
      "stp q5, q6, [%[r1]]\n"
      "sli v18.8h, v18.8h, #8\n"
      "usqadd v21.16b, v30.16b\n"
      "usqadd v19.16b, v30.16b\n"
      "umax v4.16b, v28.16b, v25.16b\n"
      "sli v17.8h, v17.8h, #8\n"
      "usqadd v20.16b, v27.16b\n"
      "usqadd v22.16b, v27.16b\n"
      "umax v3.16b, v26.16b, v31.16b\n"
      "usqadd v21.16b, v18.16b\n"
      "stp q23, q24, [%[b1]]\n"
      "usqadd v19.16b, v18.16b\n"
      "umax %[top].16b, %[top].16b, v4.16b\n"
      "usqadd v20.16b, v17.16b\n"
      "stp q7, q16, [%[r0]]\n"
      "usqadd v22.16b, v17.16b\n"
      "umax v29.16b, v19.16b, v20.16b\n"
      "stp q19, q20, [%[g0]]\n"
      "umax v5.16b, v21.16b, v22.16b\n"
      "stp q21, q22, [%[g1]]\n"
      "umax v6.16b, v29.16b, v5.16b\n"
      "umax %[top].16b, %[top].16b, v6.16b\n"
      "umax %[top].16b, %[top].16b, v3.16b\n"
      : [top] "+w"(top)
      : [k] "x"(factors), [bias] "w"(bias), [uv] "r"(at.uv), [l0] "r"(at.luma0), [l1] "r"(at.luma1),
        [r0] "r"(at.r0), [r1] "r"(at.r1), [g0] "r"(at.g0), [g1] "r"(at.g1), [b0] "r"(at.b0),
        [b1] "r"(at.b1)
      : "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24",
        "v25", "v26", "v27", "v28", "v29", "v30", "v31", "memory");
  return top;
}

// 32 columns at a time, the last block (of 32 or 16) ending with the row (over columns already
// written, with the same bytes) when the row has at least 32; returns the columns done and, with kMax, the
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
  PairTerms terms;
  if (kMax) {
    // The factors of red's, blue's and green's products by element, as the assembly takes them.
    const int16_t factorList[8] = {13120, 25248, -348, -727, 0, 0, 0, 0};
    const int16x8_t factors = vld1q_s16(factorList);
    const uint8x16_t bias = vdupq_n_u8(128);
    const uint8_t* uvAt = uv;
    const uint8_t* luma0At = luma0;
    const uint8_t* luma1At = luma1;
    uint8_t* r0 = outR + out0;
    uint8_t* r1 = outR + out1;
    uint8_t* g0 = outG + out0;
    uint8_t* g1 = outG + out1;
    uint8_t* b0 = outB + out0;
    uint8_t* b1 = outB + out1;
    auto advance = [&](int32_t columns) {
      uvAt += columns;
      luma0At += columns;
      luma1At += columns;
      r0 += columns;
      r1 += columns;
      g0 += columns;
      g1 += columns;
      b0 += columns;
      b1 += columns;
    };
    for (; j + 32 <= width; j += 32) {
      largest = ConvertBlock32Max({uvAt, luma0At, luma1At, r0, r1, g0, g1, b0, b1}, factors, bias,
                                  largest);
      advance(32);
    }
    if (width - j > 16) {
      advance(width - 32 - j);
      largest = ConvertBlock32Max({uvAt, luma0At, luma1At, r0, r1, g0, g1, b0, b1}, factors, bias,
                                  largest);
      j = width;
    }
    if (j < width) terms = MakeTerms(uv + width - 32);
  } else {
    // The next block's terms are made while this block's bytes are: an in-order core waits on
    // neither chain. The width is even, so the last block starts on a pair.
    terms = MakeTerms(uv);
    for (; j + 32 <= width; j += 32) {
      const int32_t next = j + 64 <= width ? j + 32 : width - 32;
      const PairTerms nextTerms = MakeTerms(uv + next);
      largest = ConvertBlock32<kMax>(at, j, terms, largest);
      terms = nextTerms;
    }
  }
  // The last columns, when there are some, from the terms of the last 32: the 16 that end the
  // row where those are enough.
  if (j < width && width - j <= 16) {
    largest = ApplyTermHigh16<kMax>(at, width - 16, terms.red, largest, 0);
    largest = ApplyTermHigh16<kMax>(at, width - 16, terms.green, largest, 1);
    largest = ApplyTermHigh16<kMax>(at, width - 16, terms.blue, largest, 2);
  } else if (!kMax && j < width) {
    largest = ConvertBlock32<kMax>(at, width - 32, terms, largest);
  }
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
