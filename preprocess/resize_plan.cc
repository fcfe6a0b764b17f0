#include "preprocess/resize_plan.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <numeric>

#include "preprocess/resize_rows.h"
#include "support/cpu_features.h"

namespace vmx {
namespace {

// The kernel sets a plan can be laid out for.
enum PlanKernels : int32_t { kPlanNone = 0, kPlanNeon = 1, kPlanAvx2 = 2 };

int32_t ChoosePlanKernels() {
#if defined(__aarch64__)
  if (UseSimd()) return kPlanNeon;
#elif defined(__x86_64__)
  if (UseAvx2()) return kPlanAvx2;
#endif
  return kPlanNone;
}

// The row kernel of columns laid out for |kernels| with windows of |windowBytes| (0: gathered
// into 16 bytes a group).
PlanQuadsRow ChoosePlanQuads(int32_t kernels, int32_t windowBytes) {
#if defined(__aarch64__)
  if (kernels == kPlanNeon) {
    return windowBytes == 64   ? PlanQuads64_NEON
           : windowBytes == 48 ? PlanQuads48_NEON
           : windowBytes == 32 ? PlanQuads32_NEON
                               : PlanQuads16_NEON;
  }
#elif defined(__x86_64__)
  if (kernels == kPlanAvx2) return windowBytes == 32 ? PlanQuads32_AVX2 : PlanQuads16_AVX2;
#endif
  (void)windowBytes;
  return nullptr;
}

// Destination bytes whose factors lie next to each other in PlanColumns::weights (AVX2) or
// fixedWeights (NEON): one vector.
int32_t LaneBlock(bool fixedPoint) { return fixedPoint ? 4 : 8; }

// Where destination byte |j|'s factor of 1 - fx lies in its columns' factors (that of fx lies
// |lanes| on).
int32_t FactorAt(int32_t lanes, int32_t j) { return 2 * lanes * (j / lanes) + j % lanes; }

// Taps certified per frame while a plan is incomplete, fewer on the frame that builds it (the lone
// factors are chosen then). A tap costs some 80 instructions, where the frame itself takes fewer
// (and a frame bracketed in full some 1.3 times as many): a 488 x 488 plan of 1.19 million taps
// is complete after some 100 frames, and no frame of a new size costs twice a steady one.
int64_t CertifyTapsPerFrame(bool building) { return building ? 2 * 1024 : 12 * 1024; }

// Whether a lone factor's taps are certified when its lone weight is |alone| in 24 fraction bits:
// the tap of weight |w|, and with |withComplement| the one of |complement|, whose weight the
// kernels take as 2^24 less.
bool LoneTapsCertified(double w, double complement, bool withComplement, uint32_t alone,
                       const uint8_t* fareyDenominator) {
  return TapCertified(w, alone, fareyDenominator) &&
         (!withComplement ||
          TapCertified(complement, (1u << kPlanWeightBits) - alone, fareyDenominator));
}

}  // namespace

int32_t FixedLoneFactor(double w, double complement, bool withComplement,
                        const uint8_t* fareyDenominator) {
  const int32_t plain = FixedFactor(w);
  if (plain <= 0 || plain >= 1 << kPlanFactorBits) return plain;
  const int32_t alone = FixedRowAlone(plain);
  // The lone weight has 23 fraction bits: doubled, 24.
  const auto certified = [&](int32_t a) {
    return LoneTapsCertified(w, complement, withComplement, static_cast<uint32_t>(a) << 1,
                             fareyDenominator);
  };
  if (certified(alone)) return plain;
  // The factors nearest F(w) whose own weight is one less, or one more.
  if (alone > 0 && certified(alone - 1)) return 16 * (alone - 1) + 7;
  if (alone < 1 << 23 && certified(alone + 1)) return 16 * (alone + 1) - 8;
  return plain;
}

float FloatLoneFactor(double w, double complement, bool withComplement, bool row,
                      const uint8_t* fareyDenominator) {
  const float scale = row ? kPlanWeightScale : 1.0f;
  const float plain = row ? FloatRowFactor(w) : FloatColumnFactor(w);
  if (plain <= 0.0f || plain >= scale) return plain;
  // The lone weight: rint(fl32(w) x 2^24), exact in float.
  const auto alone = [&](float factor) { return RoundToInt(factor * (kPlanWeightScale / scale)); };
  const auto certified = [&](int32_t a) {
    return LoneTapsCertified(w, complement, withComplement, static_cast<uint32_t>(a),
                             fareyDenominator);
  };
  const int32_t first = alone(plain);
  if (certified(first)) return plain;
  // The floats nearest fl32(w) whose own weight is one less, or one more.
  for (const float toward : {0.0f, scale}) {
    float factor = plain;
    for (int step = 0; step < 8 && alone(factor) == first; ++step) {
      factor = nextafterf(factor, toward);
    }
    if (alone(factor) != first && certified(alone(factor))) return factor;
  }
  return plain;
}

namespace {

void BuildColumns(PlanColumns* columns, int32_t kernels, int32_t srcWidth,
                  const uint8_t* fareyDenominator) {
  const int32_t count = columns->count;
  columns->fixedPoint = kernels == kPlanNeon;
  const int32_t lanes = LaneBlock(columns->fixedPoint);
  for (int32_t j = 0; j < count; ++j) {
    const int32_t at = FactorAt(lanes, j);
    const double fx = columns->fx[j];
    if (columns->fixedPoint) {
      columns->fixedWeights[at] = FixedLoneFactor(1.0 - fx, fx, true, fareyDenominator);
      columns->fixedWeights[at + lanes] = FixedFactor(fx);
    } else {
      columns->weights[at] = FloatLoneFactor(1.0 - fx, fx, true, false, fareyDenominator);
      columns->weights[at + lanes] = FloatColumnFactor(fx);
    }
  }
  // The smallest window every group of four fits in: up to 64 bytes on AArch64 (four registers of
  // one lookup), 32 with AVX2 (two byte shuffles of 16).
  const int32_t quads = count / 4;
  int32_t span = 0;
  for (int32_t q = 0; q < quads; ++q) {
    int32_t first = columns->offset0[4 * q], last = first;
    for (int32_t k = 4 * q; k < 4 * q + 4; ++k) {
      first = std::min(first, std::min(columns->offset0[k], columns->offset1[k]));
      last = std::max(last, std::max(columns->offset0[k], columns->offset1[k]));
    }
    span = std::max(span, last - first + 1);
  }
  const int32_t widest = kernels == kPlanNeon ? 64 : 32;
  int32_t window = (span + 15) / 16 * 16;
  // A window never reaches past the row's used bytes, so a narrow frame fetches byte by byte.
  if (window > widest || window > srcWidth) window = 0;
  columns->windowBytes = window;
  columns->quads = ChoosePlanQuads(kernels, window);
  for (int32_t q = 0; q < quads; ++q) {
    int32_t first = columns->offset0[4 * q];
    for (int32_t k = 4 * q; k < 4 * q + 4; ++k) {
      first = std::min(first, std::min(columns->offset0[k], columns->offset1[k]));
    }
    // Byte by byte, each group's eight tap bytes are copied to 16 bytes of their own.
    const int32_t base = window == 0 ? 16 * q : std::min(first, srcWidth - window);
    columns->quadBase[q] = base;
    // NEON takes each group's masks as they are, first taps then second taps. AVX2 takes two
    // groups at once: a pair of groups keeps the first taps of both, then the second taps, each
    // once for the window's first 16 bytes and once for its second 16.
    uint8_t* masks = columns->quadMasks[q];
    int32_t at = 0, second = 16, high = 0;
    if (kernels == kPlanAvx2) {
      masks = columns->quadMasks[q - q % 2];
      at = 16 * (q % 2);
      second = 32;
      high = 64;
    }
    if (kernels != kPlanAvx2 || q % 2 == 0) {
      memset(masks, 0xFF, kernels == kPlanAvx2 ? 128 : 32);  // a set top bit picks a zero
    }
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t j = 4 * q + k;
      const int32_t taps[2] = {window == 0 ? k : columns->offset0[j] - base,
                               window == 0 ? 4 + k : columns->offset1[j] - base};
      for (int32_t t = 0; t < 2; ++t) {
        uint8_t* lane = masks + at + t * second + 4 * k;
        if (kernels == kPlanAvx2 && taps[t] >= 16) {
          lane[high] = static_cast<uint8_t>(taps[t] - 16);
        } else {
          // The fixed-point kernels multiply p x 2^8.
          lane[columns->fixedPoint ? 1 : 0] = static_cast<uint8_t>(taps[t]);
        }
      }
    }
  }
}

// The rows' weights in the form of the kernel set (the other form's arrays stay untouched, and
// so never resident), every group bracketed.
void BuildRows(PlanRows* rows, bool fixedPoint, const uint8_t* fareyDenominator) {
  for (int32_t r = 0; r < rows->count; ++r) {
    for (int32_t k = 0; k < 2; ++k) {
      const double fy = k == 0 ? 1.0 - rows->fy[r] : rows->fy[r];
      if (fixedPoint) {
        rows->fixedWeights[r][k] = FixedLoneFactor(fy, 0.0, false, fareyDenominator);
        rows->alone[r][k] = FixedRowAlone(rows->fixedWeights[r][k]);
      } else {
        rows->weights[r][k] = FloatLoneFactor(fy, 0.0, false, true, fareyDenominator);
        rows->alone[r][k] = FloatRowAlone(rows->weights[r][k]);
      }
    }
    rows->bracketed[r] = ~0u;
    memset(rows->bracketedQuads[r], 0xFF, sizeof(rows->bracketedQuads[r]));
  }
}

// The narrow weights of destination byte |j|'s taps in row |r|, in 24 fraction bits (the
// fixed-point ones, of 23, doubled): (1 - fx)(1 - fy), (1 - fx) fy, fx (1 - fy), fx fy.
__attribute__((always_inline)) inline void TapWeights(const PlanColumns& columns,
                                                      const PlanRows& rows, int32_t r, int32_t j,
                                                      uint32_t narrow[4]) {
  const int32_t lanes = LaneBlock(columns.fixedPoint);
  const int32_t at = FactorAt(lanes, j);
  if (columns.fixedPoint) {
    FixedTapWeights(columns.fixedWeights[at], columns.fixedWeights[at + lanes],
                    rows.fixedWeights[r][0], rows.fixedWeights[r][1], narrow);
    for (int k = 0; k < 4; ++k) narrow[k] <<= 1;
    return;
  }
  FloatTapWeights(columns.weights[at], columns.weights[at + lanes], rows.weights[r][0],
                  rows.weights[r][1], narrow);
}

// (c) of the certificate: the narrow tap equals the reference's for every multiple of |q| up to
// 255, the only pixel values whose products can lie on both sides of an integer when n/q is the
// one fraction between the two weights. Out of line: the certificate's loop is the hot one.
__attribute__((noinline)) bool MultiplesAgree(double weight, uint32_t weightQ, uint32_t q) {
  for (uint32_t p = q; p < 256; p += q) {
    const int reference = static_cast<int>(weight * p);
    if (static_cast<uint32_t>(reference) != (uint64_t{weightQ} * p) >> kPlanWeightBits)
      return false;
  }
  return true;
}

// TapCertified, inlined into the certificate's loop.
__attribute__((always_inline)) inline bool Certified(double weight, uint32_t weightQ,
                                                     const uint8_t* fareyDenominator) {
  // Neither reaches 1/256, so no fraction n/q >= 1/255 lies between them. (The narrow weight is
  // within 2^-20 of the weight, by the bounds in resize_plan.h.)
  if (weight < 1.0 / 512) return true;
  if (weight >= 1.0) return weightQ == 1u << kPlanWeightBits;  // both 1: exact
  // In units of 2^-63, where both weights (below 1, at least 2^-10) are whole numbers below 2^63,
  // the narrow one exactly. The bracket [lo, hi] is widened by 2^-52 of itself at both ends, for
  // the reference's rounding of p x weight (which may carry a product just below an integer onto
  // it). (A signed conversion: x86-64 has no unsigned one.)
  const uint64_t exact = static_cast<uint64_t>(static_cast<int64_t>(weight * 0x1p63));
  const uint64_t narrow = uint64_t{weightQ} << 39;
  if (exact == narrow) return true;
  constexpr uint64_t kOne = uint64_t{1} << 63, kHalf = kOne >> 1;
  uint64_t lo = std::min(exact, narrow), hi = std::max(exact, narrow) + 1;
  lo -= (lo >> 52) + 1;
  hi += (hi >> 52) + 1;
  // The interval is far narrower than the 2^-16 between two such fractions: it holds one at most.
  if (hi >= kOne) return MultiplesAgree(weight, weightQ, 1);                  // q/q
  if (lo <= kHalf && hi >= kHalf) return MultiplesAgree(weight, weightQ, 2);  // 1/2
  if (lo > kHalf) {
    // n/q in [lo, hi] when (q - n)/q is in [1 - hi, 1 - lo].
    const uint64_t mirroredLo = kOne - hi;
    hi = kOne - lo;
    lo = mirroredLo;
  }
  // The bracket is far narrower than a bucket of 2^-16, so it meets one or two.
  for (uint64_t b = lo >> 47; b <= hi >> 47; ++b) {
    const uint64_t q = fareyDenominator[b];
    if (q == 0) continue;
    // The bucket's fraction n/q: the smallest n with n/q >= b / 2^16.
    const uint64_t n = (q * b + 65535u) >> 16;
    const unsigned __int128 scaledN = static_cast<unsigned __int128>(n) << 63;
    if (static_cast<unsigned __int128>(q) * lo <= scaledN &&
        scaledN <= static_cast<unsigned __int128>(q) * hi) {
      // The bucket may hold an unreduced form (n/q for 2n/2q): the pixel values to check are
      // the multiples of the reduced denominator.
      return MultiplesAgree(weight, weightQ, static_cast<uint32_t>(q / std::gcd(n, q)));
    }
  }
  return true;
}

// The certificate of row |r|: bit g of rows->bracketed[r] set where group g holds a tap that is
// not certified, and bit q of rows->bracketedQuads[r] where group of four q does. A group of four
// (AVX2: of eight, both its bits set) is left at its first such tap.
void CertifyRow(const PlanColumns& columns, PlanRows* rows, int32_t r, int32_t step,
                const uint8_t* farey) {
  const double fy = rows->fy[r], ay = 1.0 - fy;
  uint32_t bracketed = 0;
  uint32_t quadBits[kPlanMaxWidth / 4 / 32] = {};
  for (int32_t q = 0; 4 * q < columns.count; ++q) {
    const int32_t end = std::min(columns.count, 4 * q + 4);
    for (int32_t j = 4 * q; j < end; j += step) {
      const double fx = columns.fx[j], ax = 1.0 - fx;
      uint32_t narrow[4];
      TapWeights(columns, *rows, r, j, narrow);
      if (!Certified(ax * ay, narrow[0], farey) || !Certified(ax * fy, narrow[1], farey) ||
          !Certified(fx * ay, narrow[2], farey) || !Certified(fx * fy, narrow[3], farey)) {
        bracketed |= 1u << (4 * q / kPlanGroupBytes);
        quadBits[q / 32] |= 1u << (q % 32);
        // The AVX2 kernels bracket eight bytes at once: the rest of them need not be looked at.
        if (!columns.fixedPoint && q % 2 == 0) quadBits[q / 32] |= 2u << (q % 32);
        if (!columns.fixedPoint) q |= 1;
        break;
      }
    }
  }
  rows->bracketed[r] = bracketed;
  memcpy(rows->bracketedQuads[r], quadBits, sizeof(quadBits));
}

// Certifies rows from plan->certifiedRows on until |taps| taps are done or none are left.
void CertifyRows(ResizePlan* plan, int64_t taps) {
  const int32_t lumaRows = plan->lumaRows.count;
  const int32_t allRows = lumaRows + plan->chromaRows.count;
  while (plan->certifiedRows < allRows && taps > 0) {
    const int32_t r = plan->certifiedRows;
    if (r < lumaRows) {
      CertifyRow(plan->lumaColumns, &plan->lumaRows, r, 1, plan->fareyDenominator);
      taps -= 4 * int64_t{plan->lumaColumns.count};
    } else {
      // U and V of a pair share their weights.
      CertifyRow(plan->chromaColumns, &plan->chromaRows, r - lumaRows, 2, plan->fareyDenominator);
      taps -= 2 * int64_t{plan->chromaColumns.count};
    }
    ++plan->certifiedRows;
  }
}

// A destination byte as the reference computes it.
inline uint8_t ReferenceByte(const PlanColumns& columns, double fy, const uint8_t* row0,
                             const uint8_t* row1, int32_t j) {
  const int32_t a = columns.offset0[j], b = columns.offset1[j];
  return Blend(columns.fx[j], fy, row0[a], row1[a], row0[b], row1[b]);
}

}  // namespace

void BuildFareyBuckets(uint8_t* fareyDenominator) {
  memset(fareyDenominator, 0, kFareyBuckets);
  // Every n/q below 1/2; unreduced ones land where their reduced form does.
  for (uint32_t q = 3; q <= 255; ++q) {
    for (uint32_t n = 1; 2 * n < q; ++n) {
      fareyDenominator[(n << 16) / q] = static_cast<uint8_t>(q);
    }
  }
}

bool TapCertified(double weight, uint32_t weightQ, const uint8_t* fareyDenominator) {
  return Certified(weight, weightQ, fareyDenominator);
}

bool PlanApplies(int32_t dstWidth, int32_t dstHeight) {
  return ChoosePlanKernels() != kPlanNone && dstWidth >= 4 && dstHeight >= 2 &&
         dstWidth <= kPlanMaxWidth && dstHeight <= kPlanMaxHeight && dstWidth % 2 == 0 &&
         dstHeight % 2 == 0;
}

void PreparePlan(ResizePlan* plan, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                 int32_t dstHeight) {
  const int32_t kernels = ChoosePlanKernels();
  if (!plan->fareyBuilt) {
    BuildFareyBuckets(plan->fareyDenominator);
    plan->fareyBuilt = true;
  }
  const bool building = !plan->built || plan->srcWidth != srcWidth ||
                        plan->srcHeight != srcHeight || plan->dstWidth != dstWidth ||
                        plan->dstHeight != dstHeight || plan->kernels != kernels;
  if (building) {
    plan->srcWidth = srcWidth;
    plan->srcHeight = srcHeight;
    plan->dstWidth = dstWidth;
    plan->dstHeight = dstHeight;
    plan->kernels = kernels;
    plan->certifiedRows = 0;
    const double scaleX = static_cast<double>(srcWidth) / dstWidth;
    const double scaleY = static_cast<double>(srcHeight) / dstHeight;
    PlanColumns& luma = plan->lumaColumns;
    PlanColumns& chroma = plan->chromaColumns;
    luma.count = chroma.count = dstWidth;
    for (int32_t j = 0; j < dstWidth; ++j) {
      const ResizeTap tx = LumaTapAt(scaleX * j, srcWidth - 1);
      luma.offset0[j] = tx.i0;
      luma.offset1[j] = tx.i1;
      luma.fx[j] = tx.f;
    }
    const int32_t cxMax = srcWidth / 2 - 1;
    for (int32_t j = 0; j < dstWidth; j += 2) {
      const ResizeTap tcx = ChromaTapAt(scaleX * (j / 2), cxMax);
      for (int32_t v = 0; v < 2; ++v) {
        chroma.offset0[j + v] = 2 * tcx.i0 + v;
        chroma.offset1[j + v] = 2 * tcx.i1 + v;
        chroma.fx[j + v] = tcx.f;
      }
    }
    BuildColumns(&luma, kernels, srcWidth, plan->fareyDenominator);
    BuildColumns(&chroma, kernels, srcWidth, plan->fareyDenominator);
    plan->lumaRows.count = dstHeight;
    for (int32_t i = 0; i < dstHeight; ++i) {
      const ResizeTap ty = LumaTapAt(scaleY * i, srcHeight - 1);
      plan->lumaRows.row0[i] = ty.i0;
      plan->lumaRows.row1[i] = ty.i1;
      plan->lumaRows.fy[i] = ty.f;
    }
    plan->chromaRows.count = dstHeight / 2;
    for (int32_t ci = 0; ci < dstHeight / 2; ++ci) {
      const ResizeTap tcy = ChromaTapAt(scaleY * ci, srcHeight / 2 - 1);
      plan->chromaRows.row0[ci] = tcy.i0;
      plan->chromaRows.row1[ci] = tcy.i1;
      plan->chromaRows.fy[ci] = tcy.f;
    }
    BuildRows(&plan->lumaRows, luma.fixedPoint, plan->fareyDenominator);
    BuildRows(&plan->chromaRows, chroma.fixedPoint, plan->fareyDenominator);
    plan->built = true;
  }
  CertifyRows(plan, CertifyTapsPerFrame(building));
}

void CertifyWholePlan(ResizePlan* plan) { CertifyRows(plan, INT64_MAX); }

void PlanRow_C(const PlanColumns& columns, const PlanRows& rows, int32_t r, const uint8_t* row0,
               const uint8_t* row1, uint8_t* dst) {
  const double fy = rows.fy[r];
  for (int32_t j = 0; j < columns.count; ++j) {
    const int32_t a = columns.offset0[j], b = columns.offset1[j];
    const uint32_t p[4] = {row0[a], row1[a], row0[b], row1[b]};
    uint32_t w[4];
    TapWeights(columns, rows, r, j, w);
    const bool bracketed = (rows.bracketed[r] >> (j / kPlanGroupBytes) & 1u) != 0;
    uint32_t sum = 0;
    bool tight = true;
    for (int k = 0; k < 4; ++k) {
      if (columns.fixedPoint) {
        const uint32_t product = p[k] * (w[k] >> 1);
        sum += product >> kPlanFixedBits;
        tight = tight && FixedBracketTight(product);
      } else {
        const uint32_t product = p[k] * w[k];
        sum += product >> kPlanWeightBits;
        tight = tight && BracketTight(product);
      }
    }
    dst[j] =
        bracketed && !tight ? ReferenceByte(columns, fy, row0, row1, j) : static_cast<uint8_t>(sum);
  }
}

int32_t PlanRow(const PlanColumns& columns, const PlanRows& rows, int32_t r, const uint8_t* row0,
                const uint8_t* row1, uint8_t* dst) {
  if (columns.quads == nullptr) {
    PlanRow_C(columns, rows, r, row0, row1, dst);
    return 0;
  }
  const int32_t quads = columns.count / 4;
  const uint8_t* window0 = row0;
  const uint8_t* window1 = row1;
  // Taps too far apart for one window: each group's eight tap bytes gathered into 16 of their own.
  alignas(16) uint8_t gathered0[kPlanMaxWidth * 4], gathered1[kPlanMaxWidth * 4];
  if (columns.windowBytes == 0) {
    for (int32_t j = 0; j < 4 * quads; ++j) {
      const int32_t at = 16 * (j / 4) + j % 4;
      gathered0[at] = row0[columns.offset0[j]];
      gathered0[at + 4] = row0[columns.offset1[j]];
      gathered1[at] = row1[columns.offset0[j]];
      gathered1[at + 4] = row1[columns.offset1[j]];
    }
    window0 = gathered0;
    window1 = gathered1;
  }
  int32_t failed[kPlanMaxWidth / 4];
  const int32_t failures = columns.quads(columns, rows, r, window0, window1, dst, quads, failed);
  // Groups of four whose bracket failed, and the bytes after the last whole group, as the
  // reference computes them.
  const double fy = rows.fy[r];
  for (int32_t f = 0; f < failures; ++f) {
    for (int32_t j = 4 * failed[f]; j < 4 * failed[f] + 4; ++j) {
      dst[j] = ReferenceByte(columns, fy, row0, row1, j);
    }
  }
  for (int32_t j = 4 * quads; j < columns.count; ++j) {
    dst[j] = ReferenceByte(columns, fy, row0, row1, j);
  }
  return failures;
}

}  // namespace vmx
