// The pass that writes the RGB planes: its vector paths against its plain twin, and both against
// the resize followed by the conversion, on seeded random and flat frames at awkward sizes.
#include "preprocess/resize_to_rgb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "preprocess/nv12_resize.h"
#include "preprocess/rgb_convert.h"
#include "tests/common/kernel_twins.h"
#include "tests/common/log_capture.h"
#include "tests/common/random.h"

namespace vmx {
namespace {

using vmxtest::ExpectTwinsAgree;
using vmxtest::FirstDifference;
using vmxtest::LevelGuard;
using vmxtest::LevelName;
using vmxtest::RandomBytes;

struct ResizeCase {
  int32_t srcWidth, srcHeight, srcStride, dstWidth, dstHeight;
};

void PrintTo(const ResizeCase& c, std::ostream* os) {
  *os << c.srcWidth << "x" << c.srcHeight << "s" << c.srcStride << "_to_" << c.dstWidth << "x"
      << c.dstHeight;
}

// A frame for the resize: random, or grey of luma |flat| (>= 0), whose planes have few distinct
// values and a small maximum (none at all for luma 0 without fractional weights).
std::vector<uint8_t> ResizeSource(const ResizeCase& c, int flat) {
  // The buffer ends with the last used chroma byte, so a read past it hits the sanitizer.
  const size_t bytes =
      static_cast<size_t>(c.srcStride) * (c.srcHeight + c.srcHeight / 2 - 1) + c.srcWidth;
  std::vector<uint8_t> src = RandomBytes(bytes, 4000u + c.srcWidth * 13 + c.dstHeight);
  if (flat >= 0) {
    const size_t luma = static_cast<size_t>(c.srcStride) * c.srcHeight;
    std::fill(src.begin(), src.begin() + luma, static_cast<uint8_t>(flat));
    std::fill(src.begin() + luma, src.end(), uint8_t{128});  // neutral chroma
  }
  return src;
}

class ResizeToRgbTest : public ::testing::TestWithParam<ResizeCase> {};

// Every level gives the bytes of the resize followed by the conversion, and the largest of them.
TEST_P(ResizeToRgbTest, MatchesTheResizeThenTheConversion) {
  const ResizeCase& c = GetParam();
  for (int flat : {-1, 0, 1, 200}) {
    const std::vector<uint8_t> src = ResizeSource(c, flat);
    const size_t rgbBytes = 3 * static_cast<size_t>(c.dstWidth) * c.dstHeight;
    std::vector<uint8_t> nv12(static_cast<size_t>(c.dstWidth) * c.dstHeight * 3 / 2);
    std::vector<uint8_t> expected(rgbBytes);
    {
      LevelGuard plain(KernelLevel::kPlain);
      ASSERT_TRUE(ResizeNV12(src.data(), nv12.data(), c.srcWidth, c.srcHeight, c.srcStride,
                             c.dstWidth, c.dstHeight));
      ASSERT_TRUE(
          ConvertNV12ToRGB(nv12.data(), expected.data(), c.dstWidth, c.dstHeight, c.dstWidth));
    }
    const uint8_t expectedMax = *std::max_element(expected.begin(), expected.end());
    for (KernelLevel level : {KernelLevel::kPlain, KernelLevel::kBase, KernelLevel::kBest}) {
      LevelGuard guard(level);
      std::vector<uint8_t> out(rgbBytes, 0x5A);
      uint8_t top = 0x77;
      ASSERT_TRUE(ResizeNV12ToRGB(src.data(), c.srcWidth, c.srcHeight, c.srcStride, out.data(),
                                  c.dstWidth, c.dstHeight, &top));
      EXPECT_EQ(FirstDifference(out, expected), -1) << LevelName(level) << " flat " << flat;
      EXPECT_EQ(int{top}, int{expectedMax}) << LevelName(level) << " flat " << flat;
    }
    ExpectTwinsAgree(
        rgbBytes,
        [&](uint8_t* out) {
          uint8_t top = 0;
          ASSERT_TRUE(ResizeNV12ToRGB(src.data(), c.srcWidth, c.srcHeight, c.srcStride, out,
                                      c.dstWidth, c.dstHeight, &top));
        },
        "ResizeNV12ToRGB flat " + std::to_string(flat));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ResizeToRgbTest,
    ::testing::Values(ResizeCase{2, 2, 2, 2, 2}, ResizeCase{2, 2, 3, 16, 16},
                      ResizeCase{3, 3, 5, 18, 2}, ResizeCase{15, 17, 15, 16, 14},
                      ResizeCase{17, 15, 19, 30, 34}, ResizeCase{487, 489, 491, 488, 488},
                      ResizeCase{488, 488, 488, 488, 488}, ResizeCase{732, 732, 733, 488, 488},
                      ResizeCase{976, 488, 976, 488, 488}, ResizeCase{640, 480, 640, 488, 488},
                      ResizeCase{1921, 1081, 1923, 488, 488},
                      ResizeCase{1920, 1080, 1920, 512, 510}, ResizeCase{300, 200, 301, 42, 488},
                      ResizeCase{5000, 40, 5001, 488, 32}));

TEST(ResizeToRgb, RefusesWhatItCannotWriteWithoutTouchingTheOutput) {
  const std::vector<uint8_t> src(64 * 96, 7);
  struct Bad {
    int32_t dstWidth, dstHeight;
    bool nullMax;
  };
  for (const Bad& b : {Bad{514, 2, false}, Bad{0, 2, false}, Bad{2, 0, false}, Bad{3, 2, false},
                       Bad{16, 16, true}}) {
    for (KernelLevel level : {KernelLevel::kPlain, KernelLevel::kBest}) {
      LevelGuard guard(level);
      std::vector<uint8_t> out(3 * 514 * 16, 0x42);
      uint8_t top = 9;
      LogCapture log;
      EXPECT_FALSE(ResizeNV12ToRGB(src.data(), 64, 64, 64, out.data(), b.dstWidth, b.dstHeight,
                                   b.nullMax ? nullptr : &top));
      EXPECT_EQ(log.Count("[E] "), 1u);
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0x42; }));
      EXPECT_EQ(top, 9);
    }
  }
}

}  // namespace
}  // namespace vmx
