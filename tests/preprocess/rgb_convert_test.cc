#include "preprocess/rgb_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/log_capture.h"
#include "tests/common/log_text.h"
#include "tests/common/random.h"

namespace vmx {
namespace {

struct ColourCase {
  const char* name;
  uint8_t y, u, v;
  uint8_t r, g, b;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

const ColourCase kColours[] = {
    {"midGrey", 128, 128, 128, 128, 128, 128},
    {"grey16FullRange", 16, 128, 128, 16, 16, 16},
    {"grey235FullRange", 235, 128, 128, 235, 235, 235},
    {"black", 0, 128, 128, 0, 0, 0},
    {"white", 255, 128, 128, 255, 255, 255},
    {"mixed", 100, 90, 200, 200, 61, 32},
    {"blueSumNegative", 0, 0, 128, 0, 43, 0},
    {"redSaturates", 255, 128, 255, 255, 164, 255},
    {"lowVHighU", 0, 255, 0, 0, 47, 224},
};

class ConvertColourTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ConvertColourTest, TwoByTwoBlock) {
  const ColourCase& c = GetParam();
  const std::vector<uint8_t> nv12 = {c.y, c.y, c.y, c.y, c.u, c.v};
  std::vector<uint8_t> rgb(12, 0xCD);
  EXPECT_TRUE(ConvertNV12ToRGB(nv12.data(), rgb.data(), 2, 2, 2));
  const std::vector<uint8_t> expected = {c.r, c.r, c.r, c.r, c.g, c.g,
                                         c.g, c.g, c.b, c.b, c.b, c.b};
  EXPECT_EQ(rgb, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ConvertColourTest, ::testing::ValuesIn(kColours));

// Every block takes its own chroma pair, every pixel its own luma, the source is read through its
// stride and the three planes are tight.
TEST(ConvertNV12ToRGB, EachBlockUsesItsOwnChromaPairAndEachPixelItsOwnLuma) {
  constexpr int32_t kCases = sizeof(kColours) / sizeof(kColours[0]);
  constexpr int32_t kWidth = 2 * kCases;
  constexpr int32_t kHeight = 6;
  constexpr int32_t kStride = kWidth + 5;
  std::vector<uint8_t> nv12(kStride * (kHeight + kHeight / 2), 0xEE);
  auto luma = [&](int32_t r, int32_t c) -> uint8_t& { return nv12[r * kStride + c]; };
  auto chroma = [&](int32_t r, int32_t c) -> uint8_t& { return nv12[(kHeight + r) * kStride + c]; };
  // Block row 0: the table in order; row 1: reversed; row 2: grey with four lumas per block.
  auto caseAt = [&](int32_t blockRow, int32_t blockCol) -> const ColourCase& {
    return kColours[blockRow == 1 ? kCases - 1 - blockCol : blockCol];
  };
  auto greyLuma = [](int32_t r, int32_t c) { return static_cast<uint8_t>(7 * c + 40 * r + 3); };
  for (int32_t br = 0; br < 3; ++br) {
    for (int32_t bc = 0; bc < kCases; ++bc) {
      const ColourCase& c = caseAt(br, bc);
      for (int32_t dr = 0; dr < 2; ++dr) {
        for (int32_t dc = 0; dc < 2; ++dc) {
          luma(2 * br + dr, 2 * bc + dc) = br == 2 ? greyLuma(2 * br + dr, 2 * bc + dc) : c.y;
        }
      }
      chroma(br, 2 * bc) = br == 2 ? 128 : c.u;
      chroma(br, 2 * bc + 1) = br == 2 ? 128 : c.v;
    }
  }
  const size_t plane = kWidth * kHeight;
  std::vector<uint8_t> rgb(3 * plane + 16, 0xCD);
  ASSERT_TRUE(ConvertNV12ToRGB(nv12.data(), rgb.data(), kWidth, kHeight, kStride));
  for (int32_t r = 0; r < kHeight; ++r) {
    for (int32_t col = 0; col < kWidth; ++col) {
      const ColourCase& c = caseAt(r / 2, col / 2);
      const uint8_t grey = greyLuma(r, col);
      const size_t at = r * kWidth + col;
      EXPECT_EQ(rgb[at], r / 2 == 2 ? grey : c.r) << r << "," << col;
      EXPECT_EQ(rgb[plane + at], r / 2 == 2 ? grey : c.g) << r << "," << col;
      EXPECT_EQ(rgb[2 * plane + at], r / 2 == 2 ? grey : c.b) << r << "," << col;
    }
  }
  for (size_t n = 3 * plane; n < rgb.size(); ++n) EXPECT_EQ(rgb[n], 0xCD) << n;
}

struct BadConvertCase {
  const char* name;
  bool nullIn;
  bool nullOut;
  int32_t width;
  int32_t height;
};

void PrintTo(const BadConvertCase& c, std::ostream* os) { *os << c.name; }

class ConvertRejectTest : public ::testing::TestWithParam<BadConvertCase> {};

TEST_P(ConvertRejectTest, LogsAndWritesNothing) {
  const BadConvertCase& c = GetParam();
  const std::vector<uint8_t> nv12 = vmxtest::RandomBytes(488 * 732, 21);
  std::vector<uint8_t> rgb(3 * 488 * 488, 0xCD);
  const uint8_t* in = c.nullIn ? nullptr : nv12.data();
  uint8_t* out = c.nullOut ? nullptr : rgb.data();
  LogCapture log;
  EXPECT_FALSE(ConvertNV12ToRGB(in, out, c.width, c.height, 488));
  const std::string expected = "[E] ConvertNV12ToRGB : ConvertNV12ToRGB() Invalid param: inFrame(" +
                               vmxtest::PointerText(in) + "), outFrame(" +
                               vmxtest::PointerText(out) + "), height(" + std::to_string(c.height) +
                               ") width(" + std::to_string(c.width) + ")";
  EXPECT_EQ(log.TextsWithoutLines(), std::vector<std::string>{expected});
  EXPECT_EQ(log.Lines().at(0).prio, 6);
  EXPECT_EQ(rgb, std::vector<uint8_t>(3 * 488 * 488, 0xCD));
}

INSTANTIATE_TEST_SUITE_P(Table, ConvertRejectTest,
                         ::testing::Values(BadConvertCase{"oddWidth", false, false, 487, 488},
                                           BadConvertCase{"oddHeight", false, false, 488, 487},
                                           BadConvertCase{"nullInput", true, false, 488, 488},
                                           BadConvertCase{"nullOutput", false, true, 488, 488}));

TEST(ConvertNV12ToRGB, HeightZeroSucceedsAndWritesNothing) {
  const std::vector<uint8_t> nv12 = vmxtest::RandomBytes(64, 22);
  std::vector<uint8_t> rgb(64, 0xCD);
  LogCapture log;
  EXPECT_TRUE(ConvertNV12ToRGB(nv12.data(), rgb.data(), 8, 0, 8));
  EXPECT_EQ(rgb, std::vector<uint8_t>(64, 0xCD));
  EXPECT_TRUE(log.Texts().empty());
}

}  // namespace
}  // namespace vmx
