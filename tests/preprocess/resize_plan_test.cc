// The planned resize: the certificate and the run-time bracket checked against the reference's
// double arithmetic for every pixel value, and the planned frame path against the reference resize
// and conversion byte for byte, over sizes that make the weights land on and next to fractions.
#include "preprocess/resize_plan.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "preprocess/nv12_resize.h"
#include "preprocess/resize_to_rgb.h"
#include "preprocess/rgb_convert.h"
#include "tests/common/kernel_twins.h"
#include "tests/preprocess/resize_plan_frames.h"

namespace vmx {
namespace {

#if defined(VMX_TESTS_EMULATED)
constexpr bool kEmulated = true;  // the proofs over frames take a smaller set under an emulator
#else
constexpr bool kEmulated = false;
#endif

// A double in [0, 1) with all 53 bits random.
double UniformDouble(std::mt19937& rng) {
  const uint32_t a = rng() >> 5, b = rng() >> 6;
  return (a * 67108864.0 + b) * 0x1p-53;
}

std::unique_ptr<uint8_t[]> Farey() {
  std::unique_ptr<uint8_t[]> farey(new uint8_t[kFareyBuckets]);
  BuildFareyBuckets(farey.get());
  return farey;
}

// The narrow forms the kernels use: the float factors (AVX2) and the fixed-point ones (NEON), as
// they are and as the plan moves them for lone weights, each giving a destination byte's four
// weights in 24 fraction bits from its column and row fractions, with its product's fraction bits,
// its bracket and the bound on |w - W| (in units of 2^-24) that the bracket's proof takes.
struct NarrowForm {
  const char* name;
  void (*weights24)(double fx, double fy, uint32_t weights[4]);
  int bits;
  bool (*tight)(uint32_t product);
  double bound;
};

const NarrowForm kForms[] = {
    {"float",
     [](double fx, double fy, uint32_t weights[4]) {
       FloatTapWeights(FloatColumnFactor(1.0 - fx), FloatColumnFactor(fx), FloatRowFactor(1.0 - fy),
                       FloatRowFactor(fy), weights);
     },
     kPlanWeightBits, BracketTight, 3.0001},
    // With the factors the plan takes for lone weights.
    {"float, lone factors",
     [](double fx, double fy, uint32_t weights[4]) {
       static const std::unique_ptr<uint8_t[]> farey = Farey();
       FloatTapWeights(FloatLoneFactor(1.0 - fx, fx, true, false, farey.get()),
                       FloatColumnFactor(fx),
                       FloatLoneFactor(1.0 - fy, 0.0, false, true, farey.get()),
                       FloatLoneFactor(fy, 0.0, false, true, farey.get()), weights);
     },
     kPlanWeightBits, BracketTight, 6.7501},
    {"fixed point",
     [](double fx, double fy, uint32_t weights[4]) {
       FixedTapWeights(FixedFactor(1.0 - fx), FixedFactor(fx), FixedFactor(1.0 - fy),
                       FixedFactor(fy), weights);
       for (int k = 0; k < 4; ++k) weights[k] <<= 1;
     },
     kPlanFixedBits, FixedBracketTight, 2.19},
    // With the factors the plan takes for lone weights.
    {"fixed point, lone factors",
     [](double fx, double fy, uint32_t weights[4]) {
       static const std::unique_ptr<uint8_t[]> farey = Farey();
       FixedTapWeights(FixedLoneFactor(1.0 - fx, fx, true, farey.get()), FixedFactor(fx),
                       FixedLoneFactor(1.0 - fy, 0.0, false, farey.get()),
                       FixedLoneFactor(fy, 0.0, false, farey.get()), weights);
       for (int k = 0; k < 4; ++k) weights[k] <<= 1;
     },
     kPlanFixedBits, FixedBracketTight, 8.6},
};

// The reference taps of a destination byte and the narrow ones for every pixel value: whenever the
// certificate holds, or the bracket of that very product holds, they agree; and each narrow
// weight is as close as the proof assumes (so none is negative either).
struct TapCounts {
  int taps = 0, certified = 0, uncertified = 0, loose = 0;
};

void CheckByte(const NarrowForm& form, double fx, double fy, const uint8_t* farey,
               TapCounts* counts) {
  const double ax = 1.0 - fx, ay = 1.0 - fy;
  const double weights[4] = {ax * ay, ax * fy, fx * ay, fx * fy};
  uint32_t narrow[4];
  form.weights24(fx, fy, narrow);
  for (int k = 0; k < 4; ++k) {
    const double weight = weights[k];
    ASSERT_LT(fabs(narrow[k] * 0x1p-24 - weight), form.bound * 0x1p-24)
        << form.name << " fx " << fx << " fy " << fy << " tap " << k;
    const bool certified = TapCertified(weight, narrow[k], farey);
    ++counts->taps;
    ++(certified ? counts->certified : counts->uncertified);
    for (uint32_t p = 0; p < 256; ++p) {
      const int reference = static_cast<int>(weight * p);
      const uint32_t product = (narrow[k] >> (kPlanWeightBits - form.bits)) * p;
      const int fast = static_cast<int>(product >> form.bits);
      if (!form.tight(product)) ++counts->loose;
      if (certified || form.tight(product)) {
        ASSERT_EQ(fast, reference) << form.name << " fx " << fx << " fy " << fy << " tap " << k
                                   << " p " << p << (certified ? " certified" : " bracket tight");
      }
    }
  }
}

// The buckets hold every fraction below 1/2 with a denominator up to 255, and nothing else.
TEST(ResizeCertificate, BucketsHoldEveryFractionOnce) {
  const auto farey = Farey();
  int filled = 0;
  for (int32_t b = 0; b < kFareyBuckets; ++b) {
    const uint32_t q = farey[b];
    if (q == 0) continue;
    ++filled;
    const uint32_t n = (q * static_cast<uint32_t>(b) + 65535u) >> 16;
    EXPECT_LT((n << 16) / q, static_cast<uint32_t>(b) + 1) << "bucket " << b;
    EXPECT_EQ((n << 16) / q, static_cast<uint32_t>(b)) << "bucket " << b;
  }
  // Reduced fractions n/q < 1/2 with 3 <= q <= 255: half the totients' sum.
  int reduced = 0;
  for (int q = 3; q <= 255; ++q) {
    for (int n = 1; 2 * n < q; ++n) {
      int a = n, c = q;
      while (c != 0) {
        const int t = a % c;
        a = c;
        c = t;
      }
      reduced += a == 1;
    }
  }
  EXPECT_EQ(filled, reduced);
}

// Weights that sit exactly on, just beside and far from fractions n/q, as products and as the
// weights the kernels take by subtraction; the exact ones (0, 1, 1/2, 1/4, 1/8 and their
// products); fractions next to 0 and 1, where a weight taken by subtraction could go below zero;
// and random ones: never a certified or tight tap that differs from the reference, and the
// adversarial ones are not all certified; for the float and the fixed-point narrow weights alike.
TEST(ResizeCertificate, HoldsForEveryPixelValue) {
  const auto farey = Farey();
  for (const NarrowForm& form : kForms) {
    TapCounts exact, beside, random;
    const auto check = [&](double fx, double fy, TapCounts* counts) {
      if (fx < 0.0 || fx > 1.0 || fy < 0.0 || fy > 1.0) return;  // a nudge past an end
      CheckByte(form, fx, fy, farey.get(), counts);
    };
    for (double fx : {0.0, 1.0, 0.5, 0.25, 0.75, 0.125}) {
      for (double fy : {0.0, 1.0, 0.5, 0.25, 0.875}) check(fx, fy, &exact);
    }
    for (double fx : {3.0 / 1024, 1.0 - 0x1p-24, 0x1p-24}) {
      for (double fy : {0.0, 1.0, 0.5, 0x1p-24, 1.0 - 0x1p-24}) check(fx, fy, &beside);
    }
    for (int k = 20; k <= 30; ++k) {
      const double tiny = ldexp(1.0, -k);
      for (double fx : {tiny, 1.0 - tiny, 0.5 - tiny, 0.0, 1.0}) {
        for (double fy : {tiny, 1.0 - tiny, 0.5 + tiny, 0.0, 1.0}) check(fx, fy, &beside);
      }
    }
    for (int q = 1; q <= 255; q += 1) {
      for (int n = 1; n <= q; n += std::max(1, q / 7)) {
        const double f = static_cast<double>(n) / q;
        for (double nudge : {0.0, 0x1p-52, -0x1p-52, 0x1p-40, -0x1p-40, 0x1p-25, -0x1p-25}) {
          // The fraction as the product of a lone factor, as a product of two, and as a weight
          // taken by subtraction (fx (1 - fy) and (1 - fx) fy).
          const double s = sqrt(f) + nudge;
          check(1.0, f + nudge, &beside);
          check(s, sqrt(f), &beside);
          check(s, 1.0 - sqrt(f), &beside);
          check(1.0 - s, sqrt(f), &beside);
        }
      }
    }
    // Column and row fractions of 1920 x 1080 -> 488 x 488, which sit next to k / 61.
    for (int j = 0; j < 488; j += 3) {
      const double fx = 1920.0 / 488 * j - floor(1920.0 / 488 * j);
      for (int i = 0; i < 488; i += 5) {
        const double fy = 1080.0 / 488 * i - floor(1080.0 / 488 * i);
        check(fx, fy, &beside);
      }
    }
    std::mt19937 rng(20261226);
    for (int k = 0; k < 20000; ++k) check(UniformDouble(rng), UniformDouble(rng), &random);
    if (HasFatalFailure()) return;
    EXPECT_EQ(exact.uncertified, 0) << form.name;
    EXPECT_GT(beside.uncertified, 0) << form.name;
    EXPECT_GT(beside.loose, 0) << form.name;
    // Random weights are nearly always certified: the plan's fast path is the common one.
    EXPECT_LT(random.uncertified, random.taps / 50) << form.name;
  }
}

// How a frame meets its plan: a plan made afresh for it (no row certified yet, so all are
// bracketed), the plan as earlier frames left it, or a plan certified whole first.
enum class PlanState { kFresh, kKept, kWhole };

// The planned frame path against the reference resize and conversion, for one frame in each of
// |states|.
void ExpectPlannedFrame(const PlanFrameCase& c, int pattern, ResizePlan* plan,
                        std::initializer_list<PlanState> states) {
  const PlanFrame frame(c, pattern);
  ASSERT_NE(frame.Data(), nullptr);
  const std::vector<uint8_t> expected = ReferenceRgb(frame, c);
  for (PlanState state : states) {
    // A fresh plan of its own, so that |plan| keeps its certificate for the next pattern.
    std::unique_ptr<ResizePlan> fresh;
    ResizePlan* used = plan;
    if (state == PlanState::kFresh) {
      fresh = std::make_unique<ResizePlan>();
      used = fresh.get();
    }
    if (state == PlanState::kWhole && PlanApplies(c.dstWidth, c.dstHeight)) {
      PreparePlan(plan, c.srcWidth, c.srcHeight, c.dstWidth, c.dstHeight);
      CertifyWholePlan(plan);
    }
    std::vector<uint8_t> out(expected.size(), 0x5A);
    uint8_t top = 0;
    ASSERT_TRUE(ResizeNV12ToRGB(frame.Data(), c.srcWidth, c.srcHeight, c.srcStride, out.data(),
                                c.dstWidth, c.dstHeight, &top, used));
    const long at = vmxtest::FirstDifference(out, expected);
    ASSERT_EQ(at, -1) << Describe(c) << " pattern " << PatternName(pattern) << " plan "
                      << static_cast<int>(state) << " byte " << at;
  }
}

// Camera sizes both ways round, multiples of 61, enlargements and odd sizes, each pattern.
TEST(PlannedResize, EqualsTheReferenceOnCameraSizes) {
  auto plan = std::make_unique<ResizePlan>();
  for (const PlanFrameCase& c : CameraCases()) {
    if (kEmulated && static_cast<int64_t>(c.srcWidth) * c.srcHeight > 4096 * 3072) continue;
    for (int pattern = 0; pattern < kPlanPatterns; pattern += kEmulated ? 2 : 1) {
      ExpectPlannedFrame(c, pattern, plan.get(), {PlanState::kFresh, PlanState::kWhole});
      if (HasFatalFailure()) return;
    }
  }
}

// A small share of the whole sweep (scripts/resize_sweep.sh runs all of it): sizes in steps
// that meet every residue of the destination, tight and padded.
TEST(PlannedResize, EqualsTheReferenceOnASweepOfSizes) {
  auto plan = std::make_unique<ResizePlan>();
  for (const PlanFrameCase& c : SweepCases(kEmulated ? 229 : 97, 4)) {
    for (int pattern = 0; pattern < kPlanPatterns; pattern += 2) {
      ExpectPlannedFrame(c, pattern, plan.get(), {PlanState::kWhole});
      if (HasFatalFailure()) return;
    }
  }
}

// The whole sweep, for scripts/resize_sweep.sh (VMX_RESIZE_SWEEP=1): every width and height from
// 2 to 800 in steps of 7, tight and padded, every pattern, on the first frame and fully planned.
TEST(PlannedResize, WholeSweepOfSizes) {
  if (getenv("VMX_RESIZE_SWEEP") == nullptr) GTEST_SKIP() << "scripts/resize_sweep.sh runs it";
  auto plan = std::make_unique<ResizePlan>();
  for (const PlanFrameCase& c : SweepCases(7, 0)) {
    for (int pattern = 0; pattern < kPlanPatterns; ++pattern) {
      ExpectPlannedFrame(c, pattern, plan.get(), {PlanState::kFresh, PlanState::kWhole});
      if (HasFatalFailure()) return;
    }
  }
}

// One plan kept over frames whose size changes, and over frames of one size while its
// certificate grows: every frame exact, the plan rebuilt for each new size.
TEST(PlannedResize, FollowsSizeChangesBetweenFrames) {
  auto plan = std::make_unique<ResizePlan>();
  const PlanFrameCase sizes[] = {{1920, 1080, 1920, 488, 488},
                                 {1280, 720, 1280, 488, 488},
                                 {1920, 1080, 1920, 488, 488},
                                 {1080, 1920, 1080, 488, 488}};
  for (const PlanFrameCase& c : sizes) {
    for (int frame = 0; frame < 8; ++frame) {
      ExpectPlannedFrame(c, frame % kPlanPatterns, plan.get(), {PlanState::kKept});
      if (HasFatalFailure()) return;
      EXPECT_EQ(plan->srcWidth, c.srcWidth);
      EXPECT_EQ(plan->srcHeight, c.srcHeight);
    }
  }
  EXPECT_GT(plan->certifiedRows, 0);
}

// All 255 and multiples of 61 at 1920 x 1080, whose products land next to integers in the
// columns and rows at multiples of 61: the bracket fails there, the reference recomputes, and the
// bytes are still the reference's.
TEST(PlannedResize, RecomputesWhereTheBracketFails) {
  if (!PlanApplies(488, 488)) GTEST_SKIP() << "no plan kernels on this machine";
  const PlanFrameCase c{1920, 1080, 1920, 488, 488};
  auto plan = std::make_unique<ResizePlan>();
  PreparePlan(plan.get(), c.srcWidth, c.srcHeight, c.dstWidth, c.dstHeight);
  CertifyWholePlan(plan.get());
  for (int pattern : {kPatternAll255, kPatternMultiplesOf61}) {
    const PlanFrame frame(c, pattern);
    const std::vector<uint8_t> expected = ReferenceNV12(frame, c);
    std::vector<uint8_t> row(c.dstWidth);
    int32_t failures = 0;
    for (int32_t i = 0; i < c.dstHeight; ++i) {
      const PlanRows& rows = plan->lumaRows;
      failures += PlanRow(plan->lumaColumns, rows, i, frame.Data() + rows.row0[i] * c.srcStride,
                          frame.Data() + rows.row1[i] * c.srcStride, row.data());
      ASSERT_EQ(memcmp(row.data(), expected.data() + i * c.dstWidth, row.size()), 0)
          << PatternName(pattern) << " row " << i;
      std::vector<uint8_t> twin(c.dstWidth, 0xA5);
      PlanRow_C(plan->lumaColumns, rows, i, frame.Data() + rows.row0[i] * c.srcStride,
                frame.Data() + rows.row1[i] * c.srcStride, twin.data());
      ASSERT_EQ(twin, row) << PatternName(pattern) << " row " << i;
    }
    EXPECT_GT(failures, 0) << PatternName(pattern);
  }
}

// The row kernel and its plain twin against the reference, row by row, for sources whose taps fit
// windows of every width the kernels take (16 to 64 bytes) and for ones fetched byte by byte,
// with the certificate complete and with none of it yet.
TEST(PlannedResize, RowKernelAndTwinAgreeWithTheReference) {
  if (!PlanApplies(488, 488)) GTEST_SKIP() << "no plan kernels on this machine";
  auto plan = std::make_unique<ResizePlan>();
  for (const PlanFrameCase& c :
       {PlanFrameCase{640, 480, 640, 488, 488}, PlanFrameCase{2048, 1536, 2048, 488, 488},
        PlanFrameCase{4032, 3024, 4032, 488, 488}, PlanFrameCase{6000, 64, 6000, 488, 64},
        PlanFrameCase{8000, 40, 8000, 488, 40}, PlanFrameCase{10000, 40, 10001, 488, 40},
        PlanFrameCase{30, 20, 30, 486, 20}}) {
    for (bool whole : {false, true}) {
      plan->built = false;
      PreparePlan(plan.get(), c.srcWidth, c.srcHeight, c.dstWidth, c.dstHeight);
      if (whole) CertifyWholePlan(plan.get());
      const PlanFrame frame(c, kPatternRandom);
      const std::vector<uint8_t> expected = ReferenceNV12(frame, c);
      const uint8_t* srcChroma = frame.Data() + static_cast<int64_t>(c.srcStride) * c.srcHeight;
      for (int kind = 0; kind < 2; ++kind) {
        const PlanColumns& columns = kind == 0 ? plan->lumaColumns : plan->chromaColumns;
        const PlanRows& rows = kind == 0 ? plan->lumaRows : plan->chromaRows;
        const uint8_t* src = kind == 0 ? frame.Data() : srcChroma;
        const uint8_t* want = expected.data() + (kind == 0 ? 0 : c.dstWidth * c.dstHeight);
        for (int32_t r = 0; r < rows.count; ++r) {
          const uint8_t* row0 = src + static_cast<int64_t>(rows.row0[r]) * c.srcStride;
          const uint8_t* row1 = src + static_cast<int64_t>(rows.row1[r]) * c.srcStride;
          std::vector<uint8_t> fast(c.dstWidth, 0x5A), twin(c.dstWidth, 0xA5);
          PlanRow(columns, rows, r, row0, row1, fast.data());
          PlanRow_C(columns, rows, r, row0, row1, twin.data());
          const std::vector<uint8_t> reference(want + r * c.dstWidth, want + (r + 1) * c.dstWidth);
          ASSERT_EQ(vmxtest::FirstDifference(fast, reference), -1)
              << Describe(c) << (kind == 0 ? " luma" : " chroma") << " row " << r << " window "
              << columns.windowBytes << (whole ? " certified" : " bracketed");
          ASSERT_EQ(vmxtest::FirstDifference(twin, reference), -1)
              << Describe(c) << (kind == 0 ? " luma" : " chroma") << " twin row " << r;
        }
      }
    }
  }
}

// At the network's 488 x 488 every position is a fraction k/61, so the rows and columns at
// multiples of 61 sit on source pixels and take the other direction's factors alone: with those
// factors chosen for it, a complete plan brackets next to nothing at 1920 x 1080, and the fast path
// is the frame's. (Where the position of a multiple of 61 comes out a hair below the pixel, as at
// 640 x 480, some lone taps cannot be certified by any factor: about 2 % of the groups of four
// there; 4 to 7 % at every size before the factors were chosen.)
TEST(PlannedResize, CompletePlanBracketsFewGroupsAtTheNetworkSize) {
  if (!PlanApplies(488, 488)) GTEST_SKIP() << "no plan kernels on this machine";
  struct Size {
    int32_t width, height;
    double share;  // of the groups of four bracketed, at most
  };
  auto plan = std::make_unique<ResizePlan>();
  for (const Size& size : {Size{1920, 1080, 0.005}, Size{4032, 3024, 0.005}, Size{640, 480, 0.03},
                           Size{1280, 720, 0.03}}) {
    plan->built = false;
    PreparePlan(plan.get(), size.width, size.height, 488, 488);
    CertifyWholePlan(plan.get());
    int quads = 0, bracketed = 0;
    for (const PlanRows* rows : {&plan->lumaRows, &plan->chromaRows}) {
      for (int32_t r = 0; r < rows->count; ++r) {
        for (int32_t q = 0; q < 488 / 4; ++q) {
          ++quads;
          bracketed += rows->bracketedQuads[r][q / 32] >> (q % 32) & 1u;
        }
      }
    }
    EXPECT_LT(bracketed, size.share * quads) << size.width << "x" << size.height;
  }
}

// The plan stays within its budget of memory.
TEST(PlannedResize, PlanFitsItsBudget) { EXPECT_LE(sizeof(ResizePlan), 160u * 1024u); }

}  // namespace
}  // namespace vmx
