#include "postprocess/derotate.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/common/log_capture.h"

namespace vmx {
namespace {

constexpr int kSide = 122;
using Grid = std::vector<float>;

// Every value distinct and non-zero, so a wrong sample or a 0.0 fill shows.
Grid NumberedGrid() {
  Grid grid(kMaskCount);
  for (uint32_t i = 0; i < kMaskCount; ++i) grid[i] = static_cast<float>(i + 1);
  return grid;
}

float At(const Grid& grid, int row, int column) { return grid[row * kSide + column]; }

// Reports the first pixel where |out| differs from the source pixel that |map| names.
void ExpectMapping(const Grid& out, const Grid& source,
                   const std::function<void(int i, int j, int* row, int* column)>& map) {
  for (int i = 0; i < kSide; ++i) {
    for (int j = 0; j < kSide; ++j) {
      int row = 0;
      int column = 0;
      map(i, j, &row, &column);
      ASSERT_EQ(At(out, i, j), At(source, row, column))
          << "output (" << i << ", " << j << ") should be source (" << row << ", " << column << ")";
    }
  }
}

struct QuarterCase {
  const char* name;
  int32_t angle;
  void (*map)(int i, int j, int* row, int* column);
};

void PrintTo(const QuarterCase& c, std::ostream* os) { *os << c.name; }

class DerotateQuarterTest : public ::testing::TestWithParam<QuarterCase> {};

TEST_P(DerotateQuarterTest, ExactMapping) {
  const QuarterCase& c = GetParam();
  const Grid source = NumberedGrid();
  Grid out(kMaskCount, -5.0f);
  DerotateMask(source.data(), out.data(), c.angle);
  ExpectMapping(out, source, c.map);
}

void Identity(int i, int j, int* row, int* column) { *row = i, *column = j; }
void Quarter(int i, int j, int* row, int* column) { *row = j, *column = 121 - i; }
void Half(int i, int j, int* row, int* column) { *row = 121 - i, *column = 121 - j; }
void ThreeQuarters(int i, int j, int* row, int* column) { *row = 121 - j, *column = i; }

INSTANTIATE_TEST_SUITE_P(
    Table, DerotateQuarterTest,
    ::testing::Values(QuarterCase{"angle90", 90, Quarter}, QuarterCase{"angle180", 180, Half},
                      QuarterCase{"angle270", 270, ThreeQuarters},
                      // theta = 0 on the sampling route, and 2 pi rounded to float.
                      QuarterCase{"angle360", 360, Identity},
                      QuarterCase{"angle0Sampled", 0, Identity},
                      QuarterCase{"angleMinus90", -90, ThreeQuarters},
                      QuarterCase{"angle450", 450, Quarter},
                      QuarterCase{"angle720", 720, Identity}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DerotateMaskTest, Angle45ZeroesTheCorners) {
  const Grid source = NumberedGrid();
  Grid out(kMaskCount, -5.0f);
  DerotateMask(source.data(), out.data(), 45);
  for (int i : {0, 1, 120, 121}) {
    for (int j : {0, 1, 120, 121}) EXPECT_EQ(At(out, i, j), 0.0f) << i << ", " << j;
  }
  // The centre stays in place and every other value is a source value or the 0.0 fill.
  EXPECT_NE(At(out, 60, 60), 0.0f);
  EXPECT_NE(At(out, 61, 61), 0.0f);
  int zeros = 0;
  for (float v : out) {
    ASSERT_TRUE(v == 0.0f || (v >= 1.0f && v <= kMaskCount && v == static_cast<int>(v))) << v;
    zeros += v == 0.0f;
  }
  // A square turned by 45 degrees covers the octagon of 2 (sqrt 2 - 1) of its area, so about
  // 17 percent (2554 of the pixels) samples outside.
  EXPECT_GT(zeros, 2450);
  EXPECT_LT(zeros, 2650);
}

// The sampling geometry against a double-precision reference, at angles where it is no quarter
// turn. Pixels whose reference position lies within 1e-3 of a rounding boundary are skipped, since
// single precision may round them either way.
TEST(DerotateMaskTest, MatchesDoublePrecisionGeometry) {
  const Grid source = NumberedGrid();
  for (int32_t angle : {45, 30, 1, 200, -135}) {
    SCOPED_TRACE(testing::Message() << "angle " << angle);
    Grid out(kMaskCount, -5.0f);
    DerotateMask(source.data(), out.data(), angle);
    const double theta = (360 - angle) * 3.141592653589793 / 180.0;
    int compared = 0;
    for (int i = 0; i < kSide; ++i) {
      for (int j = 0; j < kSide; ++j) {
        const double di = i - 60.5;
        const double dj = j - 60.5;
        const double x = sin(theta) * di + cos(theta) * dj + 60.5;
        const double y = cos(theta) * di - sin(theta) * dj + 60.5;
        const auto nearBoundary = [](double v) { return fabs(v - floor(v) - 0.5) < 1e-3; };
        if (nearBoundary(x) || nearBoundary(y)) continue;
        const long sx = lround(x);
        const long sy = lround(y);
        const bool inside = sx >= 0 && sx < kSide && sy >= 0 && sy < kSide;
        ASSERT_EQ(At(out, i, j), inside ? At(source, sy, sx) : 0.0f) << i << ", " << j;
        ++compared;
      }
    }
    EXPECT_GT(compared, static_cast<int>(kMaskCount) * 98 / 100);
  }
}

// At 225 degrees cosf and sinf come out equal in size, so on the diagonal the source column is
// exactly 60.5 in single precision, which rounds away from zero to 61 (not to the even 60).
TEST(DerotateMaskTest, HalfwayPositionsRoundAwayFromZero) {
  const Grid source = NumberedGrid();
  Grid out(kMaskCount, -5.0f);
  DerotateMask(source.data(), out.data(), 225);
  const int cases[][2] = {{30, 104}, {60, 61}, {61, 60}, {90, 19}};  // diagonal pixel, source row
  for (const auto& c : cases) {
    EXPECT_EQ(At(out, c[0], c[0]), At(source, c[1], 61)) << "diagonal pixel " << c[0];
  }
}

TEST(DerotateMaskTest, AnyInt32AngleIsDefined) {
  const Grid source = NumberedGrid();
  // 360 - angle does not fit 32 bits here; both differences round to the same float.
  Grid low(kMaskCount, -5.0f);
  Grid nearLow(kMaskCount, -6.0f);
  DerotateMask(source.data(), low.data(), INT32_MIN);
  DerotateMask(source.data(), nearLow.data(), INT32_MIN + 100);
  EXPECT_EQ(low, nearLow);
  Grid high(kMaskCount, -5.0f);
  DerotateMask(source.data(), high.data(), INT32_MAX);
  for (const Grid* grid : {&low, &high}) {
    for (float v : *grid) ASSERT_TRUE(v == 0.0f || v >= 1.0f) << v;
  }
}

TEST(U8MaskToFloatTest, EveryByteValue) {
  std::vector<uint8_t> mask(256);
  for (int v = 0; v < 256; ++v) mask[v] = static_cast<uint8_t>(v);
  Grid out(257, -1.0f);
  U8MaskToFloat(mask.data(), out.data(), mask.size());
  for (int v = 0; v < 256; ++v) EXPECT_EQ(out[v], static_cast<float>(v)) << v;
  EXPECT_EQ(out[256], -1.0f);
}

}  // namespace
}  // namespace vmx
