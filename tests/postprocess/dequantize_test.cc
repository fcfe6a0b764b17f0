#include "postprocess/dequantize.h"

#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <ostream>
#include <vector>

#include "interface/algo_handle.h"

namespace vmx {
namespace {

// One output byte through dequantisation, threshold and narrowing.
struct ScoreCase {
  const char* name;
  uint8_t offset;  // quantOffset as GetQuantParam stores it
  float scale;
  uint8_t byte;
  float score;  // NaN: expect NaN
  uint8_t mask;
};

void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.name; }

class ScoreTest : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(ScoreTest, ByteToScoreToMask) {
  const ScoreCase& c = GetParam();
  // The byte sits at an odd position among neighbours of another value, so a kernel that mixes up
  // indices shows.
  std::vector<uint8_t> output(7, static_cast<uint8_t>(c.byte ^ 0x55));
  output[3] = c.byte;
  std::vector<float> values(output.size(), -1.0f);
  DequantizeOutput(output.data(), c.offset, c.scale, values.data(), output.size());
  if (isnan(c.score)) {
    EXPECT_TRUE(isnan(values[3])) << values[3];
  } else {
    EXPECT_EQ(values[3], c.score);
  }
  ThresholdMask(values.data(), values.size());
  EXPECT_EQ(values[3], c.mask == 255 ? 255.0f : 0.0f);
  for (float v : values) EXPECT_TRUE(v == 0.0f || v == 255.0f) << v;
  std::vector<uint8_t> mask(output.size(), 0x77);
  FloatMaskToU8(values.data(), mask.data(), mask.size());
  EXPECT_EQ(mask[3], c.mask);
  // The one-pass way gives the same byte through its table.
  uint8_t table[256];
  MaskTableForQuant(c.offset, c.scale, table);
  std::vector<uint8_t> direct(output.size(), 0x77);
  OutputBytesToMask(output.data(), table, direct.data(), direct.size());
  EXPECT_EQ(direct, mask);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, ScoreTest,
    ::testing::Values(
        // Offset -128 is stored as 128.
        ScoreCase{"offsetMinus128Byte200", 128, 0.25f, 200, 18.0f, 255},
        ScoreCase{"offsetMinus128Byte100", 128, 0.25f, 100, -7.0f, 0},
        ScoreCase{"byteEqualsOffset", 77, 3.5f, 77, 0.0f, 0},
        // Offsets 300 and -300 are both stored as their low 8 bits, 44.
        ScoreCase{"offset300Above", 44, 1.0f, 50, 6.0f, 255},
        ScoreCase{"offset300Below", 44, 1.0f, 40, -4.0f, 0},
        ScoreCase{"offsetZeroByte255", 0, 0.5f, 255, 127.5f, 255},
        ScoreCase{"offset255Byte0", 255, 0.5f, 0, -127.5f, 0},
        ScoreCase{"negativeScaleAbove", 100, -0.5f, 150, -25.0f, 0},
        ScoreCase{"negativeScaleBelow", 100, -0.5f, 50, 25.0f, 255},
        ScoreCase{"zeroScale", 0, 0.0f, 255, 0.0f, 0},
        ScoreCase{"zeroScaleBelowOffset", 200, 0.0f, 3, -0.0f, 0},
        // The product is formed in double; 255 x FLT_MAX only becomes infinite on the way to float.
        ScoreCase{"hugeScore", 0, FLT_MAX, 255, kInf, 255},
        ScoreCase{"largeScore", 0, 0x1p100f, 255, 0x1.fep107f, 255},
        // expf overflows to infinity, so p is exactly 0.
        ScoreCase{"veryNegativeScore", 255, 0x1p100f, 0, -0x1.fep107f, 0},
        ScoreCase{"negativeHugeScore", 255, FLT_MAX, 0, -kInf, 0},
        // exp(-1e-8) rounds to 1.0f, so p is exactly 0.5 and the strict comparison fails.
        ScoreCase{"tinyPositiveScore", 0, 1e-8f, 1, 1e-8f, 0},
        ScoreCase{"smallPositiveScore", 0, 1e-6f, 1, 1e-6f, 255},
        ScoreCase{"smallNegativeScore", 1, 1e-6f, 0, -1e-6f, 0},
        ScoreCase{"nanScale", 10, kNaN, 20, kNaN, 0},
        // 0 x infinity.
        ScoreCase{"infiniteScaleAtOffset", 20, kInf, 20, kNaN, 0},
        ScoreCase{"infiniteScaleAbove", 20, kInf, 21, kInf, 255}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DequantizeOutputTest, WholeGridEveryByte) {
  std::vector<uint8_t> output(kMaskCount);
  for (uint32_t i = 0; i < kMaskCount; ++i) output[i] = static_cast<uint8_t>(i * 7 + i / 256);
  std::vector<float> values(kMaskCount, 12345.0f);
  DequantizeOutput(output.data(), 128, 0.25f, values.data(), values.size());
  for (uint32_t i = 0; i < kMaskCount; ++i) {
    ASSERT_EQ(values[i], (static_cast<int>(output[i]) - 128) * 0.25f) << "index " << i;
  }
  ThresholdMask(values.data(), values.size());
  std::vector<uint8_t> mask(kMaskCount, 0x77);
  FloatMaskToU8(values.data(), mask.data(), mask.size());
  for (uint32_t i = 0; i < kMaskCount; ++i) {
    ASSERT_EQ(mask[i], output[i] > 128 ? 255 : 0) << "index " << i;
  }
}

TEST(ThresholdMaskTest, SpecialScores) {
  std::vector<float> values = {0.0f, -0.0f, kNaN, -kNaN, kInf, -kInf, 88.0f, -88.0f, 89.0f, -89.0f};
  const std::vector<float> expected = {0, 0, 0, 0, 255, 0, 255, 0, 255, 0};
  ThresholdMask(values.data(), values.size());
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], expected[i]) << "index " << i;
}

TEST(ThresholdMaskTest, CountBoundsTheWrite) {
  std::vector<float> values = {5.0f, 5.0f, 5.0f};
  ThresholdMask(values.data(), 2);
  EXPECT_EQ(values[1], 255.0f);
  EXPECT_EQ(values[2], 5.0f);
}

struct NarrowCase {
  float value;
  uint8_t byte;
};

TEST(FloatMaskToU8Test, TruncatesAndKeepsTheLowByte) {
  const NarrowCase cases[] = {
      {0.0f, 0},
      {255.0f, 255},
      {255.9f, 255},
      {254.99f, 254},
      {256.0f, 0},
      {300.7f, 44},
      {-1.0f, 255},
      {-0.9f, 0},
      {-256.0f, 0},
      {-300.0f, 212},
      // Outside int32 and NaN: saturated, NaN to 0, as AArch64 converts.
      {kNaN, 0},
      {1e10f, 255},
      {kInf, 255},
      {-1e10f, 0},
      {-kInf, 0},
      {2147483520.0f, 128},  // the largest float below 2^31 converts exactly
      {-2147483648.0f, 0},
  };
  for (const NarrowCase& c : cases) {
    uint8_t byte = 0x5A;
    FloatMaskToU8(&c.value, &byte, 1);
    EXPECT_EQ(byte, c.byte) << "value " << c.value;
  }
}

// The table against the three plain stages for every byte under quantisation parameters that
// put the threshold anywhere, nowhere (scale 0, NaN) or reverse it (a negative scale).
TEST(OutputBytesToMaskTest, TableGivesThePlainStagesBytes) {
  std::vector<uint8_t> output(kMaskCount);
  for (uint32_t i = 0; i < kMaskCount; ++i) output[i] = static_cast<uint8_t>((i * 131u) ^ (i >> 7));
  for (uint8_t offset : {0, 1, 37, 127, 128, 200, 255}) {
    for (float scale :
         {0.0625f, 1.0f, -0.25f, 0.0f, 1e-30f, -1e-30f, 3.4e38f, -3.4e38f, kNaN, kInf}) {
      SCOPED_TRACE(testing::Message() << "offset " << int{offset} << " scale " << scale);
      std::vector<float> scores(kMaskCount);
      DequantizeOutput_C(output.data(), offset, scale, scores.data(), kMaskCount);
      ThresholdMask_C(scores.data(), kMaskCount);
      std::vector<uint8_t> expected(kMaskCount + 1, 0x33);
      FloatMaskToU8(scores.data(), expected.data(), kMaskCount);
      uint8_t table[256];
      MaskTableForQuant(offset, scale, table);
      std::vector<uint8_t> mask(kMaskCount + 1, 0x33);
      OutputBytesToMask(output.data(), table, mask.data(), kMaskCount);
      EXPECT_EQ(mask, expected);
    }
  }
}

}  // namespace
}  // namespace vmx
