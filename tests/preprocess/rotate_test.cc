#include "preprocess/rotate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/log_capture.h"
#include "tests/common/log_text.h"
#include "tests/common/random.h"

namespace vmx {
namespace {

using vmxtest::RandomBytes;

constexpr uint8_t kUnwritten = 0xCD;

enum class Turn { k90, k180, k270 };

const char* TurnName(Turn turn) {
  return turn == Turn::k90 ? "90" : turn == Turn::k180 ? "180" : "270";
}

void RotatePlane(Turn turn, uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcWidth,
                 int32_t srcHeight, int32_t srcStride) {
  switch (turn) {
    case Turn::k90:
      RotatePlane90(dst, src, srcHeight, dstStride, srcWidth, srcHeight, srcStride);
      break;
    case Turn::k180:
      RotatePlane180(dst, src, dstStride, srcWidth, srcHeight, srcStride);
      break;
    case Turn::k270:
      RotatePlane270(dst, src, dstStride, srcWidth, srcHeight, srcStride);
      break;
  }
}

// Where source pixel (i, j) must land, straight from the definition of each turn.
size_t Destination(Turn turn, int32_t i, int32_t j, int32_t dstStride, int32_t srcWidth,
                   int32_t srcHeight) {
  switch (turn) {
    case Turn::k90:
      return static_cast<size_t>(j) * dstStride + (srcHeight - 1 - i);
    case Turn::k180:
      return static_cast<size_t>(srcHeight - 1 - i) * dstStride + (srcWidth - 1 - j);
    case Turn::k270:
      return static_cast<size_t>(srcWidth - 1 - j) * dstStride + i;
  }
  return 0;
}

struct ExampleCase {
  Turn turn;
  std::string rows;  // destination rows, one character per byte, separated by blanks
};

void PrintTo(const ExampleCase& c, std::ostream* os) { *os << TurnName(c.turn); }

class RotateExampleTest : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(RotateExampleTest, TwoByThree) {
  const ExampleCase& c = GetParam();
  const std::string src = "abcdef";  // rows "abc" and "def"
  const int32_t dstWidth = c.turn == Turn::k180 ? 3 : 2;
  std::string dst(6, '.');
  RotatePlane(c.turn, reinterpret_cast<uint8_t*>(&dst[0]),
              reinterpret_cast<const uint8_t*>(src.data()), dstWidth, 3, 2, 3);
  std::string rows;
  for (size_t n = 0; n < dst.size(); n += dstWidth) {
    rows += (n == 0 ? "" : " ") + dst.substr(n, dstWidth);
  }
  EXPECT_EQ(rows, c.rows);
}

INSTANTIATE_TEST_SUITE_P(Table, RotateExampleTest,
                         ::testing::Values(ExampleCase{Turn::k90, "da eb fc"},
                                           ExampleCase{Turn::k180, "fed cba"},
                                           ExampleCase{Turn::k270, "cf be ad"}));

struct MappingCase {
  Turn turn;
  int32_t width;
  int32_t height;
};

void PrintTo(const MappingCase& c, std::ostream* os) {
  *os << TurnName(c.turn) << "_" << c.width << "x" << c.height;
}

class RotateMappingTest : public ::testing::TestWithParam<MappingCase> {};

// Heights below, at and above the 16-row band, with padded strides on both sides; every byte
// outside the turned plane must stay unwritten.
TEST_P(RotateMappingTest, MatchesThePlainMapping) {
  const MappingCase& c = GetParam();
  const bool quarter = c.turn != Turn::k180;
  const int32_t srcStride = c.width + 3;
  const int32_t dstStride = (quarter ? c.height : c.width) + 5;
  const int32_t dstRows = quarter ? c.width : c.height;
  const std::vector<uint8_t> src = RandomBytes(static_cast<size_t>(srcStride) * c.height, 31);
  std::vector<uint8_t> dst(static_cast<size_t>(dstStride) * dstRows, kUnwritten);
  RotatePlane(c.turn, dst.data(), src.data(), dstStride, c.width, c.height, srcStride);

  std::vector<uint8_t> expected(dst.size(), kUnwritten);
  for (int32_t i = 0; i < c.height; ++i) {
    for (int32_t j = 0; j < c.width; ++j) {
      expected[Destination(c.turn, i, j, dstStride, c.width, c.height)] = src[i * srcStride + j];
    }
  }
  for (size_t n = 0; n < dst.size(); ++n) {
    ASSERT_EQ(dst[n], expected[n]) << "first difference at byte " << n;
  }
}

std::vector<MappingCase> MappingCases() {
  std::vector<MappingCase> cases;
  for (Turn turn : {Turn::k90, Turn::k180, Turn::k270}) {
    for (int32_t height : {1, 15, 16, 17, 33, 488}) {
      for (int32_t width : {1, 5, 488}) cases.push_back({turn, width, height});
    }
    cases.push_back({turn, 0, 17});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, RotateMappingTest, ::testing::ValuesIn(MappingCases()));

TEST(RotatePlane, HalfTurnTwiceRestoresThePlane) {
  const std::vector<uint8_t> src = RandomBytes(37 * 21, 32);
  std::vector<uint8_t> once(src.size()), twice(src.size());
  RotatePlane180(once.data(), src.data(), 37, 37, 21, 37);
  RotatePlane180(twice.data(), once.data(), 37, 37, 21, 37);
  EXPECT_NE(once, src);
  EXPECT_EQ(twice, src);
}

TEST(RotatePlane, QuarterTurnsBothWaysRestoreASquarePlane) {
  const std::vector<uint8_t> src = RandomBytes(37 * 37, 33);
  std::vector<uint8_t> once(src.size()), back(src.size());
  RotatePlane90(once.data(), src.data(), 37, 37, 37, 37, 37);
  RotatePlane270(back.data(), once.data(), 37, 37, 37, 37);
  EXPECT_NE(once, src);
  EXPECT_EQ(back, src);
}

class RotateRGBTest : public ::testing::TestWithParam<int32_t> {};

// The pipeline's call: three 488 x 488 planes, each turned on its own.
TEST_P(RotateRGBTest, TurnsEachOfTheThreePlanes) {
  const int32_t angle = GetParam();
  const Turn turn = angle == 90 ? Turn::k90 : angle == 180 ? Turn::k180 : Turn::k270;
  const size_t plane = 488 * 488;
  const std::vector<uint8_t> src = RandomBytes(3 * plane, 34);
  std::vector<uint8_t> dst(3 * plane, kUnwritten);
  LogCapture log;
  RotateRGB(angle, dst.data(), src.data(), 488, 488, 488, 488, 488);
  EXPECT_TRUE(log.Texts().empty());
  for (size_t k = 0; k < 3; ++k) {
    std::vector<uint8_t> expected(plane);
    RotatePlane(turn, expected.data(), src.data() + k * plane, 488, 488, 488, 488);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dst.begin() + k * plane))
        << "plane " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Angles, RotateRGBTest, ::testing::Values(90, 180, 270));

TEST(RotateRGB, UnsupportedAnglesAreLoggedAndWriteNothing) {
  const std::vector<uint8_t> src = RandomBytes(3 * 16 * 16, 35);
  for (int32_t angle : {0, 45, 360, -90}) {
    SCOPED_TRACE(angle);
    std::vector<uint8_t> dst(src.size(), kUnwritten);
    LogCapture log;
    RotateRGB(angle, dst.data(), src.data(), 16, 16, 16, 16, 16);
    EXPECT_EQ(log.TextsWithoutLines(),
              std::vector<std::string>{"[E] RotateRGB : RotateRGB the angle is not support"});
    EXPECT_EQ(log.Lines().at(0).prio, 6);
    EXPECT_EQ(dst, std::vector<uint8_t>(src.size(), kUnwritten));
  }
}

TEST(RotateRGB, NullBuffersAreLoggedAndWriteNothing) {
  const std::vector<uint8_t> src = RandomBytes(3 * 16 * 16, 36);
  std::vector<uint8_t> dst(src.size(), kUnwritten);
  {
    LogCapture log;
    RotateRGB(90, dst.data(), nullptr, 16, 16, 16, 16, 16);
    EXPECT_EQ(log.TextsWithoutLines(),
              std::vector<std::string>{"[E] RotateRGB : pDst " + vmxtest::PointerText(dst.data()) +
                                       " or pSrc " + vmxtest::PointerText(nullptr) + " is null."});
  }
  {
    LogCapture log;
    RotateRGB(45, nullptr, src.data(), 16, 16, 16, 16, 16);
    EXPECT_EQ(
        log.TextsWithoutLines(),
        std::vector<std::string>{"[E] RotateRGB : pDst " + vmxtest::PointerText(nullptr) +
                                 " or pSrc " + vmxtest::PointerText(src.data()) + " is null."});
  }
  EXPECT_EQ(dst, std::vector<uint8_t>(src.size(), kUnwritten));
}

}  // namespace
}  // namespace vmx
