// NEON kernel of the planned resize: four destination bytes at a time, their taps picked from a
// window of up to 64 source bytes by table lookups, in fixed-point arithmetic under the plan's
// certificate and the run-time bracket.
#include <arm_neon.h>

#include "preprocess/resize_plan.h"

namespace vmx {
namespace {

// A window of 16 x N source bytes and the byte lookups into it.
template <int N>
struct NeonWindow;
template <>
struct NeonWindow<1> {
  uint8x16_t t;
  explicit NeonWindow(const uint8_t* p) : t(vld1q_u8(p)) {}
  uint32x4_t Pick(uint8x16_t m) const { return vreinterpretq_u32_u8(vqtbl1q_u8(t, m)); }
};
template <>
struct NeonWindow<2> {
  uint8x16x2_t t;
  explicit NeonWindow(const uint8_t* p) : t(vld1q_u8_x2(p)) {}
  uint32x4_t Pick(uint8x16_t m) const { return vreinterpretq_u32_u8(vqtbl2q_u8(t, m)); }
};
template <>
struct NeonWindow<3> {
  uint8x16x3_t t;
  explicit NeonWindow(const uint8_t* p) : t(vld1q_u8_x3(p)) {}
  uint32x4_t Pick(uint8x16_t m) const { return vreinterpretq_u32_u8(vqtbl3q_u8(t, m)); }
};
template <>
struct NeonWindow<4> {
  uint8x16x4_t t;
  explicit NeonWindow(const uint8_t* p) : t(vld1q_u8_x4(p)) {}
  uint32x4_t Pick(uint8x16_t m) const { return vreinterpretq_u32_u8(vqtbl4q_u8(t, m)); }
};

// The pixels of one tap of four destination bytes, times 2^8, as 32-bit lanes.
template <int N>
__attribute__((always_inline)) inline int32x4_t Pixels(const NeonWindow<N>& w, uint8x16_t m) {
  return vreinterpretq_s32_u32(w.Pick(m));
}

// A row's factors F(1 - fy) and F(fy) (lanes 0 and 1) and its own weights Y0 and Y1 in every lane
// (three vectors, so that they pass in registers).
struct RowFactors {
  int32x4_t factors, y0, y1;
};

// The four taps of four destination bytes: their pixels times 2^8 and their weights Wq, the middle
// two by subtraction from the row's own weights.
struct QuadTaps {
  int32x4_t p00, p01, p10, p11;
  int32x4_t w00, w01, w10, w11;
};

template <int N>
__attribute__((always_inline)) inline QuadTaps LoadQuad(const PlanColumns& columns, int32_t q,
                                                        const uint8_t* row0, const uint8_t* row1,
                                                        RowFactors row) {
  const int32_t base = columns.quadBase[q];
  const NeonWindow<N> a(row0 + base), b(row1 + base);
  const uint8x16_t m0 = vld1q_u8(columns.quadMasks[q]), m1 = vld1q_u8(columns.quadMasks[q] + 16);
  const int32x4_t ax = vld1q_s32(columns.fixedWeights + 8 * q);
  const int32x4_t fx = vld1q_s32(columns.fixedWeights + 8 * q + 4);
  const int32x4_t w00 = vqrdmulhq_laneq_s32(ax, row.factors, 0);
  const int32x4_t w11 = vqrdmulhq_laneq_s32(fx, row.factors, 1);
  return {Pixels(a, m0), Pixels(b, m0),          Pixels(a, m1),          Pixels(b, m1),
          w00,           vsubq_s32(row.y1, w11), vsubq_s32(row.y0, w00), w11};
}

// Four destination bytes' sums, as 32-bit lanes: each tap floor(p x Wq / 2^23) in one SQDMULH.
__attribute__((always_inline)) inline uint32x4_t PlainSum(const QuadTaps& t) {
  const int32x4_t s0 = vaddq_s32(vqdmulhq_s32(t.p00, t.w00), vqdmulhq_s32(t.p01, t.w01));
  const int32x4_t s1 = vaddq_s32(vqdmulhq_s32(t.p10, t.w10), vqdmulhq_s32(t.p11, t.w11));
  return vreinterpretq_u32_s32(vaddq_s32(s0, s1));
}

// p x Wq whole, from p x 2^8 and Wq: below 2^31.
inline uint32x4_t FullProduct(int32x4_t pixels, int32x4_t weights) {
  return vmulq_u32(vshrq_n_u32(vreinterpretq_u32_s32(pixels), 8), vreinterpretq_u32_s32(weights));
}

// The same sums with the bracket: each product's integer part taken 2048 above and 2048 below
// (saturating at 0); |*loose| gets the lanes where the two sums differ, which are the lanes with a
// product the bracket does not hold.
__attribute__((always_inline)) inline uint32x4_t BracketedSum(const QuadTaps& t,
                                                              uint32x4_t* loose) {
  const uint32x4_t margin = vdupq_n_u32(2048);
  const uint32x4_t q00 = FullProduct(t.p00, t.w00), q01 = FullProduct(t.p01, t.w01);
  const uint32x4_t q10 = FullProduct(t.p10, t.w10), q11 = FullProduct(t.p11, t.w11);
  uint32x4_t above = vshrq_n_u32(vaddq_u32(q00, margin), kPlanFixedBits);
  uint32x4_t below = vshrq_n_u32(vqsubq_u32(q00, margin), kPlanFixedBits);
  above = vsraq_n_u32(above, vaddq_u32(q01, margin), kPlanFixedBits);
  below = vsraq_n_u32(below, vqsubq_u32(q01, margin), kPlanFixedBits);
  above = vsraq_n_u32(above, vaddq_u32(q10, margin), kPlanFixedBits);
  below = vsraq_n_u32(below, vqsubq_u32(q10, margin), kPlanFixedBits);
  above = vsraq_n_u32(above, vaddq_u32(q11, margin), kPlanFixedBits);
  below = vsraq_n_u32(below, vqsubq_u32(q11, margin), kPlanFixedBits);
  *loose = vsubq_u32(above, below);
  return above;
}

inline uint8x16_t NarrowFour(uint32x4_t s0, uint32x4_t s1, uint32x4_t s2, uint32x4_t s3) {
  const uint16x8_t lo = vuzp1q_u16(vreinterpretq_u16_u32(s0), vreinterpretq_u16_u32(s1));
  const uint16x8_t hi = vuzp1q_u16(vreinterpretq_u16_u32(s2), vreinterpretq_u16_u32(s3));
  return vuzp1q_u8(vreinterpretq_u8_u16(lo), vreinterpretq_u8_u16(hi));
}

// The sum of group of four |q|, bracketed when |bracket|; a failed one is listed in |failed|.
template <int N>
__attribute__((always_inline)) inline uint32x4_t QuadSum(const PlanColumns& columns, int32_t q,
                                                         const uint8_t* row0, const uint8_t* row1,
                                                         RowFactors row, bool bracket,
                                                         int32_t* failed, int32_t* failures) {
  const QuadTaps t = LoadQuad<N>(columns, q, row0, row1, row);
  if (!bracket) return PlainSum(t);
  uint32x4_t loose;
  const uint32x4_t sum = BracketedSum(t, &loose);
  if (vmaxvq_u32(loose) != 0) failed[(*failures)++] = q;
  return sum;
}

// Group of sixteen bytes at quad |q| with every quad bracketed: one test for the four, each quad
// looked up only when one failed.
template <int N>
__attribute__((always_inline)) inline uint8x16_t AllBracketedGroup(const PlanColumns& columns,
                                                                   int32_t q, const uint8_t* row0,
                                                                   const uint8_t* row1,
                                                                   RowFactors row, int32_t* failed,
                                                                   int32_t* failures) {
  uint32x4_t loose0, loose1, loose2, loose3;
  const uint32x4_t s0 = BracketedSum(LoadQuad<N>(columns, q, row0, row1, row), &loose0);
  const uint32x4_t s1 = BracketedSum(LoadQuad<N>(columns, q + 1, row0, row1, row), &loose1);
  const uint32x4_t s2 = BracketedSum(LoadQuad<N>(columns, q + 2, row0, row1, row), &loose2);
  const uint32x4_t s3 = BracketedSum(LoadQuad<N>(columns, q + 3, row0, row1, row), &loose3);
  if (vmaxvq_u32(vorrq_u32(vorrq_u32(loose0, loose1), vorrq_u32(loose2, loose3))) != 0) {
    if (vmaxvq_u32(loose0) != 0) failed[(*failures)++] = q;
    if (vmaxvq_u32(loose1) != 0) failed[(*failures)++] = q + 1;
    if (vmaxvq_u32(loose2) != 0) failed[(*failures)++] = q + 2;
    if (vmaxvq_u32(loose3) != 0) failed[(*failures)++] = q + 3;
  }
  return NarrowFour(s0, s1, s2, s3);
}

// Group of sixteen bytes at quad |q| whose groups of four with a bit in |bracketed| (bit k for
// quad q + k) take the bracket. Out of line, so that the plain groups' loop keeps its registers.
template <int N>
__attribute__((noinline)) uint8x16_t PlanBracketedGroup(const PlanColumns& columns, int32_t q,
                                                        const uint8_t* row0, const uint8_t* row1,
                                                        RowFactors row, uint32_t bracketed,
                                                        int32_t* failed, int32_t* failures) {
  const uint32x4_t s0 =
      QuadSum<N>(columns, q, row0, row1, row, (bracketed & 1u) != 0, failed, failures);
  const uint32x4_t s1 =
      QuadSum<N>(columns, q + 1, row0, row1, row, (bracketed & 2u) != 0, failed, failures);
  const uint32x4_t s2 =
      QuadSum<N>(columns, q + 2, row0, row1, row, (bracketed & 4u) != 0, failed, failures);
  const uint32x4_t s3 =
      QuadSum<N>(columns, q + 3, row0, row1, row, (bracketed & 8u) != 0, failed, failures);
  return NarrowFour(s0, s1, s2, s3);
}

// The whole groups of sixteen of a row not certified yet, every one bracketed, in a loop of its
// own (out of line, so that the plain groups' loop keeps its registers).
template <int N>
__attribute__((noinline)) void PlanFreshGroups(const PlanColumns& columns, const uint8_t* row0,
                                               const uint8_t* row1, RowFactors row, uint8_t* dst,
                                               int32_t quads, int32_t* failed, int32_t* failures) {
  for (int32_t q = 0; q + 4 <= quads; q += 4) {
    vst1q_u8(dst + 4 * q, AllBracketedGroup<N>(columns, q, row0, row1, row, failed, failures));
  }
}

// Destination bytes [0, 4 x quads) of row |r| with its bracket bits a group of four at a time;
// returns how many quads failed their bracket, listed in |failed|.
template <int N>
int32_t PlanQuadsIn(const PlanColumns& columns, const PlanRows& rows, int32_t r,
                    const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int32_t quads,
                    int32_t* failed) {
  const RowFactors row{vcombine_s32(vld1_s32(rows.fixedWeights[r]), vdup_n_s32(0)),
                       vdupq_n_s32(rows.alone[r][0]), vdupq_n_s32(rows.alone[r][1])};
  uint32_t groups = rows.bracketed[r];
  const uint32_t* bracketedQuads = rows.bracketedQuads[r];
  int32_t failures = 0;
  // The whole groups of sixteen: the group bits say which to look at quad by quad.
  const int32_t whole = quads / 4 * 4;
  if (groups == ~0u) {
    PlanFreshGroups<N>(columns, row0, row1, row, dst, quads, failed, &failures);
  } else {
    for (int32_t q = 0; q < whole; q += 4, groups >>= 1) {
      uint8x16_t bytes;
      if ((groups & 1u) != 0) {
        const uint32_t bracketed = bracketedQuads[q / 32] >> (q % 32) & 0xFu;
        bytes = PlanBracketedGroup<N>(columns, q, row0, row1, row, bracketed, failed, &failures);
      } else {
        bytes = NarrowFour(PlainSum(LoadQuad<N>(columns, q, row0, row1, row)),
                           PlainSum(LoadQuad<N>(columns, q + 1, row0, row1, row)),
                           PlainSum(LoadQuad<N>(columns, q + 2, row0, row1, row)),
                           PlainSum(LoadQuad<N>(columns, q + 3, row0, row1, row)));
      }
      vst1q_u8(dst + 4 * q, bytes);
    }
  }
  // The groups of four after the last whole group of sixteen.
  for (int32_t q = whole; q < quads; ++q) {
    const bool bracket = (bracketedQuads[q / 32] >> (q % 32) & 1u) != 0;
    const uint32x4_t s = QuadSum<N>(columns, q, row0, row1, row, bracket, failed, &failures);
    const uint8x8_t bytes = vmovn_u16(vcombine_u16(vmovn_u32(s), vmovn_u32(s)));
    vst1_lane_u32(reinterpret_cast<uint32_t*>(dst + 4 * q), vreinterpret_u32_u8(bytes), 0);
  }
  return failures;
}
}  // namespace

// One kernel per window size, so that a row calls its kernel straight.
int32_t PlanQuads16_NEON(const PlanColumns& columns, const PlanRows& rows, int32_t r,
                         const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int32_t quads,
                         int32_t* failed) {
  return PlanQuadsIn<1>(columns, rows, r, row0, row1, dst, quads, failed);
}

int32_t PlanQuads32_NEON(const PlanColumns& columns, const PlanRows& rows, int32_t r,
                         const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int32_t quads,
                         int32_t* failed) {
  return PlanQuadsIn<2>(columns, rows, r, row0, row1, dst, quads, failed);
}

int32_t PlanQuads48_NEON(const PlanColumns& columns, const PlanRows& rows, int32_t r,
                         const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int32_t quads,
                         int32_t* failed) {
  return PlanQuadsIn<3>(columns, rows, r, row0, row1, dst, quads, failed);
}

int32_t PlanQuads64_NEON(const PlanColumns& columns, const PlanRows& rows, int32_t r,
                         const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int32_t quads,
                         int32_t* failed) {
  return PlanQuadsIn<4>(columns, rows, r, row0, row1, dst, quads, failed);
}

}  // namespace vmx
