// The vector kernels of preprocessing against their plain twins, on seeded random input at sizes
// around the vector blocks, with rows that do not start on any alignment.
#include <float.h>
#include <math.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "preprocess/net_input.h"
#include "preprocess/nv12_resize.h"
#include "preprocess/rgb_convert.h"
#include "preprocess/rgb_convert_row.h"
#include "preprocess/rotate.h"
#include "tests/common/log_capture.h"
#include "tests/common/kernel_twins.h"
#include "tests/common/random.h"

namespace vmx {
namespace {

using vmxtest::ExpectTwinsAgree;
using vmxtest::RandomBytes;

std::string Describe(const char* kernel, std::initializer_list<long> values) {
  std::string text = kernel;
  for (long v : values) text += " " + std::to_string(v);
  return text;
}

struct ResizeCase {
  int32_t srcWidth, srcHeight, srcStride, dstWidth, dstHeight;
};

void PrintTo(const ResizeCase& c, std::ostream* os) {
  *os << c.srcWidth << "x" << c.srcHeight << "s" << c.srcStride << "_to_" << c.dstWidth << "x"
      << c.dstHeight;
}

class ResizeTwinTest : public ::testing::TestWithParam<ResizeCase> {};

// The source buffer ends with the last used chroma byte, so a vector read past the used bytes of
// the last row is caught by the sanitizer build.
TEST_P(ResizeTwinTest, VectorPathsMatchThePlainResize) {
  const ResizeCase& c = GetParam();
  const size_t srcBytes =
      static_cast<size_t>(c.srcStride) * (c.srcHeight + c.srcHeight / 2 - 1) + c.srcWidth;
  const std::vector<uint8_t> src = RandomBytes(srcBytes, 1000 + c.srcWidth * 7 + c.dstWidth);
  const size_t dstBytes = static_cast<size_t>(c.dstWidth) * c.dstHeight * 3 / 2;
  ExpectTwinsAgree(
      dstBytes,
      [&](uint8_t* dst) {
        ASSERT_TRUE(ResizeNV12(src.data(), dst, c.srcWidth, c.srcHeight, c.srcStride, c.dstWidth,
                               c.dstHeight));
      },
      "ResizeNV12");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ResizeTwinTest,
    ::testing::Values(ResizeCase{2, 2, 2, 2, 2}, ResizeCase{2, 2, 3, 16, 16},
                      ResizeCase{3, 3, 5, 18, 2}, ResizeCase{15, 17, 15, 16, 14},
                      ResizeCase{16, 16, 16, 488, 488}, ResizeCase{17, 15, 19, 30, 34},
                      ResizeCase{487, 489, 491, 488, 488}, ResizeCase{488, 488, 488, 488, 488},
                      ResizeCase{489, 487, 489, 488, 488}, ResizeCase{732, 732, 733, 488, 488},
                      ResizeCase{976, 976, 976, 488, 488}, ResizeCase{640, 480, 640, 488, 488},
                      ResizeCase{1920, 1080, 2048, 488, 488},
                      ResizeCase{1921, 1081, 1923, 488, 488},
                      ResizeCase{4032, 3024, 4032, 488, 488},
                      ResizeCase{1920, 1080, 1920, 512, 510}, ResizeCase{1920, 1080, 1920, 514, 6},
                      ResizeCase{300, 200, 301, 42, 488}, ResizeCase{100, 4000, 100, 488, 488},
                      ResizeCase{5000, 40, 5001, 488, 32}));

TEST(ConvertTwin, VectorPathsMatchThePlainConversion) {
  for (int32_t width : {2, 14, 16, 18, 30, 32, 34, 62, 64, 486, 488}) {
    for (int32_t height : {2, 4, 16, 18}) {
      for (int32_t pad : {0, 1, 3}) {
        const int32_t stride = width + pad;
        const size_t srcBytes = static_cast<size_t>(stride) * (height + height / 2 - 1) + width;
        const std::vector<uint8_t> src = RandomBytes(srcBytes, 77u + width * 31 + height + pad);
        ExpectTwinsAgree(
            3 * static_cast<size_t>(width) * height,
            [&](uint8_t* out) {
              ASSERT_TRUE(ConvertNV12ToRGB(src.data(), out, width, height, stride));
            },
            Describe("ConvertNV12ToRGB", {width, height, stride}));
      }
    }
  }
}

// The row pair with its largest byte: the planes' bytes as the plain conversion writes them, and
// the larger of the incoming maximum and every byte written, for maxima above, among and below
// the bytes. Luma rows and chroma end flush with their buffers; the planes have rows to spare.
TEST(ConvertTwin, RowPairWithTheLargestByteMatchesThePlainKernel) {
  for (int32_t width : {2, 16, 30, 32, 34, 48, 50, 62, 64, 96, 488, 510}) {
    for (int darkness : {0, 1, 2}) {
      std::vector<uint8_t> luma0 = RandomBytes(width, 5u + width);
      std::vector<uint8_t> luma1 = RandomBytes(width, 6u + width);
      const std::vector<uint8_t> uv = RandomBytes(width, 7u + width);
      // Dark rows keep every byte low, so that an incoming maximum stands above them.
      for (std::vector<uint8_t>* row : {&luma0, &luma1}) {
        for (uint8_t& y : *row) y = static_cast<uint8_t>(darkness == 2 ? y % 8 : y);
      }
      const int64_t out0 = 3, out1 = 3 + 2 * width;  // rows apart, not at the plane's start
      const size_t planeBytes = static_cast<size_t>(out1) + width;
      for (uint8_t incoming : {uint8_t{0}, uint8_t{200}, uint8_t{255}}) {
        uint8_t plainTop = 0;
        ExpectTwinsAgree(
            3 * planeBytes,
            [&](uint8_t* out) {
              const uint8_t top = ChooseConvertRowPairMax()(
                  luma0.data(), luma1.data(), uv.data(), out, out + planeBytes,
                  out + 2 * planeBytes, out0, out1, width, incoming);
              if (PlainKernelsForced()) {
                plainTop = top;
              } else {
                EXPECT_EQ(int{top}, int{plainTop}) << "width " << width << " in " << int{incoming};
              }
            },
            Describe("ConvertRowPairMax", {width, darkness, incoming}), true);
        // The plain twin itself: the incoming maximum or the largest byte written.
        std::vector<uint8_t> out(3 * planeBytes, 0);
        const uint8_t top = ConvertRowPairMax_C(
            luma0.data(), luma1.data(), uv.data(), out.data(), out.data() + planeBytes,
            out.data() + 2 * planeBytes, out0, out1, width, incoming);
        EXPECT_EQ(int{top}, std::max<int>(incoming, *std::max_element(out.begin(), out.end())));
      }
    }
  }
}

// The extremes of every channel: saturation above 255 and negative sums.
TEST(ConvertTwin, SaturatedColoursMatch) {
  const int32_t width = 32, height = 4;
  std::vector<uint8_t> src(static_cast<size_t>(width) * height * 3 / 2);
  const uint8_t extremes[] = {0, 1, 127, 128, 129, 254, 255};
  for (size_t i = 0; i < src.size(); ++i) src[i] = extremes[(i * 5 + i / 7) % 7];
  ExpectTwinsAgree(
      3 * static_cast<size_t>(width) * height,
      [&](uint8_t* out) { ASSERT_TRUE(ConvertNV12ToRGB(src.data(), out, width, height, width)); },
      "ConvertNV12ToRGB extremes");
}

TEST(RotateTwin, VectorPathsMatchThePlainKernels) {
  for (int32_t angle : {90, 180, 270}) {
    for (int32_t width : {1, 2, 15, 16, 17, 33, 487, 488}) {
      for (int32_t height : {1, 2, 15, 16, 17, 31, 32, 33, 488}) {
        for (int32_t pad : {0, 3}) {
          const int32_t srcStride = width + pad;
          const std::vector<uint8_t> src =
              RandomBytes(static_cast<size_t>(srcStride) * (height - 1) + width,
                          static_cast<uint32_t>(angle * 1000 + width * 10 + height + pad));
          const int32_t turnedWidth = angle == 180 ? width : height;
          const int32_t turnedHeight = angle == 180 ? height : width;
          const int32_t dstStride = turnedWidth + pad;
          const size_t dstBytes = static_cast<size_t>(dstStride) * (turnedHeight - 1) + turnedWidth;
          ExpectTwinsAgree(
              dstBytes,
              [&](uint8_t* dst) {
                if (angle == 90) {
                  RotatePlane90(dst, src.data(), turnedWidth, dstStride, width, height, srcStride);
                } else if (angle == 180) {
                  RotatePlane180(dst, src.data(), dstStride, width, height, srcStride);
                } else {
                  RotatePlane270(dst, src.data(), dstStride, width, height, srcStride);
                }
              },
              Describe("RotatePlane", {angle, width, height, pad}), pad != 0);
        }
      }
    }
  }
}

TEST(ArrangeTwin, VectorPathsMatchThePlainLayouts) {
  for (int32_t version : {1, 2}) {
    for (size_t pixels : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 238144}) {
      const std::vector<uint8_t> planes =
          RandomBytes(3 * pixels, static_cast<uint32_t>(pixels * 3 + version));
      ExpectTwinsAgree(
          3 * pixels * sizeof(float),
          [&](uint8_t* out) {
            ASSERT_TRUE(
                ArrangeNetInput(version, planes.data(), reinterpret_cast<float*>(out), pixels));
          },
          Describe("ArrangeNetInput", {version, static_cast<long>(pixels)}));
    }
  }
}

// Inputs for the quantiser: bytes as the pipeline makes them, and everything else a float can be.
std::vector<float> QuantInput(int kind, size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<float> values(count);
  for (size_t n = 0; n < count; ++n) {
    const uint32_t r = rng();
    switch (kind) {
      case 0:  // whole bytes reaching 255: the table is the identity
        values[n] = static_cast<float>(r % 256);
        break;
      case 1:  // whole bytes below 200: a stretching table
        values[n] = static_cast<float>(r % 200);
        break;
      case 2:  // bytes with a few fractions, NaN and -0.0 among them
        values[n] = static_cast<float>(r % 256);
        if (r % 97 == 0) values[n] += 0.5f;
        if (r % 89 == 0) values[n] = NAN;
        if (r % 83 == 0) values[n] = -0.0f;
        break;
      case 3:  // negative and positive reals: zero has to fall on a step
        values[n] = static_cast<float>(static_cast<int32_t>(r % 20001) - 7000) / 37.0f;
        break;
      case 4:  // tiny and huge magnitudes
        values[n] = ldexpf(static_cast<float>(r % 1000) + 1.0f, static_cast<int>(r % 60) - 30);
        break;
      default:  // whole bytes below 200 and one 200.5: a table over a range of no whole length
        values[n] = n == count / 2 ? 200.5f : static_cast<float>(r % 200);
        break;
    }
  }
  return values;
}

TEST(QuantiseTwin, VectorPathsMatchThePlainQuantiser) {
  LogCapture log;  // narrow ranges are refused with a line; both twins must agree on that too
  for (int kind = 0; kind < 6; ++kind) {
    for (size_t count : {1, 2, 15, 16, 17, 31, 33, 255, 1000, 714432}) {
      const std::vector<float> in =
          QuantInput(kind, count, static_cast<uint32_t>(kind * 7919 + count));
      for (int32_t bits : {8, 16}) {
        const size_t bytes = count * (bits / 8);
        int32_t plainResult = -1;
        ExpectTwinsAgree(
            bytes,
            [&](uint8_t* out) {
              const int32_t result = FloatToTfN(out, in.data(), count, bits);
              if (PlainKernelsForced()) {
                plainResult = result;
              } else {
                EXPECT_EQ(result, plainResult);
              }
            },
            Describe("FloatToTfN", {kind, static_cast<long>(count), bits}), true);
      }
    }
  }
}

}  // namespace
}  // namespace vmx
