// The host adapter's glue between the library's 8-bit tensors and a float model: resampling
// weights, channel order and layouts, and the quantised logits the library thresholds.
#include "adapter/tensor_glue.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "postprocess/dequantize.h"
#include "tests/common/random.h"

namespace vmx {
namespace {

// Checks the conversions on both sides of a float model run against values worked out by hand or
// rebuilt from simpler calls. BilinearTapAt comes first, because a later test rebuilds its
// expected pixels from it. TensorToModelInput then turns B, G, R bytes in either layout into R, G,
// B floats from 0 to 1, and QuantizeProbability and ProbabilitiesToTensor turn probabilities into
// bytes. Those bytes also go through the library's own dequantising and thresholding, so both
// sides must agree on where one half falls. Random inputs come from fixed seeds, so a failure
// repeats.
struct TapCase {
  const char* name;
  int source, dest;
  std::vector<BilinearTap> taps;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const TapCase& c, std::ostream* os) { *os << c.name; }

class BilinearTapTest : public ::testing::TestWithParam<TapCase> {};

TEST_P(BilinearTapTest, SamplesAtAlignedPixelCentres) {
  const TapCase& c = GetParam();
  // The loop indexes the expected taps by output position, so a case with too few of them has to
  // stop here.
  ASSERT_EQ(c.taps.size(), static_cast<size_t>(c.dest));
  for (int d = 0; d < c.dest; ++d) {
    const BilinearTap tap = BilinearTapAt(d, c.source, c.dest);
    EXPECT_EQ(tap.lo, c.taps[d].lo) << "index " << d;
    EXPECT_EQ(tap.hi, c.taps[d].hi) << "index " << d;
    // Compared exactly, so the expected weights are spelled as the nearest floats, such as
    // 0.833333313f for 5/6.
    EXPECT_EQ(tap.weight, c.taps[d].weight) << "index " << d;
  }
}

// The source position is (d + 0.5) * source / dest - 0.5, held inside the source. From 2 to 4 it
// gives -0.25, 0.25, 0.75 and 1.25; the first is held at 0 and the last at 1, both with weight 0.
// From 8 to 3, index 0 gives 0.8333, between pixels 0 and 1. At the last source pixel hi stays
// equal to lo, so a blend never reads past the row.
INSTANTIATE_TEST_SUITE_P(
    Axes, BilinearTapTest,
    ::testing::Values(
        TapCase{"same_size", 3, 3, {{0, 1, 0.0f}, {1, 2, 0.0f}, {2, 2, 0.0f}}},
        TapCase{"up_2_to_4", 2, 4, {{0, 1, 0.0f}, {0, 1, 0.25f}, {0, 1, 0.75f}, {1, 1, 0.0f}}},
        TapCase{"down_4_to_2", 4, 2, {{0, 1, 0.5f}, {2, 3, 0.5f}}},
        TapCase{"down_8_to_3", 8, 3, {{0, 1, 0.833333313f}, {3, 4, 0.5f}, {6, 7, 0.166666672f}}},
        TapCase{"one_source_pixel", 1, 3, {{0, 0, 0.0f}, {0, 0, 0.0f}, {0, 0, 0.0f}}},
        TapCase{"one_dest_pixel", 4, 1, {{1, 2, 0.5f}}}),
    [](const ::testing::TestParamInfo<TapCase>& info) { return std::string(info.param.name); });

// |width| x |height| pixels of B, G, R bytes laid out as |layout| says.
std::vector<uint8_t> Arrange(const std::vector<uint8_t>& b, const std::vector<uint8_t>& g,
                             const std::vector<uint8_t>& r, int32_t layout) {
  const size_t n = b.size();
  std::vector<uint8_t> out(3 * n);
  for (size_t k = 0; k < n; ++k) {
    // Interleaved keeps the three bytes of a pixel together; otherwise the whole B plane comes
    // first, then G, then R, each n bytes long.
    if (layout == kLayoutInterleaved) {
      out[3 * k] = b[k];
      out[3 * k + 1] = g[k];
      out[3 * k + 2] = r[k];
    } else {
      out[k] = b[k];
      out[n + k] = g[k];
      out[2 * n + k] = r[k];
    }
  }
  return out;
}

// Takes one generator step per byte, so the order of the calls on a shared rng decides which
// channel gets which bytes.
std::vector<uint8_t> RandomBytes(size_t n, std::mt19937& rng) {
  std::vector<uint8_t> out(n);
  for (uint8_t& v : out) v = static_cast<uint8_t>(rng() & 0xff);
  return out;
}

// With equal sizes the tap weights are all 0, so nothing is blended and the floats can be compared
// exactly. The bytes are stored B, G, R while the model input is R, G, B, so red is expected at 3
// * k and blue at 3 * k + 2.
TEST(TensorToModelInputTest, SameSizeIsRgbOverTwoHundredFiftyFiveInEitherLayout) {
  std::mt19937 rng(11);
  const int w = 5, h = 3;
  const std::vector<uint8_t> b = RandomBytes(w * h, rng), g = RandomBytes(w * h, rng),
                             r = RandomBytes(w * h, rng);
  for (int32_t layout : {kLayoutInterleaved, kLayoutPlanar}) {
    std::vector<float> rgb(w * h * 3, -1.0f);
    TensorToModelInput(Arrange(b, g, r, layout).data(), w, h, layout, rgb.data(), w, h);
    for (int k = 0; k < w * h; ++k) {
      EXPECT_EQ(rgb[3 * k], r[k] / 255.0f) << "layout " << layout << " pixel " << k;
      EXPECT_EQ(rgb[3 * k + 1], g[k] / 255.0f) << "layout " << layout << " pixel " << k;
      EXPECT_EQ(rgb[3 * k + 2], b[k] / 255.0f) << "layout " << layout << " pixel " << k;
    }
  }
}

// Only asks that the two layouts agree with each other; the values themselves are checked by the
// other tests. The sizes shrink both axes, stretch both, start from a single column, and shrink
// one axis while stretching the other.
TEST(TensorToModelInputTest, LayoutsGiveTheSameModelInputAtAwkwardSizes) {
  std::mt19937 rng(12);
  struct Size {
    int w, h, mw, mh;
  };
  for (const Size& s :
       {Size{13, 11, 7, 5}, Size{7, 5, 13, 11}, Size{1, 9, 4, 4}, Size{17, 2, 3, 8}}) {
    const size_t n = static_cast<size_t>(s.w * s.h);
    const std::vector<uint8_t> b = RandomBytes(n, rng), g = RandomBytes(n, rng),
                               r = RandomBytes(n, rng);
    std::vector<float> interleaved(static_cast<size_t>(s.mw * s.mh * 3), -1.0f);
    // A filler unlike that of the interleaved buffer, so an element that neither call writes still
    // makes the comparison fail.
    std::vector<float> planar(interleaved.size(), -2.0f);
    TensorToModelInput(Arrange(b, g, r, kLayoutInterleaved).data(), s.w, s.h, kLayoutInterleaved,
                       interleaved.data(), s.mw, s.mh);
    TensorToModelInput(Arrange(b, g, r, kLayoutPlanar).data(), s.w, s.h, kLayoutPlanar,
                       planar.data(), s.mw, s.mh);
    EXPECT_EQ(interleaved, planar) << s.w << "x" << s.h << " -> " << s.mw << "x" << s.mh;
  }
}

// Known values of the two axes: 0 and 255 stretched to four pixels give 0, 63.75, 191.25, 255;
// only the red channel carries them, so a swapped axis or channel shows.
TEST(TensorToModelInputTest, StretchesEachAxisAndKeepsTheChannelsApart) {
  const float expected[4] = {0.0f, 63.75f / 255.0f, 191.25f / 255.0f, 1.0f};
  for (bool alongWidth : {true, false}) {
    // The same two pixels lie side by side in the first pass and one above the other in the
    // second, so each axis is resized alone while the other stays at 1.
    const int w = alongWidth ? 2 : 1, h = alongWidth ? 1 : 2;
    const std::vector<uint8_t> b{7, 7}, g{200, 200}, r{0, 255};
    std::vector<float> rgb(12, -1.0f);
    TensorToModelInput(Arrange(b, g, r, kLayoutPlanar).data(), w, h, kLayoutPlanar, rgb.data(),
                       alongWidth ? 4 : 1, alongWidth ? 1 : 4);
    for (int i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(rgb[3 * i], expected[i]) << (alongWidth ? "width " : "height ") << i;
      EXPECT_EQ(rgb[3 * i + 1], 200 / 255.0f);
      EXPECT_EQ(rgb[3 * i + 2], 7 / 255.0f);
    }
  }
}

TEST(TensorToModelInputTest, HalvingAveragesNeighbourPairs) {
  // 4 x 2 red bytes halved to 2 x 1: each output pixel is the mean of a 2 x 2 block.
  const std::vector<uint8_t> r{0, 100, 200, 255, 20, 120, 40, 45}, zero(8, 0);
  std::vector<float> rgb(6, -1.0f);
  // From 4 to 2 the taps are pixels 0 and 1, then 2 and 3, at weight 0.5, and the two rows blend
  // at 0.5 as well. The red results are 240 / 4 = 60 and 540 / 4 = 135, found at rgb[0] and
  // rgb[3], the first float of each output pixel.
  TensorToModelInput(Arrange(zero, zero, r, kLayoutInterleaved).data(), 4, 2, kLayoutInterleaved,
                     rgb.data(), 2, 1);
  EXPECT_FLOAT_EQ(rgb[0] * 255.0f, (0 + 100 + 20 + 120) / 4.0f);
  EXPECT_FLOAT_EQ(rgb[3] * 255.0f, (200 + 255 + 40 + 45) / 4.0f);
}

// Rows wider than the taps the glue works out ahead take the taps one by one: the same values.
TEST(TensorToModelInputTest, RowsOfAnyWidthFollowTheTaps) {
  std::mt19937 rng(13);
  const int w = 7;
  const std::vector<uint8_t> b = RandomBytes(w, rng), g = RandomBytes(w, rng),
                             r = RandomBytes(w, rng);
  // These widths lie just below, at and just above 1024, and well past it.
  for (int modelWidth : {1023, 1024, 1025, 1500}) {
    std::vector<float> rgb(static_cast<size_t>(modelWidth) * 3, -1.0f);
    TensorToModelInput(Arrange(b, g, r, kLayoutInterleaved).data(), w, 1, kLayoutInterleaved,
                       rgb.data(), modelWidth, 1);
    std::vector<float> prob(w);
    // The red bytes serve as probabilities too, so one set of taps checks both directions of the
    // glue.
    for (int i = 0; i < w; ++i) prob[i] = r[i] / 255.0f;
    std::vector<uint8_t> bytes(static_cast<size_t>(modelWidth), 0xA5);
    ProbabilitiesToTensor(prob.data(), w, 1, bytes.data(), modelWidth, 1);
    for (int x = 0; x < modelWidth; ++x) {
      const BilinearTap t = BilinearTapAt(x, w, modelWidth);
      // The blend happens on byte values and the division by 255 comes after it. The comparison is
      // exact, so this order of float operations must stay the same as in the glue.
      const float red = r[t.lo] * (1.0f - t.weight) + r[t.hi] * t.weight;
      ASSERT_EQ(rgb[3 * x], red / 255.0f) << "width " << modelWidth << " x " << x;
      const float p = prob[t.lo] * (1.0f - t.weight) + prob[t.hi] * t.weight;
      ASSERT_EQ(bytes[x], QuantizeProbability(p)) << "width " << modelWidth << " x " << x;
    }
  }
}

// The library's own steps after the run: bytes to scores, scores through the logistic.
std::vector<float> LibraryMask(const std::vector<uint8_t>& bytes) {
  // The zero point is passed as a single byte holding its magnitude.
  const uint8_t offset = static_cast<uint8_t>(abs(kMaskZeroPoint) & 0xff);
  std::vector<float> mask(bytes.size());
  DequantizeOutput(bytes.data(), offset, kMaskScale, mask.data(), bytes.size());
  // Works in place: the scores in the mask are replaced by 255 where the pixel is kept and 0 where
  // it is not.
  ThresholdMask(mask.data(), mask.size());
  return mask;
}

// Copies the bits with memcpy, because reading a float through an integer pointer would break the
// aliasing rules. For non-negative floats the bit patterns rise with the values, so adding 1 to
// the bits gives the next float up; the sweeps below rely on this.
float FloatAt(uint32_t bits) {
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

uint32_t BitsOf(float f) {
  uint32_t bits;
  memcpy(&bits, &f, sizeof(bits));
  return bits;
}

// Runs each probability through the quantiser and the library's mask steps and expects 255 exactly
// when p > 0.5. One half itself gives 0, and so does NaN, because a comparison with NaN is false.
// The walk in steps of 4099 bit patterns adds about 260 thousand floats and reaches down to the
// tiniest ones.
TEST(QuantizeProbabilityTest, TheLibraryKeepsExactlyTheProbabilitiesAboveOneHalf) {
  std::vector<float> probabilities{
      0.0f, 1.0f, 0.5f, 1e-30f, 1e-7f, 0.25f, 0.75f, NAN, nextafterf(1.0f, 0.0f), FloatAt(1)};
  // Every float within a few thousand steps of one half, on both sides.
  for (uint32_t bits = BitsOf(0.5f) - 3000; bits <= BitsOf(0.5f) + 3000; ++bits) {
    probabilities.push_back(FloatAt(bits));
  }
  // A thinned walk over all floats in [0, 1] and uniform samples.
  for (uint32_t bits = 0; bits <= BitsOf(1.0f); bits += 4099)
    probabilities.push_back(FloatAt(bits));
  std::mt19937 rng(5);
  for (int i = 0; i < 100000; ++i) probabilities.push_back(vmxtest::UniformFloat(rng, 0.0f, 1.0f));

  std::vector<uint8_t> bytes(probabilities.size());
  for (size_t i = 0; i < probabilities.size(); ++i)
    bytes[i] = QuantizeProbability(probabilities[i]);
  const std::vector<float> mask = LibraryMask(bytes);
  for (size_t i = 0; i < probabilities.size(); ++i) {
    const float p = probabilities[i];
    ASSERT_EQ(mask[i], p > 0.5f ? 255.0f : 0.0f)
        << "p " << p << " (bits 0x" << std::hex << BitsOf(p) << std::dec << ") byte "
        << int{bytes[i]};
  }
}

TEST(QuantizeProbabilityTest, BytesAreTheLogitOnTheReportedGrid) {
  struct Case {
    float p;
    int q;
  };
  // logit(p) x 8 rounded, clamped to 0..255, and never on the zero point above one half.
  const Case cases[] = {{0.0f, 0},         {1.0f, 255},         {0.5f, 128},     {0.5000001f, 129},
                        {0.4999999f, 128}, {0.75f, 137},        {0.25f, 119},    {0.9f, 146},
                        {1e-9f, 0},        {1.0f - 1e-7f, 255}, {0.880797f, 144} /* logit 2 */};
  // For p 0.75 the logit is 1.0986, times 8 is 8.79, rounded to 9 and added to 128 gives 137. For
  // 0.5000001 the rounding alone would give 128, which the library reads as not above one half, so
  // 129 is expected.
  for (const Case& c : cases) EXPECT_EQ(QuantizeProbability(c.p), c.q) << "p " << c.p;

  // Monotonic, and within half a step of the logit wherever the logit is on the grid.
  std::vector<float> sorted;
  for (int i = 1; i < 20000; ++i) sorted.push_back(i / 20000.0f);
  int previous = 0;
  for (float p : sorted) {
    const int q = QuantizeProbability(p);
    ASSERT_GE(q, previous) << "p " << p;
    previous = q;
    const double logit = log(p / (1.0 - p));
    // Logits beyond the grid are clamped, and those just above zero are lifted to the next step,
    // so they may be off by more than half a step. Both ends are left out of the accuracy check
    // but still count for the monotonic one.
    if (fabs(logit) < 15.8 && fabs(logit) > kMaskScale) {
      ASSERT_NEAR((q - kMaskZeroPoint) * kMaskScale, logit, kMaskScale / 2 + 1e-9) << "p " << p;
    }
  }
}

TEST(FindNonProbabilityTest, PointsAtTheFirstValueOutsideZeroToOne) {
  struct Case {
    const char* name;
    float bad;
  };
  const Case cases[] = {{"nan", NAN},
                        {"negative", -1e-9f},
                        {"above_one", 1.0000001f},
                        {"infinity", INFINITY},
                        {"minus_infinity", -INFINITY}};
  for (const Case& c : cases) {
    // Negative zero counts as a valid probability, and the 2.0 after the bad value checks that the
    // search stops at the first one.
    std::vector<float> values{0.0f, 0.5f, 1.0f, -0.0f, c.bad, 2.0f};
    EXPECT_EQ(FindNonProbability(values.data(), values.size()), 4u) << c.name;
    // With only the four valid values in view, the result 4 is the count itself, which means that
    // nothing was found.
    EXPECT_EQ(FindNonProbability(values.data(), 4), 4u) << c.name;
  }
}

TEST(ProbabilitiesToTensorTest, SameSizeQuantisesEachValueAndResizeBlendsFirst) {
  const std::vector<float> prob{0.1f, 0.9f, 0.5f, 0.6f, 0.0f, 1.0f};  // 3 x 2
  std::vector<uint8_t> same(6, 0xA5);
  ProbabilitiesToTensor(prob.data(), 3, 2, same.data(), 3, 2);
  for (size_t i = 0; i < prob.size(); ++i) EXPECT_EQ(same[i], QuantizeProbability(prob[i])) << i;

  // Halving 2 x 2 to 1 x 1 takes the mean, which is what meets the threshold: rows 0.4, 0.4 over
  // 0.7, 0.7 give 0.55 (above one half); rows 0.3, 0.7 over 0.3, 0.7 give 0.5 (not above).
  for (const auto& c : {std::make_pair(std::vector<float>{0.4f, 0.4f, 0.7f, 0.7f}, true),
                        std::make_pair(std::vector<float>{0.3f, 0.7f, 0.3f, 0.7f}, false)}) {
    uint8_t q = 0xA5;
    ProbabilitiesToTensor(c.first.data(), 2, 2, &q, 1, 1);
    // Being above the zero point is what the library's threshold keeps, so this compares the
    // decision and not an exact byte.
    EXPECT_EQ(q > kMaskZeroPoint, c.second) << int{q};
  }

  // Stretching 2 x 1 to 4 x 3: every row alike, columns as the taps say.
  const std::vector<float> pair{0.0f, 1.0f};
  std::vector<uint8_t> wide(12, 0xA5);
  ProbabilitiesToTensor(pair.data(), 2, 1, wide.data(), 4, 3);
  // The columns use the 2 to 4 taps, giving 0, 0.25, 0.75 and 1, or bytes 0, 119, 137 and 255. A
  // single source row has both vertical taps on itself, so the three output rows match.
  const uint8_t row[4] = {0, QuantizeProbability(0.25f), QuantizeProbability(0.75f), 255};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(wide[static_cast<size_t>(y * 4 + x)], row[x]) << x << "," << y;
}

}  // namespace
}  // namespace vmx
