// The certified resize, in narrow arithmetic: the fused pass (ResizeNV12ToRGB) takes it for the
// frames of a caller that keeps a plan (SegProcess keeps one in the handle) when the vector kernels
// may run and the destination fits; everything else takes the exact rows of resize_rows.h.
//
// The resize of one frame size, planned once and kept while the size stays: where every tap of a
// destination byte reads, its weights in a narrow form the vector kernels take, and which taps are
// proven to give the reference's integer for every pixel value.
//
// The reference tap is trunc(fl64(p x W)), W = fl64(wx x wy), for pixel values p in 0..255, and a
// destination byte sums four taps, with the weights ax ay, ax fy, fx ay and fx fy of its column
// fraction fx and row fraction fy (ax = 1 - fx, ay = 1 - fy). The vector kernels compute instead
// the weights of the first and the last tap as a product, and the other two from them and the row's
// own weights by a subtraction (fx ay = ay - ax ay, ax fy = fy - fx fy), with the AVX2 kernels'
// float factors
//
//   w00 = rint(fl32(fl32(ax) x fl32(ay) 2^24)),   Y0 = rint(fl32(ay) x 2^24),   w10 = Y0 - w00,
//   w11 = rint(fl32(fl32(fx) x fl32(fy) 2^24)),   Y1 = rint(fl32(fy) x 2^24),   w01 = Y1 - w11,
//   tap = (p x Wq) >> 24,
//
// rint rounding to nearest (the vector conversion's default), the product p x Wq an exact 32-bit
// integer (p < 2^8, Wq <= 2^24). Write w = Wq / 2^24. A float factor in [0, 1] is within 2^-25 of
// its double, so the product of two within 2^-24, its fl32 within 2^-25 more and rint 2^-25 more:
// |w00 - W| <= 2 x 2^-24, and |Y0 - ay| <= 2^-24, so the weights taken by subtraction are within
// 3 x 2^-24. fl32 and rint never decrease with their argument and fl32(ax) <= 1, so w00 <= Y0
// and w11 <= Y1: no weight is negative. The plan moves some factors to within 1.75 x 2^-24 of
// their double (FloatLoneFactor, below), which widens these to 4.5 and 6.75 x 2^-24. So for
// 0 <= fx, fy <= 1
//
//   |w - W| < 6.7501 x 2^-24,   |p w - fl64(p W)| < 1722 x 2^-24 = d   for every p <= 255.  (1)
//
// A tap is certified (exact for every p) when
//   (a) w == W: then p w = p W exactly, in 32 bits, so fl64 does not round it and both sides
//       truncate the same number (weights 0, 1, 1/2, 1/4 and every weight of 24 fraction bits);
//   (b) or no fraction n/q with 1 <= q <= 255 and n >= 1 lies in [min(W, w), max(W, w)] widened
//       by 2^-52 of itself at both ends (fl64 may carry p W just below an integer onto it): then
//       for each p the widened [p min, p max], which holds both p w and fl64(p W), contains no
//       integer, so both truncate to the same one;
//   (c) or the interval holds one such fraction n/q (it cannot hold two, see below) and both
//       sides agree for each multiple of q up to 255: an integer m in [p min, p max] means
//       m/p = n/q, so only those p can differ, and they are checked one by one. (Weights that
//       are a lone factor k/61, such as a column's on a source pixel, pass or fail here.)
// Fractions with denominators up to 255 lie more than 2^-16 apart (neighbours a/b < c/d of that
// Farey sequence differ by 1/(bd) >= 1/(255 x 254)), so a table of 2^15 buckets over [0, 1/2)
// holds at most one of them per bucket; the other half follows from n/q -> (q - n)/q.
//
// Taps that are not certified are bracketed at run time: with f = (p x Wq) mod 2^24, (1) shows
// that the reference's product lies in the same unit interval as p w whenever d <= f < 2^24 - d;
// the kernels check the wider 2048 <= f < 2^24 - 2048 and recompute a pixel whose check fails in
// double, exactly as the reference does. A product of 0 needs no bracket: either p is 0, or Wq is,
// and then W < 2^-20 (by (1) and the NEON bound below) and p W < 1, so the reference's tap is 0
// as well. (Zero weights are common: every column or row that falls on a source pixel has two.)
//
// Certifying costs some eighty instructions a tap, more than a frame's resize, so it is done in
// pieces, a share of the rows each frame; rows not certified yet are bracketed in full.
//
// The NEON kernels take fixed-point factors instead, whose products cost one rounding doubling
// high multiply (SQRDMULH) each where the float ones take a multiply and a conversion:
//
//   F(w) = round(w x 2^27) for each of ax, fx, ay, fy,   P(a, b) = round(a x b / 2^31),
//   w00 = P(F(ax), F(ay)),   w10 = P(2^27, F(ay)) - w00,   likewise w11 and w01,
//   tap = floor(p x Wq / 2^23) = SQDMULH(p x 2^8, Wq),
//
// w = Wq / 2^23. Each factor is within 2^-28 of its double, so |w00 - W| <= 2^-24 + 2^-27, the
// row's own P(2^27, F(ay)) is within 2^-24 + 2^-28 of ay, and the weights taken by subtraction
// within 2.19 x 2^-24 (P never decreases with a, so again none is negative). The plan moves some
// factors to within 1.1 x 2^-23 of their double (FixedLoneFactor), which widens these to
// |w - W| < 8.6 x 2^-24; the certificate is the same test on w, whose cutoff at 1/512 holds for
// any error below 2^-9, and the bracket asks the same of the 23 fraction bits: with
// d' = 1097 x 2^-23 here,
// floor((p Wq + 2048) / 2^23) == floor(max(p Wq - 2048, 0) / 2^23) holds only where no integer
// lies within 2048 x 2^-23 of p w, and then the reference's tap is the same integer (a product
// below 2048 gives 0 on both sides).
#pragma once

#include <stdint.h>

namespace vmx {

inline constexpr int32_t kPlanMaxWidth = 512;
inline constexpr int32_t kPlanMaxHeight = 512;
// Destination bytes per group: the unit of the certificate (one bit per group and row).
inline constexpr int32_t kPlanGroupBytes = 16;
inline constexpr int32_t kPlanMaxGroups = kPlanMaxWidth / kPlanGroupBytes;
inline constexpr int kPlanWeightBits = 24;
// Fractions with denominators up to 255 in [0, 1/2), one bucket of 2^-16 each.
inline constexpr int32_t kFareyBuckets = 1 << 15;

struct PlanColumns;
struct PlanRows;

// Destination bytes [0, 4 x quads) of row |r| of |rows| from the windows at |row0| and |row1| as
// |columns| lays them out, with the run-time bracket where the row's certificate asks for it (a
// group of 16 bytes at a time with AVX2, of 4 with NEON). Lists in |failed| the groups of four
// whose bracket failed (and, for AVX2, an odd last one, which it does not write), for the caller to
// recompute, and returns how many.
using PlanQuadsRow = int32_t (*)(const PlanColumns& columns, const PlanRows& rows, int32_t r,
                                 const uint8_t* row0, const uint8_t* row1, uint8_t* dst,
                                 int32_t quads, int32_t* failed);

// The columns of one kind of destination row: luma, or interleaved chroma (U at even bytes, V at
// odd, both with the weights of their pair).
struct PlanColumns {
  PlanQuadsRow quads;  // the row kernel of the set and window the layout is for; null for none
  int32_t count;       // destination bytes of a row
  // Source bytes of each destination byte's two taps, and the reference's column fraction.
  int32_t offset0[kPlanMaxWidth];
  int32_t offset1[kPlanMaxWidth];
  double fx[kPlanMaxWidth];
  // Bytes of the source window each group of four destination bytes picks its taps from with
  // byte lookups (16 or 32, or up to 64 on AArch64); 0 when some group's taps spread wider, and
  // the kernels fetch them byte by byte.
  int32_t windowBytes;
  int32_t quadBase[kPlanMaxWidth / 4];  // window start of each group of four
  // The lookups of each group of four, each tap byte into the low byte of a 32-bit lane (the second
  // byte, p x 2^8, on AArch64): on AArch64 the first taps, then the second; with AVX2 a pair of
  // groups shares 128 bytes (the first taps of both, then the second, from the window's first 16
  // bytes; then the same from its second 16).
  uint8_t quadMasks[kPlanMaxWidth / 4][64];
  // The column factors of each block of lanes (eight destination bytes with AVX2, four with
  // NEON): those of 1 - fx, then those of fx; fl32 (AVX2) or F (NEON, see above). Each kernel set
  // fills only its own.
  float weights[kPlanMaxWidth * 2];
  int32_t fixedWeights[kPlanMaxWidth * 2];
  bool fixedPoint;  // laid out for the fixed-point weights: taps in byte 1 of each lane
};

// The rows of one kind: luma rows, or chroma rows.
struct PlanRows {
  int32_t count;
  int32_t row0[kPlanMaxHeight];  // source rows of the two taps
  int32_t row1[kPlanMaxHeight];
  double fy[kPlanMaxHeight];                // the reference's row fraction
  float weights[kPlanMaxHeight][2];         // fl32(1 - fy) and fl32(fy), times 2^24 (AVX2)
  int32_t fixedWeights[kPlanMaxHeight][2];  // F(1 - fy) and F(fy) (NEON)
  // Y0 and Y1, each row tap's own weight in the narrow form, from which the kernels take the
  // weights of the middle taps.
  int32_t alone[kPlanMaxHeight][2];
  // Bit g: group g of the row has a tap that is not certified (yet).
  uint32_t bracketed[kPlanMaxHeight];
  // The same a group of four at a time (bit q % 32 of word q / 32), for the kernels, which
  // bracket only the groups of four (NEON) or eight (AVX2) that need it.
  uint32_t bracketedQuads[kPlanMaxHeight][kPlanMaxWidth / 4 / 32];
};

// Kept in the handle; made for one source size, destination size and kernel set, and rebuilt when
// one of them changes. Nothing in it needs initialising but |built| and |fareyBuilt|.
struct ResizePlan {
  bool built = false;
  int32_t srcWidth, srcHeight, dstWidth, dstHeight;
  int32_t kernels;        // the kernel set whose layout the plan has
  int32_t certifiedRows;  // luma rows, then chroma rows, in order
  PlanColumns lumaColumns, chromaColumns;
  PlanRows lumaRows, chromaRows;
  bool fareyBuilt = false;
  uint8_t fareyDenominator[kFareyBuckets];  // q of the fraction in each bucket, 0 for none
};

// True when the plan kernels may run for this frame: a vector kernel set that has them, and a
// destination of even sides from 4 to kPlanMaxWidth x kPlanMaxHeight.
bool PlanApplies(int32_t dstWidth, int32_t dstHeight);

// Makes |plan| fit the sizes (a new size rebuilds it, certificate reset) and certifies the next
// share of its rows. Arguments as ResizeNV12 accepts them, with PlanApplies true.
void PreparePlan(ResizePlan* plan, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                 int32_t dstHeight);

// Certifies every row still pending, at once (tests, and callers with time to spare).
void CertifyWholePlan(ResizePlan* plan);

// One destination row of |columns.count| bytes from the source rows |row0| and |row1| (the rows
// of |rows| entry |r|), through the plan's kernels, exactly as the reference. Returns how many
// groups of four bytes failed their run-time bracket and were recomputed.
int32_t PlanRow(const PlanColumns& columns, const PlanRows& rows, int32_t r, const uint8_t* row0,
                const uint8_t* row1, uint8_t* dst);

// The plain twin: the same taps, weights and brackets one byte at a time.
void PlanRow_C(const PlanColumns& columns, const PlanRows& rows, int32_t r, const uint8_t* row0,
               const uint8_t* row1, uint8_t* dst);

// The certificate of one tap: true when trunc(fl64(p x weight)) equals (p x weightQ) >> 24 for
// every p in 0..255 by (a), (b) or (c) above. |fareyDenominator| as in ResizePlan.
bool TapCertified(double weight, uint32_t weightQ, const uint8_t* fareyDenominator);

// Fills the bucket table of fractions for TapCertified.
void BuildFareyBuckets(uint8_t* fareyDenominator);

inline constexpr float kPlanWeightScale = 16777216.0f;  // 2^24

// The float factors of the plan: fl32(w) of a column, fl32(w) x 2^24 of a row.
inline float FloatColumnFactor(double w) { return static_cast<float>(w); }
inline float FloatRowFactor(double w) { return static_cast<float>(w) * kPlanWeightScale; }

// rint of 0 <= v <= 2^24, in the rounding of the vector conversion (the current mode: to nearest,
// ties to even, by default): below 2^23 the addition of 2^23 rounds v to an integer (of the same
// parity), from 2^23 on every float is one.
inline int32_t RoundToInt(float v) {
  constexpr float kShift = 0x1p23f;
  return static_cast<int32_t>(v >= kShift ? v : (v + kShift) - kShift);
}

// Y of a float row factor: the tap's weight with a whole column weight.
inline int32_t FloatRowAlone(float row) { return RoundToInt(row); }

// The four narrow weights of a destination byte, ax ay, ax fy, fx ay and fx fy in 24 fraction
// bits, from the column factors |ax| and |fx| and the row factors |ay| and |fy|, as the AVX2
// kernels compute them.
inline void FloatTapWeights(float ax, float fx, float ay, float fy, uint32_t weights[4]) {
  const int32_t w00 = RoundToInt(ax * ay), w11 = RoundToInt(fx * fy);
  weights[0] = static_cast<uint32_t>(w00);
  weights[1] = static_cast<uint32_t>(FloatRowAlone(fy) - w11);
  weights[2] = static_cast<uint32_t>(FloatRowAlone(ay) - w00);
  weights[3] = static_cast<uint32_t>(w11);
}

// The run-time bracket of one narrow product p x Wq: true when its integer part is certainly the
// reference's.
inline bool BracketTight(uint32_t product) {
  return product == 0 || ((product + 2048u) & 0xFFF000u) != 0;
}

inline constexpr int kPlanFixedBits = 23;  // fraction bits of the fixed-point narrow weight

inline constexpr int kPlanFactorBits = 27;  // fraction bits of a fixed-point factor

// F(w) of a factor w in [0, 1].
inline int32_t FixedFactor(double w) { return static_cast<int32_t>(w * 0x1p27 + 0.5); }

// P(a, b) = round(a x b / 2^31), as SQRDMULH computes it.
inline int32_t FixedProduct(int32_t a, int32_t b) {
  return static_cast<int32_t>((int64_t{a} * b + (int64_t{1} << 30)) >> 31);
}

// Y of a fixed-point row factor: the tap's weight with a whole column weight.
inline int32_t FixedRowAlone(int32_t row) { return FixedProduct(1 << kPlanFactorBits, row); }

// The four narrow weights of a destination byte in 23 fraction bits, from the fixed-point factors,
// as the NEON kernels compute them (order as FloatTapWeights).
inline void FixedTapWeights(int32_t ax, int32_t fx, int32_t ay, int32_t fy, uint32_t weights[4]) {
  const int32_t w00 = FixedProduct(ax, ay), w11 = FixedProduct(fx, fy);
  weights[0] = static_cast<uint32_t>(w00);
  weights[1] = static_cast<uint32_t>(FixedRowAlone(fy) - w11);
  weights[2] = static_cast<uint32_t>(FixedRowAlone(ay) - w00);
  weights[3] = static_cast<uint32_t>(w11);
}

// F of a factor |w| that row 0 or column 0 takes alone (both sit on a source pixel, as every
// multiple of the sizes' period does; there the other direction's weight is 1, and the tap's weight
// is P(F, 2^27) for a weight W = w, and for a column also 2^23 less that for |complement|, the
// other tap, which the kernels take by subtraction). Such weights are fractions k/q computed with
// the error of the position, on a side of k/q that rounding to 23 bits need not keep: of F(w) and
// the nearest factors whose own weight is one less or one more, the first whose lone taps are
// certified, else F(w). The factor is then within 17 x 2^-27 + 2^-28 (under 1.1 x 2^-23) of w.
int32_t FixedLoneFactor(double w, double complement, bool withComplement,
                        const uint8_t* fareyDenominator);

// The same for a float factor of a column (fl32(w)) or of a row (|row|: fl32(w) x 2^24), whose
// lone tap's weight is rint(fl32(w) x 2^24): fl32(w) or the nearest floats whose own weight is one
// less or one more, the first whose lone taps are certified. The factor is then within 1.75 x
// 2^-24 of w (of w x 2^24 for a row, in units of 1).
float FloatLoneFactor(double w, double complement, bool withComplement, bool row,
                      const uint8_t* fareyDenominator);

// The bracket of one fixed-point product p x Wq: true when its integer part is certainly the
// reference's.
inline bool FixedBracketTight(uint32_t product) {
  const uint32_t low = product > 2048u ? product - 2048u : 0u;
  return (product + 2048u) >> kPlanFixedBits == low >> kPlanFixedBits;
}

// The row kernels, one per window size (16, 32, 48 or 64 bytes; 16 also serves gathered taps):
// eight bytes at a time with AVX2 (built with -mavx2; call them only when the CPU has AVX2), four
// at a time with NEON; each as PlanQuadsRow.
int32_t PlanQuads16_AVX2(const PlanColumns& columns, const PlanRows& rows, int32_t r,
                         const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int32_t quads,
                         int32_t* failed);
int32_t PlanQuads32_AVX2(const PlanColumns& columns, const PlanRows& rows, int32_t r,
                         const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int32_t quads,
                         int32_t* failed);
int32_t PlanQuads16_NEON(const PlanColumns& columns, const PlanRows& rows, int32_t r,
                         const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int32_t quads,
                         int32_t* failed);
int32_t PlanQuads32_NEON(const PlanColumns& columns, const PlanRows& rows, int32_t r,
                         const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int32_t quads,
                         int32_t* failed);
int32_t PlanQuads48_NEON(const PlanColumns& columns, const PlanRows& rows, int32_t r,
                         const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int32_t quads,
                         int32_t* failed);
int32_t PlanQuads64_NEON(const PlanColumns& columns, const PlanRows& rows, int32_t r,
                         const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int32_t quads,
                         int32_t* failed);

}  // namespace vmx
