#include "preprocess/net_input.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/common/log_capture.h"
#include "tests/common/log_text.h"
#include "tests/common/random.h"

namespace vmx {
namespace {

constexpr size_t kPlane = 488 * 488;

class ArrangeNetInputTest : public ::testing::TestWithParam<int32_t> {};

// R 10, G 20, B 30 at pixel 0, random elsewhere; every float is checked against its layout.
TEST_P(ArrangeNetInputTest, ReversesChannelsIntoTheModelLayout) {
  const int32_t nnVersion = GetParam();
  std::vector<uint8_t> rgb = vmxtest::RandomBytes(3 * kPlane, 41);
  rgb[0] = 10;
  rgb[kPlane] = 20;
  rgb[2 * kPlane] = 30;
  std::vector<float> input(3 * kPlane, -1.0f);
  ASSERT_TRUE(ArrangeNetInput(nnVersion, rgb.data(), input.data(), kPlane));

  if (nnVersion == 1) {
    EXPECT_EQ(input[0], 30.0f);
    EXPECT_EQ(input[1], 20.0f);
    EXPECT_EQ(input[2], 10.0f);
  } else {
    EXPECT_EQ(input[0], 30.0f);
    EXPECT_EQ(input[kPlane], 20.0f);
    EXPECT_EQ(input[2 * kPlane], 10.0f);
  }
  for (size_t k = 0; k < kPlane; ++k) {
    const float r = rgb[k], g = rgb[kPlane + k], b = rgb[2 * kPlane + k];
    const size_t atB = nnVersion == 1 ? 3 * k : k;
    const size_t atG = nnVersion == 1 ? 3 * k + 1 : kPlane + k;
    const size_t atR = nnVersion == 1 ? 3 * k + 2 : 2 * kPlane + k;
    ASSERT_EQ(input[atB], b) << "pixel " << k;
    ASSERT_EQ(input[atG], g) << "pixel " << k;
    ASSERT_EQ(input[atR], r) << "pixel " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, ArrangeNetInputTest, ::testing::Values(1, 2));

TEST(ArrangeNetInput, UnknownVersionWritesNothing) {
  const std::vector<uint8_t> rgb = vmxtest::RandomBytes(3 * 16, 42);
  for (int32_t nnVersion : {0, 3, -1}) {
    std::vector<float> input(3 * 16, -1.0f);
    EXPECT_FALSE(ArrangeNetInput(nnVersion, rgb.data(), input.data(), 16)) << nnVersion;
    EXPECT_EQ(input, std::vector<float>(3 * 16, -1.0f)) << nnVersion;
  }
}

struct QuantCase {
  const char* name;
  std::vector<float> in;
  std::vector<uint8_t> out;
};

void PrintTo(const QuantCase& c, std::ostream* os) { *os << c.name; }

class FloatToTfNTest : public ::testing::TestWithParam<QuantCase> {};

TEST_P(FloatToTfNTest, EightBit) {
  const QuantCase& c = GetParam();
  std::vector<uint8_t> out(c.in.size() + 4, 0xCD);
  LogCapture log;
  EXPECT_EQ(FloatToTfN(out.data(), c.in.data(), c.in.size(), 8), 0);
  EXPECT_TRUE(log.Texts().empty());
  std::vector<uint8_t> expected = c.out;
  expected.resize(out.size(), 0xCD);
  EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FloatToTfNTest,
    ::testing::Values(
        // Range [0, 200]: 127.5 rounds away from zero.
        QuantCase{"halfRoundsUp", {0.0f, 100.0f, 200.0f}, {0, 128, 255}},
        // 2.5 rounds to 3, not to the even 2.
        QuantCase{"halfRoundsAwayFromZero", {0.0f, 5.0f, 510.0f}, {0, 3, 255}},
        // All positive: the range starts at 0, not at the minimum.
        QuantCase{"positiveRangeStartsAtZero", {0.5f, 0.004f}, {255, 2}},
        // Step 4/255 puts zero at 63.75: the range moves so that 0.0 lands on step 64.
        QuantCase{"zeroOnAStep", {-1.0f, 0.0f, 3.0f}, {0, 64, 255}},
        // Zero at 2.5 goes to step 3, away from zero.
        QuantCase{"zeroStepHalfRoundsAway", {-1.0f, 0.0f, 101.0f}, {1, 3, 255}},
        // Zero exactly on step 51 already: the range is the data's own.
        QuantCase{"zeroAlreadyOnAStep", {-1.0f, 0.0f, 4.0f}, {0, 51, 255}},
        // NaN takes no part in the range and is stored as 0.
        QuantCase{"nanIgnored", {100.0f, NAN, 200.0f}, {128, 0, 255}},
        // The maximum starts at FLT_MIN, not at the lowest float: all values below zero still
        // span up to zero, so -1 is step 128 of [-2, 0] rather than 255 of [-2, -1].
        QuantCase{"maximumStartsAtFltMin", {-2.0f, -1.0f}, {0, 128}},
        QuantCase{"brightestBecomes255", {0.0f, 25.0f, 50.0f, 51.0f}, {0, 125, 250, 255}}));

// With a channel value of 255 anywhere the bytes of the frame pass through unchanged.
TEST(FloatToTfN, FrameWithFullWhiteKeepsItsBytes) {
  std::vector<uint8_t> rgb = vmxtest::RandomBytes(3 * kPlane, 43);
  rgb[12345] = 255;
  std::vector<float> input(3 * kPlane);
  ASSERT_TRUE(ArrangeNetInput(2, rgb.data(), input.data(), kPlane));
  std::vector<uint8_t> out(3 * kPlane, 0xCD);
  ASSERT_EQ(FloatToTfN(out.data(), input.data(), input.size(), 8), 0);
  for (size_t n = 0; n < out.size(); ++n) {
    ASSERT_EQ(out[n], static_cast<uint8_t>(input[n])) << "value " << n;
  }
}

TEST(FloatToTfN, SixteenBitInMachineOrder) {
  const std::vector<float> in = {0.0f, 100.0f, 200.0f};
  std::vector<uint8_t> out(8, 0xCD);
  ASSERT_EQ(FloatToTfN(out.data(), in.data(), in.size(), 16), 0);
  uint16_t values[3];
  memcpy(values, out.data(), sizeof(values));
  EXPECT_EQ(values[0], 0);
  EXPECT_EQ(values[1], 32768);  // 32767.5 rounds up
  EXPECT_EQ(values[2], 65535);
  EXPECT_EQ(out[6], 0xCD);
  EXPECT_EQ(out[7], 0xCD);
}

struct RangeFailCase {
  const char* name;
  std::vector<float> in;
  const char* got;  // the span as the line prints it
};

void PrintTo(const RangeFailCase& c, std::ostream* os) { *os << c.name; }

class FloatToTfNRangeTest : public ::testing::TestWithParam<RangeFailCase> {};

TEST_P(FloatToTfNRangeTest, TooNarrowRangeFailsWithoutWriting) {
  const RangeFailCase& c = GetParam();
  std::vector<uint8_t> out(c.in.size() + 4, 0xCD);
  LogCapture log;
  EXPECT_EQ(FloatToTfN(out.data(), c.in.data(), c.in.size(), 8), 1);
  EXPECT_EQ(log.TextsWithoutLines(),
            std::vector<std::string>{
                std::string("[E] FloatToTfN : Expect the encoding range to be larger than "
                            "0.010000 Got ") +
                c.got + " \n"});
  EXPECT_EQ(log.Lines().at(0).prio, 6);
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xCD));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FloatToTfNRangeTest,
    ::testing::Values(RangeFailCase{"allZeroFrame", std::vector<float>(3 * kPlane, 0.0f),
                                    "0.000000"},
                      RangeFailCase{"countZero", {}, "0.000000"},
                      RangeFailCase{"narrowPositive", {0.001f, 0.009f}, "0.009000"},
                      RangeFailCase{"allNan", {NAN, NAN}, "0.000000"}));

TEST(FloatToTfN, RejectsNullBuffersAndOtherBitWidths) {
  const std::vector<float> in = {0.0f, 100.0f, 200.0f};
  std::vector<uint8_t> out(8, 0xCD);
  struct {
    uint8_t* out;
    const float* in;
    int32_t bitWidth;
  } cases[] = {{out.data(), in.data(), 7},
               {out.data(), in.data(), 0},
               {out.data(), in.data(), 32},
               {nullptr, in.data(), 8},
               {out.data(), nullptr, 8}};
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(FloatToTfN(c.out, c.in, in.size(), c.bitWidth), 1);
    EXPECT_EQ(log.TextsWithoutLines(),
              std::vector<std::string>{
                  "[E] FloatToTfN : Invalid param: out(" + vmxtest::PointerText(c.out) + "), in(" +
                  vmxtest::PointerText(c.in) + "), bitWidth(" + std::to_string(c.bitWidth) + ")"});
  }
  EXPECT_EQ(out, std::vector<uint8_t>(8, 0xCD));
}

}  // namespace
}  // namespace vmx
