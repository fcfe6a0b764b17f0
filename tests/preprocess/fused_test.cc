// The fused preprocessing kernels: their vector paths against their plain twins, and both against
// the stages they stand in for, on seeded random input at sizes around the vector blocks.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "preprocess/fused.h"
#include "preprocess/fused_rows.h"
#include "preprocess/net_input.h"
#include "preprocess/nv12_resize.h"
#include "preprocess/quant_table.h"
#include "preprocess/rgb_convert.h"
#include "preprocess/rotate.h"
#include "tests/common/log_capture.h"
#include "tests/common/kernel_twins.h"
#include "tests/preprocess/test_util.h"

namespace vmx {
namespace {

using testing_util::RandomBytes;
using vmxtest::ExpectTwinsAgree;
using vmxtest::FirstDifference;
using vmxtest::LevelGuard;
using vmxtest::LevelName;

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

// Tables as the pipeline makes them (the identity, a stretch, one with steps of 0) and an
// arbitrary one, which only a true lookup gets right.
std::vector<uint8_t> Table(int kind) {
  std::vector<uint8_t> table(256);
  if (kind == 0 || kind == 1 || kind == 2) {
    const uint32_t maxByte = kind == 0 ? 255 : kind == 1 ? 200 : 1;
    EXPECT_TRUE(QuantTableForBytes(maxByte, table.data()));
  } else {
    table = RandomBytes(256, 31337);
  }
  return table;
}

struct ArrangeCase {
  int32_t width, height, pad;
};

// Every angle and layout at sizes around the band height and the vector blocks, with padded
// source rows (the network's side both tight and padded); the output ends flush with its
// allocation.
TEST(ArrangeQuantiseTwin, VectorPathsMatchThePlainKernel) {
  for (const ArrangeCase& c :
       {ArrangeCase{1, 1, 0},     ArrangeCase{2, 3, 1},     ArrangeCase{15, 17, 0},
        ArrangeCase{16, 16, 3},   ArrangeCase{17, 33, 0},   ArrangeCase{33, 47, 5},
        ArrangeCase{64, 31, 0},   ArrangeCase{487, 100, 2}, ArrangeCase{488, 488, 0},
        ArrangeCase{488, 488, 5}, ArrangeCase{512, 40, 0},  ArrangeCase{40, 512, 1},
        ArrangeCase{8, 8, 0},     ArrangeCase{7, 9, 1},     ArrangeCase{24, 40, 3},
        ArrangeCase{1030, 23, 2}, ArrangeCase{32, 16, 0},   ArrangeCase{31, 16, 1},
        ArrangeCase{32, 15, 0},   ArrangeCase{33, 17, 0},   ArrangeCase{63, 16, 7},
        ArrangeCase{96, 48, 0},   ArrangeCase{50, 100, 13}}) {
    const int32_t stride = c.width + c.pad;
    const size_t srcBytes = static_cast<size_t>(stride) * c.height * 2 +
                            static_cast<size_t>(stride) * (c.height - 1) + c.width;
    const std::vector<uint8_t> src = RandomBytes(srcBytes, 900u + c.width * 3 + c.height);
    for (int kind = 0; kind < 4; ++kind) {
      const std::vector<uint8_t> table = Table(kind);
      for (int32_t angle : {0, 90, 180, 270}) {
        // Only a quarter turn takes a source wider than the widest network input.
        if (c.width > 512 && (angle == 0 || angle == 180)) continue;
        for (int32_t version : {1, 2}) {
          ExpectTwinsAgree(
              3 * static_cast<size_t>(c.width) * c.height,
              [&](uint8_t* out) {
                ASSERT_TRUE(RotateArrangeQuantise(angle, version, src.data(), c.width, c.height,
                                                  stride, table.data(), out));
              },
              "RotateArrangeQuantise " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                  " pad " + std::to_string(c.pad) + " table " + std::to_string(kind) + " angle " +
                  std::to_string(angle) + " version " + std::to_string(version));
        }
      }
    }
  }
}

// Every maximum's quantisation table is a stretch the vector path computes instead of looking
// up; tables that are none are refused. Then each maximum through every vector path, on planes
// whose bytes reach it, against the plain kernel.
TEST(ArrangeQuantiseTwin, StretchedTablesForEveryMaximum) {
  uint8_t table[256];
  ByteStretch stretch{};
  for (uint32_t maxByte = 1; maxByte < 256; ++maxByte) {
    ASSERT_TRUE(QuantTableForBytes(maxByte, table));
    EXPECT_TRUE(StretchForTable(table, &stretch)) << "maximum " << maxByte;
  }
  const std::vector<uint8_t> arbitrary = RandomBytes(256, 31337);
  EXPECT_FALSE(StretchForTable(arbitrary.data(), &stretch));
  std::vector<uint8_t> no255(256, 254);
  EXPECT_FALSE(StretchForTable(no255.data(), &stretch));
  ASSERT_TRUE(QuantTableForBytes(100, table));
  table[37] ^= 1;  // one entry off the stretch
  EXPECT_FALSE(StretchForTable(table, &stretch));
  NarrowStretch narrow{};
  EXPECT_FALSE(NarrowStretchForTable(table, &narrow));
  EXPECT_FALSE(NarrowStretchForTable(arbitrary.data(), &narrow));
  EXPECT_FALSE(NarrowStretchForTable(no255.data(), &narrow));
  // The 16-bit stretch, wherever one is found, reproduces the table; the usual maxima have one.
  for (uint32_t maxByte = 1; maxByte < 256; ++maxByte) {
    ASSERT_TRUE(QuantTableForBytes(maxByte, table));
    const bool usual = maxByte == 1 || maxByte == 2 || maxByte == 100 || maxByte == 200 ||
                       maxByte == 254 || maxByte == 255;
    if (!NarrowStretchForTable(table, &narrow)) {
      EXPECT_FALSE(usual) << "maximum " << maxByte;
      continue;
    }
    for (uint32_t v = 0; v < 256; ++v) {
      const uint32_t word =
          ((std::min<uint32_t>(v, narrow.top) * 256u * narrow.mul) >> 16) + narrow.add;
      ASSERT_LT(word, 65536u);
      ASSERT_EQ(word >> narrow.shift, table[v]) << "maximum " << maxByte << " byte " << v;
    }
  }

  const int32_t width = 70, height = 37;  // two vector blocks and a tail per row
  for (uint32_t maxByte = 1; maxByte < 256; ++maxByte) {
    std::vector<uint8_t> src = RandomBytes(3 * static_cast<size_t>(width) * height, maxByte);
    for (uint8_t& b : src) b = static_cast<uint8_t>(b % (maxByte + 1));
    src[static_cast<size_t>(maxByte) % src.size()] = static_cast<uint8_t>(maxByte);
    ASSERT_TRUE(QuantTableForBytes(maxByte, table));
    for (int32_t angle : {0, 90}) {
      for (int32_t version : {1, 2}) {
        ExpectTwinsAgree(
            src.size(),
            [&](uint8_t* out) {
              ASSERT_TRUE(RotateArrangeQuantise(angle, version, src.data(), width, height, width,
                                                table, out));
            },
            "RotateArrangeQuantise maximum " + std::to_string(maxByte) + " angle " +
                std::to_string(angle) + " version " + std::to_string(version));
      }
    }
  }
}

// On square tight planes, the stages' way: turn (or copy), float layout, quantisation.
std::vector<uint8_t> ByStages(int32_t angle, int32_t version, const std::vector<uint8_t>& rgb,
                              int32_t side) {
  const size_t pixels = static_cast<size_t>(side) * side;
  std::vector<uint8_t> turned = rgb;
  if (angle != 0) RotateRGB(angle, turned.data(), rgb.data(), side, side, side, side, side);
  std::vector<float> floats(3 * pixels);
  EXPECT_TRUE(ArrangeNetInput(version, turned.data(), floats.data(), pixels));
  std::vector<uint8_t> out(3 * pixels, 0);
  EXPECT_EQ(FloatToTfN(out.data(), floats.data(), 3 * pixels, 8), 0);
  return out;
}

TEST(ArrangeQuantise, MatchesTheTurnTheLayoutAndTheQuantiser) {
  for (int32_t side : {2, 16, 18, 488}) {
    for (uint32_t limit : {256u, 201u, 2u}) {  // largest byte 255, 200 and 1
      std::vector<uint8_t> rgb = RandomBytes(3 * static_cast<size_t>(side) * side, side + limit);
      for (uint8_t& v : rgb) v = static_cast<uint8_t>(v % limit);
      rgb[side] = static_cast<uint8_t>(limit - 1);
      uint8_t table[256];
      ASSERT_TRUE(QuantTableForBytes(*std::max_element(rgb.begin(), rgb.end()), table));
      for (int32_t angle : {0, 90, 180, 270}) {
        for (int32_t version : {1, 2}) {
          const std::vector<uint8_t> expected = ByStages(angle, version, rgb, side);
          for (KernelLevel level : {KernelLevel::kPlain, KernelLevel::kBase, KernelLevel::kBest}) {
            LevelGuard guard(level);
            std::vector<uint8_t> out(expected.size(), 0x5A);
            ASSERT_TRUE(RotateArrangeQuantise(angle, version, rgb.data(), side, side, side, table,
                                              out.data()));
            EXPECT_EQ(FirstDifference(out, expected), -1)
                << "side " << side << " limit " << limit << " angle " << angle << " version "
                << version << " level " << LevelName(level);
          }
        }
      }
    }
  }
}

TEST(ArrangeQuantise, RefusesWhatItCannotDoWithoutWriting) {
  const std::vector<uint8_t> rgb(3 * 600 * 600, 1);
  uint8_t table[256] = {};
  struct Bad {
    int32_t angle, version, width, height, stride;
  };
  for (const Bad& b :
       {Bad{45, 1, 8, 8, 8}, Bad{-90, 2, 8, 8, 8}, Bad{0, 3, 8, 8, 8}, Bad{0, 0, 8, 8, 8},
        Bad{0, 1, 8, 8, 7}, Bad{0, 1, 0, 8, 8}, Bad{0, 1, 513, 8, 513}, Bad{90, 1, 8, 513, 8}}) {
    for (KernelLevel level : {KernelLevel::kPlain, KernelLevel::kBest}) {
      LevelGuard guard(level);
      std::vector<uint8_t> out(3 * 600 * 600, 0x42);
      LogCapture log;
      EXPECT_FALSE(RotateArrangeQuantise(b.angle, b.version, rgb.data(), b.width, b.height,
                                         b.stride, table, out.data()));
      EXPECT_EQ(log.Count("[E] "), 1u);
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0x42; }));
    }
  }
}

// The table is what FloatToTfN makes of whole bytes with that maximum, and an all-zero frame is
// refused with FloatToTfN's own line.
TEST(QuantTableForBytes, IsTheQuantiserOnWholeBytes) {
  for (uint32_t maxByte = 1; maxByte < 256; ++maxByte) {
    std::vector<float> values(256);
    for (int v = 0; v < 256; ++v) values[v] = static_cast<float>(std::min<uint32_t>(v, maxByte));
    std::vector<uint8_t> expected(256);
    ASSERT_EQ(FloatToTfN_C(expected.data(), values.data(), 256, 8), 0);
    uint8_t table[256];
    ASSERT_TRUE(QuantTableForBytes(maxByte, table));
    for (uint32_t v = 0; v <= maxByte; ++v) {
      ASSERT_EQ(int{table[v]}, int{expected[v]}) << "maximum " << maxByte << " value " << v;
    }
  }
  const std::vector<float> zeros(16, 0.0f);
  std::vector<uint8_t> unused(16);
  std::vector<std::string> quantiserLines, tableLines;
  {
    LogCapture log;
    EXPECT_EQ(FloatToTfN_C(unused.data(), zeros.data(), 16, 8), 1);
    quantiserLines = log.Texts();
  }
  {
    LogCapture log;
    uint8_t entries[256];
    EXPECT_FALSE(QuantTableForBytes(0, entries));
    tableLines = log.Texts();
  }
  EXPECT_EQ(tableLines, quantiserLines);
  ASSERT_EQ(tableLines.size(), 1u);
  EXPECT_NE(tableLines[0].find("Expect the encoding range to be larger than 0.010000 Got 0.000000"),
            std::string::npos);
}

}  // namespace
}  // namespace vmx
