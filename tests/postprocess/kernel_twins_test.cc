// The fast postprocessing kernels against their plain twins on seeded random input.
#include <float.h>
#include <math.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "postprocess/connected_components.h"
#include "postprocess/connection_filter.h"
#include "postprocess/dequantize.h"
#include "postprocess/derotate.h"
#include "postprocess/runs.h"
#include "tests/common/random.h"
#include "tests/common/kernel_twins.h"

namespace vmx {
namespace {

using vmxtest::ExpectTwinsAgree;

std::vector<uint8_t> Bytes(size_t count, uint32_t seed, uint32_t values = 256) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng() % values);
  return bytes;
}

TEST(DequantizeTwin, TableMatchesTheFormulaForEveryByte) {
  const std::vector<uint8_t> data = Bytes(14884, 5);
  for (uint8_t offset : {0, 1, 128, 255}) {
    for (float scale : {0.0625f, -0.25f, 0.0f, 1e-30f, 3.4e38f, 0.1f, NAN}) {
      for (size_t count : {1, 255, 256, 257, 14884}) {
        ExpectTwinsAgree(
            count * sizeof(float),
            [&](uint8_t* out) {
              DequantizeOutput(data.data(), offset, scale, reinterpret_cast<float*>(out), count);
            },
            "DequantizeOutput offset " + std::to_string(offset) + " scale " +
                std::to_string(scale) + " count " + std::to_string(count));
      }
    }
  }
}

// Mask tables of every step (one value below it, another from it on), the tables the
// quantisation parameters make, and tables of one value or more than two, over bytes that reach
// both sides of the step, at counts around the vector block.
TEST(MaskTableTwin, StepsAndOtherTablesMatchTheLookup) {
  std::vector<std::vector<uint8_t>> tables;
  for (int step : {1, 2, 127, 128, 129, 254, 255}) {
    std::vector<uint8_t> table(256);
    for (int q = 0; q < 256; ++q) table[q] = q < step ? 0 : 255;
    tables.push_back(table);
    for (uint8_t& v : table) v = static_cast<uint8_t>(v == 0 ? 7 : 0);  // falling, other values
    tables.push_back(table);
  }
  for (uint8_t offset : {0, 128, 255}) {
    for (float scale : {0.0625f, -0.25f, 0.0f}) {
      std::vector<uint8_t> table(256);
      MaskTableForQuant(offset, scale, table.data());
      tables.push_back(table);
    }
  }
  tables.push_back(std::vector<uint8_t>(256, 255));
  tables.push_back(Bytes(256, 77));
  std::vector<uint8_t> threeValues(256, 0);
  for (int q = 100; q < 256; ++q) threeValues[q] = q < 200 ? 255 : 1;
  tables.push_back(threeValues);
  const std::vector<uint8_t> data = Bytes(14884, 9);
  for (size_t t = 0; t < tables.size(); ++t) {
    for (size_t count : {1, 15, 16, 17, 33, 14884}) {
      // The input ends flush with its buffer.
      const std::vector<uint8_t> in(data.end() - static_cast<std::ptrdiff_t>(count), data.end());
      ExpectTwinsAgree(
          count,
          [&](uint8_t* out) {
            if (PlainKernelsForced()) {
              OutputBytesToMask_C(in.data(), tables[t].data(), out, count);
            } else {
              OutputBytesToMask(in.data(), tables[t].data(), out, count);
            }
          },
          "OutputBytesToMask table " + std::to_string(t) + " count " + std::to_string(count));
    }
  }
}

// Scores on both sides of the shortcuts' limits, at the point where the logistic meets one half,
// and the special values.
TEST(ThresholdTwin, ShortcutsMatchTheLogisticEverywhere) {
  std::vector<float> scores = {0.0f,
                               -0.0f,
                               1.0f,
                               -1.0f,
                               nextafterf(1.0f, 2.0f),
                               nextafterf(1.0f, 0.0f),
                               nextafterf(-1.0f, -2.0f),
                               nextafterf(-1.0f, 0.0f),
                               FLT_MIN,
                               -FLT_MIN,
                               1e-45f,
                               -1e-45f,
                               6e-8f,
                               3e-8f,
                               1.2e-7f,
                               -6e-8f,
                               INFINITY,
                               -INFINITY,
                               NAN,
                               -NAN,
                               FLT_MAX,
                               -FLT_MAX,
                               88.8f,
                               -88.8f,
                               104.0f,
                               -104.0f};
  std::mt19937 rng(11);
  for (int k = 0; k < 20000; ++k) {
    scores.push_back(k % 2 == 0 ? vmxtest::UniformFloat(rng, -20.0f, 20.0f)
                                : vmxtest::UniformFloat(rng, -2e-7f, 2e-7f));
  }
  ExpectTwinsAgree(
      scores.size() * sizeof(float),
      [&](uint8_t* out) {
        float* values = reinterpret_cast<float*>(out);
        for (size_t i = 0; i < scores.size(); ++i) values[i] = scores[i];
        ThresholdMask(values, scores.size());
      },
      "ThresholdMask", true);
}

TEST(DerotateTwin, InlineRoundingMatchesRoundf) {
  std::vector<float> source(14884);
  std::mt19937 rng(3);
  for (float& v : source) v = static_cast<float>(rng() % 1000);
  for (int32_t angle : {-720, -90, 0,   1,   30,  45,  89,  90,    91,        135,
                        180,  225, 270, 300, 359, 360, 361, 12345, INT32_MIN, INT32_MAX}) {
    ExpectTwinsAgree(
        14884 * sizeof(float),
        [&](uint8_t* out) { DerotateMask(source.data(), reinterpret_cast<float*>(out), angle); },
        "DerotateMask angle " + std::to_string(angle));
  }
}

TEST(DerotateTwin, BytesAsTheFloatsTheyBecome) {
  std::vector<uint8_t> source(14884);
  std::mt19937 rng(4);
  for (uint8_t& v : source) v = static_cast<uint8_t>(rng());
  std::vector<float> widened(14884);
  U8MaskToFloat(source.data(), widened.data(), widened.size());
  for (int32_t angle : {-270, -180, -90, 1, 45, 89, 90, 91, 180, 270, 359, 360, 450, 12345,
                        720 + 270, INT32_MIN, INT32_MAX}) {
    const std::string what = "DerotateMaskBytes angle " + std::to_string(angle);
    ExpectTwinsAgree(
        14884 * sizeof(float),
        [&](uint8_t* out) {
          DerotateMaskBytes(source.data(), reinterpret_cast<float*>(out), angle);
        },
        what);
    // And the floats' own de-rotation, at the best level.
    std::vector<float> fromFloats(14884), fromBytes(14884, -1.0f);
    DerotateMask(widened.data(), fromFloats.data(), angle);
    DerotateMaskBytes(source.data(), fromBytes.data(), angle);
    EXPECT_EQ(memcmp(fromFloats.data(), fromBytes.data(), 14884 * sizeof(float)), 0) << what;
  }
}

// Masks the labelling meets: smooth regions (long runs of one label), noise (merges everywhere),
// few-valued bytes and strips one pixel wide or high.
std::vector<uint8_t> Mask(int kind, int32_t width, int32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> mask(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t v;
      switch (kind) {
        case 0:
          v = rng() % 2 ? 255 : 0;
          break;
        case 1:
          v = static_cast<uint8_t>(rng() % 3);
          break;
        case 2:
          v = (x + y) % 2 ? 255 : 0;
          break;
        default: {
          const int32_t dx = x - width / 2, dy = y - height / 3;
          v = (dx * dx + dy * dy < width * height / 6) != (rng() % 23 == 0) ? 255 : 0;
        }
      }
      mask[static_cast<size_t>(y) * width + x] = v;
    }
  }
  return mask;
}

TEST(LabellingTwin, ShortcutsGiveTheSameLabelsAndFilter) {
  for (int kind = 0; kind < 4; ++kind) {
    for (const std::pair<int32_t, int32_t>& size :
         std::vector<std::pair<int32_t, int32_t>>{{1, 1},
                                                  {1, 17},
                                                  {17, 1},
                                                  {2, 2},
                                                  {15, 16},
                                                  {17, 15},
                                                  {122, 122},
                                                  {487, 3},
                                                  {16, 40},
                                                  {33, 31},
                                                  {1024, 3},
                                                  {1025, 3}}) {
      const int32_t width = size.first, height = size.second;
      const std::vector<uint8_t> mask =
          Mask(kind, width, height, static_cast<uint32_t>(kind * 131 + width * 7 + height));
      const std::string what = "kind " + std::to_string(kind) + " " + std::to_string(width) + "x" +
                               std::to_string(height);
      ExpectTwinsAgree(
          mask.size() * sizeof(int32_t) + sizeof(int32_t),
          [&](uint8_t* out) {
            ConnectedComponentsLabeling labeling;
            ASSERT_EQ(labeling.Init(), 0);
            const int32_t n =
                labeling.Connected(mask.data(), reinterpret_cast<int32_t*>(out), width, height);
            memcpy(out + mask.size() * sizeof(int32_t), &n, sizeof(n));
          },
          "Connected " + what);
      ExpectTwinsAgree(
          mask.size(),
          [&](uint8_t* out) {
            memcpy(out, mask.data(), mask.size());
            ASSERT_EQ(ConnectionFilter(out, width, height), 0);
          },
          "ConnectionFilter " + what, true);
    }
  }
}

// The runs of a row of bytes, and of labels: rows of every mask kind and width around the vector
// blocks, each in a buffer that ends with it; label runs ending at every offset of a block. The
// outputs start alike, since neither kernel writes past what it finds.
TEST(RunsTwin, RunStartsEndsAndFillsMatchThePlainLoops) {
  for (int kind = 0; kind < 4; ++kind) {
    for (int32_t width : {1, 2, 15, 16, 17, 31, 32, 33, 122, 487}) {
      const std::vector<uint8_t> row = Mask(kind, width, 1, static_cast<uint32_t>(width + kind));
      ExpectTwinsAgree(
          (static_cast<size_t>(width) + 2) * sizeof(int32_t),
          [&](uint8_t* out) {
            int32_t* starts = reinterpret_cast<int32_t*>(out);
            const int32_t n = RowRunStarts(row.data(), width, starts + 1);
            starts[0] = n;
          },
          "RowRunStarts kind " + std::to_string(kind) + " width " + std::to_string(width), true);
    }
  }
  for (size_t length : {1u, 3u, 4u, 5u, 8u, 13u, 16u, 17u, 31u, 36u, 50u}) {
    for (size_t runEnd = 0; runEnd <= length; ++runEnd) {
      std::vector<int32_t> values(length, 7);
      for (size_t p = runEnd; p < length; ++p) values[p] = p % 2 ? -7 : 8;
      for (size_t from : {size_t{0}, size_t{1}, size_t{6}}) {
        if (from > length) continue;
        const std::string what = "length " + std::to_string(length) + " run end " +
                                 std::to_string(runEnd) + " from " + std::to_string(from);
        ExpectTwinsAgree(
            sizeof(size_t),
            [&](uint8_t* out) {
              const size_t end = RunEnd(values.data(), from, length, 7);
              memcpy(out, &end, sizeof(end));
            },
            "RunEnd " + what);
        ExpectTwinsAgree(
            length * sizeof(int32_t),
            [&](uint8_t* out) { FillRun(reinterpret_cast<int32_t*>(out), from, runEnd, -3); },
            "FillRun " + what, true);
      }
    }
  }
  // The plain twins themselves.
  const uint8_t row[] = {4, 4, 9, 9, 9, 4, 0};
  int32_t starts[8];
  ASSERT_EQ(RowRunStarts_C(row, 7, starts), 4);
  EXPECT_EQ(std::vector<int32_t>(starts, starts + 5), (std::vector<int32_t>{0, 2, 5, 6, 7}));
  const int32_t labels[] = {3, 3, 3, 1, 3};
  EXPECT_EQ(RunEnd_C(labels, 0, 5, 3), 3u);
  EXPECT_EQ(RunEnd_C(labels, 3, 5, 3), 3u);
  EXPECT_EQ(RunEnd_C(labels, 4, 5, 3), 5u);
  int32_t filled[4] = {0, 0, 0, 0};
  FillRun_C(filled, 1, 3, 6);
  EXPECT_EQ(std::vector<int32_t>(filled, filled + 4), (std::vector<int32_t>{0, 6, 6, 0}));
}

// Labels in runs (a labelled blob mask) and in none (noise), with a label outside the count
// dropped in at the start, inside a run, at a run's edge and at the end: the counts, the result
// and the cleared pixels must be the plain loops' wherever the count stops.
TEST(AreaTwin, RunsCountAndClearAsPixelByPixel) {
  for (int kind : {0, 3}) {
    const int32_t width = 122, height = 122;
    const std::vector<uint8_t> mask = Mask(kind, width, height, static_cast<uint32_t>(kind + 77));
    std::vector<int32_t> labels(mask.size());
    ConnectedComponentsLabeling labeling;
    ASSERT_EQ(labeling.Init(), 0);
    const int32_t n = labeling.Connected(mask.data(), labels.data(), width, height);
    ASSERT_GT(n, 0);
    size_t runEdge = 1;
    while (runEdge < labels.size() && labels[runEdge] == labels[0]) ++runEdge;
    for (long bad : {-1L, 0L, 5L, static_cast<long>(runEdge), static_cast<long>(runEdge) - 1,
                     static_cast<long>(labels.size()) - 1}) {
      for (int32_t badLabel : {-1, n}) {
        std::vector<int32_t> result = labels;
        if (bad >= 0) result[static_cast<size_t>(bad)] = badLabel;
        const std::string what = "kind " + std::to_string(kind) + " bad pixel " +
                                 std::to_string(bad) + " label " + std::to_string(badLabel);
        ExpectTwinsAgree(
            static_cast<size_t>(n) * sizeof(int32_t) + sizeof(int32_t),
            [&](uint8_t* out) {
              int32_t* area = reinterpret_cast<int32_t*>(out);
              for (int32_t k = 0; k < n; ++k) area[k] = 0;
              const int32_t status = CalArea(result.data(), width, height, n, area);
              memcpy(out + static_cast<size_t>(n) * sizeof(int32_t), &status, sizeof(status));
            },
            "CalArea " + what);
        if (bad >= 0) continue;
        std::vector<int32_t> area(static_cast<size_t>(n));
        ASSERT_EQ(CalArea(result.data(), width, height, n, area.data()), 0);
        for (int32_t minArea : {0, 2, 595, 14884, 14885}) {
          ExpectTwinsAgree(
              mask.size(),
              [&](uint8_t* out) {
                memcpy(out, mask.data(), mask.size());
                ASSERT_EQ(GetMask(out, result.data(), width, height, area.data(), minArea), 0);
              },
              "GetMask " + what + " minArea " + std::to_string(minArea), true);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vmx
