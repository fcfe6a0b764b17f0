// NEON kernel of the planned resize: four destination bytes at a time, their taps picked from a
// window of up to 64 source bytes by table lookups, in narrow arithmetic under the plan's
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

// The narrow weights of four destination bytes, one tap.
inline uint32x4_t NarrowWeights(float32x4_t wx, float wy) {
  return vcvtq_u32_f32(vmulq_n_f32(wx, wy));
}

// BracketTight of each lane, as all ones.
inline uint32x4_t TightLanes(uint32x4_t product) {
  const uint32x4_t band = vtstq_u32(vaddq_u32(product, vdupq_n_u32(2048)), vdupq_n_u32(0xFFF000));
  return vorrq_u32(band, vceqzq_u32(product));
}

// Four destination bytes' sums, as 32-bit lanes; with kBracket, |tight| keeps the lanes whose four
// products passed the bracket.
template <int N, bool kBracket>
__attribute__((always_inline)) inline uint32x4_t QuadNeon(const uint8_t* w0, const uint8_t* w1,
                                                          const uint8_t* masks,
                                                          const float* weights, float ay, float fy,
                                                          uint32x4_t* tight) {
  const NeonWindow<N> a(w0), b(w1);
  const uint8x16_t m0 = vld1q_u8(masks), m1 = vld1q_u8(masks + 16);
  const float32x4_t ax = vld1q_f32(weights), fx = vld1q_f32(weights + 4);
  const uint32x4_t q00 = vmulq_u32(a.Pick(m0), NarrowWeights(ax, ay));
  const uint32x4_t q01 = vmulq_u32(b.Pick(m0), NarrowWeights(ax, fy));
  const uint32x4_t q10 = vmulq_u32(a.Pick(m1), NarrowWeights(fx, ay));
  const uint32x4_t q11 = vmulq_u32(b.Pick(m1), NarrowWeights(fx, fy));
  uint32x4_t sum = vshrq_n_u32(q00, kPlanWeightBits);
  sum = vsraq_n_u32(sum, q01, kPlanWeightBits);
  sum = vsraq_n_u32(sum, q10, kPlanWeightBits);
  sum = vsraq_n_u32(sum, q11, kPlanWeightBits);
  if (kBracket) {
    uint32x4_t t = TightLanes(q00);
    t = vandq_u32(t, TightLanes(q01));
    t = vandq_u32(t, TightLanes(q10));
    *tight = vandq_u32(t, TightLanes(q11));
  }
  return sum;
}

inline uint8x16_t NarrowFour(uint32x4_t s0, uint32x4_t s1, uint32x4_t s2, uint32x4_t s3) {
  const uint16x8_t lo = vcombine_u16(vmovn_u32(s0), vmovn_u32(s1));
  const uint16x8_t hi = vcombine_u16(vmovn_u32(s2), vmovn_u32(s3));
  return vcombine_u8(vmovn_u16(lo), vmovn_u16(hi));
}

// Group of four |q| without the bracket.
template <int N>
__attribute__((always_inline)) inline uint32x4_t PlainQuad(const PlanColumns& columns, int32_t q,
                                                           const uint8_t* row0, const uint8_t* row1,
                                                           float ay, float fy) {
  const int32_t base = columns.quadBase[q];
  return QuadNeon<N, false>(row0 + base, row1 + base, columns.quadMasks[q], columns.weights + 8 * q,
                            ay, fy, nullptr);
}

// Group of four |q| with the bracket; a failed one is listed in |failed|.
template <int N>
__attribute__((always_inline)) inline uint32x4_t BracketedQuad(const PlanColumns& columns,
                                                               int32_t q, const uint8_t* row0,
                                                               const uint8_t* row1, float ay,
                                                               float fy, int32_t* failed,
                                                               int32_t* failures) {
  const int32_t base = columns.quadBase[q];
  uint32x4_t tight;
  const uint32x4_t sum = QuadNeon<N, true>(row0 + base, row1 + base, columns.quadMasks[q],
                                           columns.weights + 8 * q, ay, fy, &tight);
  if (vminvq_u32(tight) == 0) failed[(*failures)++] = q;
  return sum;
}

// Destination bytes [0, 4 x quads); returns how many quads failed their bracket, listed in
// |failed|.
template <int N>
int32_t PlanQuadsIn(const PlanColumns& columns, const float rowWeights[2], const uint8_t* row0,
                    const uint8_t* row1, uint32_t bracketed, uint8_t* dst, int32_t quads,
                    int32_t* failed) {
  const float ay = rowWeights[0], fy = rowWeights[1];
  int32_t failures = 0;
  int32_t q = 0;
  for (; q + 4 <= quads; q += 4, bracketed >>= 1) {
    uint8x16_t bytes;
    if ((bracketed & 1u) == 0) {
      bytes = NarrowFour(PlainQuad<N>(columns, q, row0, row1, ay, fy),
                         PlainQuad<N>(columns, q + 1, row0, row1, ay, fy),
                         PlainQuad<N>(columns, q + 2, row0, row1, ay, fy),
                         PlainQuad<N>(columns, q + 3, row0, row1, ay, fy));
    } else {
      const uint32x4_t s0 = BracketedQuad<N>(columns, q, row0, row1, ay, fy, failed, &failures);
      const uint32x4_t s1 = BracketedQuad<N>(columns, q + 1, row0, row1, ay, fy, failed, &failures);
      const uint32x4_t s2 = BracketedQuad<N>(columns, q + 2, row0, row1, ay, fy, failed, &failures);
      const uint32x4_t s3 = BracketedQuad<N>(columns, q + 3, row0, row1, ay, fy, failed, &failures);
      bytes = NarrowFour(s0, s1, s2, s3);
    }
    vst1q_u8(dst + 4 * q, bytes);
  }
  // The groups of four after the last whole group of sixteen, under that group's bit.
  const bool bracketLast = (bracketed & 1u) != 0;
  for (; q < quads; ++q) {
    const uint32x4_t s = bracketLast
                             ? BracketedQuad<N>(columns, q, row0, row1, ay, fy, failed, &failures)
                             : PlainQuad<N>(columns, q, row0, row1, ay, fy);
    const uint8x8_t bytes = vmovn_u16(vcombine_u16(vmovn_u32(s), vmovn_u32(s)));
    vst1_lane_u32(reinterpret_cast<uint32_t*>(dst + 4 * q), vreinterpret_u32_u8(bytes), 0);
  }
  return failures;
}
}  // namespace

int32_t PlanQuads_NEON(const PlanColumns& columns, const float rowWeights[2], const uint8_t* row0,
                       const uint8_t* row1, uint32_t bracketed, uint8_t* dst, int32_t quads,
                       int32_t* failed) {
  switch (columns.windowBytes) {
    case 32:
      return PlanQuadsIn<2>(columns, rowWeights, row0, row1, bracketed, dst, quads, failed);
    case 48:
      return PlanQuadsIn<3>(columns, rowWeights, row0, row1, bracketed, dst, quads, failed);
    case 64:
      return PlanQuadsIn<4>(columns, rowWeights, row0, row1, bracketed, dst, quads, failed);
    default:  // 16, or gathered
      return PlanQuadsIn<1>(columns, rowWeights, row0, row1, bracketed, dst, quads, failed);
  }
}

}  // namespace vmx
