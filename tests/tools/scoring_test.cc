#include "tools/scoring/metrics.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <string>
#include <vector>

#include "tests/common/random.h"
#include "tools/photos/image_io.h"

namespace vmx {
namespace scoring {
namespace {

// A mask in a buffer whose rows are three bytes longer than the mask, the extra bytes person
// (255), so that a metric reading past a row's end counts pixels that are not there.
struct Mask {
  int width, height, pitch;
  std::vector<uint8_t> bytes;
  Mask(int w, int h) : width(w), height(h), pitch(w + 3), bytes(static_cast<size_t>(pitch) * h) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < pitch; ++x) bytes[static_cast<size_t>(y) * pitch + x] = x < w ? 0 : 255;
    }
  }
  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
  void Set(int x, int y, uint8_t v = 255) { bytes[static_cast<size_t>(y) * pitch + x] = v; }
  Mask& Rect(int x0, int y0, int w, int h) {
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) Set(x, y, 1 + (x + y) % 255);  // any non-zero is person
    }
    return *this;
  }
};

FrameScore Score(const Mask& mask, const Mask& truth) {
  return ScoreFrame(mask.data(), mask.pitch, truth.data(), truth.pitch, mask.width, mask.height);
}

double FAt(const Mask& mask, const Mask& truth, int radius) {
  return BoundaryF(FindBoundary(mask.data(), mask.width, mask.height, mask.pitch),
                   FindBoundary(truth.data(), truth.width, truth.height, truth.pitch), radius);
}

TEST(BoundaryTest, SitsHalfAPixelTowardsTheOriginAndSkipsTheFarEdges) {
  // A 2 x 2 square at (1, 1) in 4 x 4: the pixels left of and above it are on the boundary, and
  // so are its own right column and bottom row.
  Mask square(4, 4);
  square.Rect(1, 1, 2, 2);
  const Boundary b = FindBoundary(square.data(), 4, 4, square.pitch);
  const std::vector<std::vector<int>> expected = {{0, 1, 2}, {0, 2}, {0, 1, 2}, {}};
  for (int y = 0; y < 4; ++y) {
    std::vector<int> row(b.x.begin() + b.rowStart[y], b.x.begin() + b.rowStart[y + 1]);
    EXPECT_EQ(row, expected[y]) << "row " << y;
  }
  // A mask that is person everywhere has no boundary: the image's own edge is none.
  Mask full(5, 3);
  full.Rect(0, 0, 5, 3);
  EXPECT_EQ(FindBoundary(full.data(), 5, 3, full.pitch).count(), 0u);
  // The last row compares to the right only, the last column downwards only.
  Mask corner(3, 3);
  corner.Set(2, 2);
  const Boundary c = FindBoundary(corner.data(), 3, 3, corner.pitch);
  EXPECT_EQ(c.x, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(c.rowStart, (std::vector<int>{0, 0, 2, 3}));
}

// The definitions pixel by pixel, for masks of any width: eight pixels at a time must give the
// same counts, whatever is left over at a row's end.
TEST(ScoringTest, EightPixelsAtATimeAgreeWithOneAtATime) {
  std::mt19937 engine(20270103);
  for (int width : {1, 7, 8, 9, 15, 16, 17, 33}) {
    for (int height : {1, 2, 5}) {
      Mask a(width, height), b(width, height), c(width, height), d(width, height);
      for (Mask* m : {&a, &b, &c, &d}) {
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            if (vmxtest::UniformInt(engine, 0, 2) == 0)
              m->Set(x, y, vmxtest::UniformInt(engine, 1, 255));
          }
        }
      }
      auto at = [](const Mask& m, int x, int y) { return m.bytes[y * m.pitch + x] != 0; };
      int64_t both = 0, either = 0, squares = 0;
      std::vector<int> edge;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          both += at(a, x, y) && at(b, x, y);
          either += at(a, x, y) || at(b, x, y);
          const int diff = (at(b, x, y) - at(a, x, y)) - (at(d, x, y) - at(c, x, y));
          squares += diff * diff;
          const bool s = at(a, x, y);
          const bool right = x + 1 < width && s != at(a, x + 1, y);
          const bool down = y + 1 < height && s != at(a, x, y + 1);
          const bool corner = x + 1 < width && y + 1 < height && s != at(a, x + 1, y + 1);
          if (x + 1 < width && y + 1 < height ? right || down || corner
              : x + 1 < width                 ? right
                                              : down)
            edge.push_back(y * width + x);
        }
      }
      SCOPED_TRACE(testing::Message() << width << "x" << height);
      EXPECT_DOUBLE_EQ(RegionJ(a.data(), a.pitch, b.data(), b.pitch, width, height),
                       either == 0 ? 1.0 : static_cast<double>(both) / either);
      EXPECT_DOUBLE_EQ(DtSSD(a.data(), a.pitch, b.data(), b.pitch, c.data(), c.pitch, d.data(),
                             d.pitch, width, height),
                       100.0 * sqrt(static_cast<double>(squares) / (width * height)));
      const Boundary found = FindBoundary(a.data(), width, height, a.pitch);
      std::vector<int> got;
      for (int y = 0; y < height; ++y) {
        for (int i = found.rowStart[y]; i < found.rowStart[y + 1]; ++i)
          got.push_back(y * width + found.x[i]);
      }
      EXPECT_EQ(got, edge);
    }
  }
}

TEST(RegionJTest, HandWorkedFixtures) {
  // A 4 x 4 square against itself moved right by 1 (12 shared of 20) and by 2 (8 of 24).
  Mask square(10, 10), by1(10, 10), by2(10, 10);
  square.Rect(2, 2, 4, 4);
  by1.Rect(3, 2, 4, 4);
  by2.Rect(4, 2, 4, 4);
  EXPECT_DOUBLE_EQ(Score(by1, square).j, 12.0 / 20.0);
  EXPECT_DOUBLE_EQ(Score(by2, square).j, 8.0 / 24.0);
  EXPECT_DOUBLE_EQ(Score(square, square).j, 1.0);
}

TEST(BoundaryFTest, ShiftedSquareAtEachTolerance) {
  // Both boundaries are 5 x 5 rings of 16 pixels. Moved by 1, every ring pixel has one of the
  // other ring within 1 pixel. Moved by 2, within 1 pixel: 4 of each top and bottom row, and
  // two ends of the near column, 10 of 16 either way; within 2 pixels all of them.
  Mask square(10, 10), by1(10, 10), by2(10, 10);
  square.Rect(2, 2, 4, 4);
  by1.Rect(3, 2, 4, 4);
  by2.Rect(4, 2, 4, 4);
  EXPECT_DOUBLE_EQ(FAt(by1, square, 1), 1.0);
  EXPECT_DOUBLE_EQ(FAt(by2, square, 1), 0.625);
  EXPECT_DOUBLE_EQ(FAt(by2, square, 2), 1.0);
}

TEST(BoundaryFTest, ThinLineAtEachTolerance) {
  // A line 1 pixel high, against itself 3 rows lower: each boundary is two rows of 11 pixels, the
  // nearest rows 2 apart, the farthest 4.
  Mask line(20, 20), lower(20, 20);
  line.Rect(5, 5, 10, 1);
  lower.Rect(5, 8, 10, 1);
  const struct {
    int radius;
    double f;
  } cases[] = {{1, 0.0}, {2, 0.5}, {3, 1.0}, {4, 1.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(FAt(line, lower, c.radius), c.f) << c.radius;
  // ScoreFrame's F at 1, 2 and 4 pixels, and at the default (1 for 20 x 20).
  const FrameScore s = Score(line, lower);
  EXPECT_EQ(s.radius, 1);
  EXPECT_DOUBLE_EQ(s.f, 0.0);
  EXPECT_DOUBLE_EQ(s.fAt[0], 0.0);
  EXPECT_DOUBLE_EQ(s.fAt[1], 0.5);
  EXPECT_DOUBLE_EQ(s.fAt[2], 1.0);
  EXPECT_DOUBLE_EQ(s.j, 0.0);
}

TEST(BoundaryFTest, MatchesOnlyInsideTheDisk) {
  // Single pixels at (4, 4) and (7, 7) have 2 x 2 boundaries whose nearest corners are 2 right
  // and 2 down of each other: outside the disk of 2 (a square window would take them), inside
  // the disk of 3, where one pixel of each four matches.
  Mask a(12, 12), b(12, 12);
  a.Set(4, 4);
  b.Set(7, 7);
  EXPECT_DOUBLE_EQ(FAt(a, b, 2), 0.0);
  EXPECT_DOUBLE_EQ(FAt(a, b, 3), 0.25);
}

TEST(ScoringTest, EmptyMasksAsTheBenchmarkTreatsThem) {
  Mask empty(9, 7), square(9, 7), full(9, 7);
  square.Rect(2, 2, 3, 3);
  full.Rect(0, 0, 9, 7);
  const struct {
    const char* name;
    const Mask& mask;
    const Mask& truth;
    double j, f;
  } cases[] = {
      {"nothing against nothing", empty, empty, 1.0, 1.0},
      {"nothing against a person", empty, square, 0.0, 0.0},
      {"a person against nothing", square, empty, 0.0, 0.0},
      {"everything against everything", full, full, 1.0, 1.0},
      // Neither has a boundary, so F is 1 although J is 0.
      {"everything against nothing", full, empty, 0.0, 1.0},
  };
  for (const auto& c : cases) {
    const FrameScore s = Score(c.mask, c.truth);
    EXPECT_DOUBLE_EQ(s.j, c.j) << c.name;
    EXPECT_DOUBLE_EQ(s.f, c.f) << c.name;
    for (double f : s.fAt) EXPECT_DOUBLE_EQ(f, c.f) << c.name;
  }
}

TEST(ScoringTest, DefaultRadiusIsTheDiagonalsShareRoundedUp) {
  const struct {
    int width, height, radius;
  } cases[] = {
      {40, 30, 1},      // 0.4
      {122, 122, 2},    // 1.38
      {500, 375, 5},    // exactly 5: not rounded up to 6
      {640, 480, 7},    // 6.4
      {720, 1280, 12},  // 11.75
      {1920, 1080, 18}  // 17.62
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DefaultBoundaryRadius(c.width, c.height), c.radius) << c.width << "x" << c.height;
  }
}

// Real masks from velmorandix-seg (the two photos segmented upright and as if turned by 90
// degrees, frames 0 and 30 of the sample clip's 122 x 122 masks, frames 10 and 40 of its mask clip
// at 1280 x 720 read back with a threshold of 128), scored by the DAVIS evaluation code
// (davis2017/metrics.py: db_eval_iou(truth, mask), db_eval_boundary(truth, mask, bound_th=0.008,
// 1, 2, 4)) with numpy 1.24, OpenCV 4.6 and scikit-image 0.19.
TEST(ScoringTest, RealMasksAgreeWithTheBenchmarksCode) {
  const struct {
    const char* mask;
    const char* truth;
    double j, f, f1, f2, f4;
  } cases[] = {
      {"astronaut-turned", "astronaut-upright", 0.87982843305091607, 0.67083863838374125,
       0.35247518113125875, 0.40872295106241852, 0.62686892041164888},
      {"camera-turned", "camera-upright", 0.70494148799863332, 0.56156202296299329,
       0.40946782159456452, 0.43983454022250418, 0.53008450535996887},
      {"clip-0030", "clip-0000", 0.5682124561876517, 0.13914507136094259, 0.093967064699914143,
       0.13914507136094259, 0.23507782039496625},
      {"clip-full-0040", "clip-full-0010", 0.57310994159759188, 0.076654564530344027,
       0.016632016632016633, 0.019585953583752973, 0.025526170460821011},
  };
  const std::string dir = std::string(VMX_SOURCE_DIR) + "/tests/tools/data/scoring/";
  for (const auto& c : cases) {
    tool::Image mask, truth;
    std::string error;
    ASSERT_TRUE(tool::ReadPhoto(dir + c.mask + ".png", &mask, &error)) << error;
    ASSERT_TRUE(tool::ReadPhoto(dir + c.truth + ".png", &truth, &error)) << error;
    ASSERT_EQ(mask.width, truth.width);
    ASSERT_EQ(mask.height, truth.height);
    // The grey masks come back as RGB: the first byte of each pixel is the mask.
    std::vector<uint8_t> m(static_cast<size_t>(mask.width) * mask.height),
        t(static_cast<size_t>(mask.width) * mask.height);
    for (size_t i = 0; i < m.size(); ++i) {
      m[i] = mask.pixels[3 * i];
      t[i] = truth.pixels[3 * i];
    }
    const FrameScore r =
        ScoreFrame(m.data(), mask.width, t.data(), mask.width, mask.width, mask.height);
    EXPECT_NEAR(r.j, c.j, 1e-9) << c.mask;
    EXPECT_NEAR(r.f, c.f, 1e-9) << c.mask;
    EXPECT_NEAR(r.fAt[0], c.f1, 1e-9) << c.mask;
    EXPECT_NEAR(r.fAt[1], c.f2, 1e-9) << c.mask;
    EXPECT_NEAR(r.fAt[2], c.f4, 1e-9) << c.mask;
  }
}

// Mean, recall and decay of ((7 k) mod 11) / 10 for k from 0, by the DAVIS code's
// davis2017/utils.py db_statistics; 9 frames include a 0.5, which is not above 0.5.
TEST(ClipStatisticsTest, AgreeWithTheBenchmarksCode) {
  const struct {
    size_t frames;
    double mean, recall, decay;
  } cases[] = {
      {1, 0, 0, 0},
      {2, 0.34999999999999998, 0.5, -0.69999999999999996},
      {3, 0.33333333333333331, 0.33333333333333331, 0.049999999999999989},
      {5, 0.52000000000000002, 0.59999999999999998, -0.45000000000000007},
      {6, 0.46666666666666673, 0.5, -0.050000000000000044},
      {7, 0.52857142857142858, 0.5714285714285714, -0.21666666666666673},
      {9, 0.47777777777777775, 0.44444444444444442, -0.16666666666666669},
      {13, 0.47692307692307695, 0.46153846153846156, 0.024999999999999967},
  };
  for (const auto& c : cases) {
    std::vector<double> values;
    for (size_t k = 0; k < c.frames; ++k) values.push_back(static_cast<double>(k * 7 % 11) / 10);
    const ClipStatistics s = SummarizeFrames(values);
    EXPECT_NEAR(s.mean, c.mean, 1e-12) << c.frames << " frames";
    EXPECT_NEAR(s.recall, c.recall, 1e-12) << c.frames << " frames";
    EXPECT_NEAR(s.decay, c.decay, 1e-12) << c.frames << " frames";
  }
  const ClipStatistics none = SummarizeFrames({});
  EXPECT_TRUE(isnan(none.mean) && isnan(none.recall) && isnan(none.decay));
  EXPECT_DOUBLE_EQ(JAndF(0.75, 0.25), 0.5);
}

TEST(StabilityTest, ChangesAndFlipsPerSecond) {
  // Four frames half a second apart: one pixel blinks every frame, another turns on once.
  Mask frames[4] = {Mask(5, 4), Mask(5, 4), Mask(5, 4), Mask(5, 4)};
  frames[1].Set(2, 1);
  frames[3].Set(2, 1);
  for (int i = 2; i < 4; ++i) frames[i].Set(4, 3, 7);
  const double times[4] = {10.0, 10.5, 11.0, 11.5};
  std::vector<uint32_t> flips(6 * 4, 0);  // a row of 6 counters for 5 pixels
  const size_t changed[3] = {1, 2, 1};
  for (int i = 1; i < 4; ++i) {
    const Mask& a = frames[i - 1];
    const Mask& b = frames[i];
    EXPECT_EQ(CountChanged(a.data(), a.pitch, b.data(), b.pitch, 5, 4), changed[i - 1]);
    EXPECT_DOUBLE_EQ(ChangedShare(a.data(), a.pitch, b.data(), b.pitch, 5, 4),
                     changed[i - 1] / 20.0);
    AddFlips(a.data(), a.pitch, b.data(), b.pitch, 5, 4, flips.data(), 6);
  }
  std::vector<uint32_t> expected(6 * 4, 0);
  expected[1 * 6 + 2] = 3;
  expected[3 * 6 + 4] = 1;
  EXPECT_EQ(flips, expected);
  const double span = ChangeSpanSeconds(times, 4);
  EXPECT_DOUBLE_EQ(span, 1.5);
  EXPECT_DOUBLE_EQ(PerSecond(flips[1 * 6 + 2], span), 2.0);
  EXPECT_DOUBLE_EQ(ChangeSpanSeconds(times, 1), 0.0);
  EXPECT_DOUBLE_EQ(PerSecond(3, 0.0), 0.0);
}

TEST(StabilityTest, DtSSDCountsOnlyTheChangesTheTruthDoesNotHave) {
  // 10 x 10 masks; person is 1 and background 0, so a pixel contributes 0, 1 or 4.
  Mask still(10, 10), moved(10, 10), other(10, 10);
  still.Rect(2, 2, 3, 3);
  moved.Rect(3, 2, 3, 3);  // 3 pixels gained, 3 lost
  other.Rect(2, 2, 3, 3).Set(9, 9);
  auto dt = [](const Mask& mb, const Mask& m, const Mask& tb, const Mask& t) {
    return DtSSD(mb.data(), mb.pitch, m.data(), m.pitch, tb.data(), tb.pitch, t.data(), t.pitch, 10,
                 10);
  };
  EXPECT_DOUBLE_EQ(dt(still, moved, still, moved), 0.0);  // moves as the truth moves
  EXPECT_DOUBLE_EQ(dt(still, still, still, still), 0.0);
  EXPECT_DOUBLE_EQ(dt(still, moved, still, still), 100.0 * sqrt(6.0 / 100.0));
  EXPECT_DOUBLE_EQ(dt(still, still, still, moved), 100.0 * sqrt(6.0 / 100.0));
  // The mask loses the pixels the truth gains and gains those it loses: 6 pixels of 4.
  EXPECT_DOUBLE_EQ(dt(moved, still, still, moved), 100.0 * sqrt(24.0 / 100.0));
  EXPECT_DOUBLE_EQ(dt(still, other, still, still), 10.0);
}

TEST(ScaleMaskNearestTest, TakesThePixelUnderEachCentre) {
  const uint8_t src[2 * 3] = {1, 2, 3, 4, 5, 6};  // 3 x 2
  // Up to 6 x 4: each source pixel becomes a 2 x 2 block.
  uint8_t up[4 * 7];
  for (uint8_t& v : up) v = 99;
  ScaleMaskNearest(src, 3, 2, 3, up, 6, 4, 7);
  const uint8_t expectedUp[4][6] = {
      {1, 1, 2, 2, 3, 3}, {1, 1, 2, 2, 3, 3}, {4, 4, 5, 5, 6, 6}, {4, 4, 5, 5, 6, 6}};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) EXPECT_EQ(up[y * 7 + x], expectedUp[y][x]) << x << "," << y;
    EXPECT_EQ(up[y * 7 + 6], 99) << "padding of row " << y;
  }
  // Down to 2 x 1: the centres 0.75 and 2.25 of 3 columns, 1 of 2 rows.
  uint8_t down[2];
  ScaleMaskNearest(src, 3, 2, 3, down, 2, 1, 2);
  EXPECT_EQ(down[0], 4);
  EXPECT_EQ(down[1], 6);
}

}  // namespace
}  // namespace scoring
}  // namespace vmx
