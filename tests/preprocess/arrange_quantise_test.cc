// The turn, layout and quantisation pass: its vector paths against its plain twin, and both
// against the stages it stands in for, on seeded random input at sizes around the vector blocks.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "preprocess/arrange_quantise.h"
#include "preprocess/net_input.h"
#include "preprocess/nv12_resize.h"
#include "preprocess/quant_table.h"
#include "preprocess/rgb_convert.h"
#include "preprocess/rotate.h"
#include "tests/common/log_capture.h"
#include "tests/common/kernel_twins.h"
#include "tests/common/random.h"

namespace vmx {
namespace {

using vmxtest::ExpectTwinsAgree;
using vmxtest::FirstDifference;
using vmxtest::LevelGuard;
using vmxtest::LevelName;
using vmxtest::RandomBytes;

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

// Each maximum's table through every vector path, on planes whose bytes reach it, against the
// plain kernel: the stretches the vector path computes instead of looking the table up.
TEST(ArrangeQuantiseTwin, StretchedTablesForEveryMaximum) {
  uint8_t table[256];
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

}  // namespace
}  // namespace vmx
