// The clip options of velmorandix-seg and the statistics of its per-frame record.
#include <gtest/gtest.h>

#include <algorithm>

#include "tools/clips/clip_stats.h"
#include "tools/common/cli.h"

namespace vmx {
namespace tool {
namespace {

TEST(ClipOptionsTest, ClipDefaultsLeaveTheGeometryToTheClip) {
  const char* argv[] = {"velmorandix-seg", "--model", "m", "c.mkv"};
  Options o;
  std::string error;
  ASSERT_TRUE(ParseOptions(4, argv, &o, &error)) << error;
  EXPECT_EQ(o.stride, 0u);
  EXPECT_EQ(o.scanline, 0u);
  EXPECT_FALSE(o.framesGiven);
  EXPECT_FALSE(o.angleGiven);
  EXPECT_EQ(o.every, 1);
  EXPECT_DOUBLE_EQ(o.flicker, 0.8);
}

TEST(ClipStatsTest, IouOfMasks) {
  const float a[6] = {255, 255, 0, 0, 255, 0};
  const float b[6] = {255, 0, 0, 255, 255, 0};
  const float none[6] = {0, 0, 0, 0, 0, 0};
  double iou = -1.0;
  ASSERT_TRUE(MaskIoU(a, b, 6, &iou));
  EXPECT_DOUBLE_EQ(iou, 2.0 / 4.0);
  ASSERT_TRUE(MaskIoU(a, a, 6, &iou));
  EXPECT_DOUBLE_EQ(iou, 1.0);
  ASSERT_TRUE(MaskIoU(none, a, 6, &iou));
  EXPECT_DOUBLE_EQ(iou, 0.0) << "the person appears";
  iou = -1.0;
  EXPECT_FALSE(MaskIoU(none, none, 6, &iou)) << "two empty masks are no person, not stability";
  EXPECT_DOUBLE_EQ(iou, -1.0);
}

TEST(ClipStatsTest, HistogramOverlapTellsAShotCutFromAPan) {
  // A ramp, the same ramp moved a few columns, and a dark picture.
  std::vector<uint8_t> ramp(64 * 32), moved(64 * 32), dark(64 * 32, 20);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      ramp[y * 64 + x] = static_cast<uint8_t>(x * 4);
      moved[y * 64 + x] = static_cast<uint8_t>(std::min(255, (x + 3) * 4));
    }
  }
  const std::vector<double> a = LumaHistogram(ramp.data(), 64, 32, 64);
  double sum = 0.0;
  for (double bin : a) sum += bin;
  EXPECT_NEAR(sum, 1.0, 1e-9);
  EXPECT_DOUBLE_EQ(HistogramOverlap(a, a), 1.0);
  EXPECT_GT(HistogramOverlap(a, LumaHistogram(moved.data(), 64, 32, 64)), kShotCutOverlap);
  EXPECT_LT(HistogramOverlap(a, LumaHistogram(dark.data(), 64, 32, 64)), kShotCutOverlap);
}

TEST(ClipStatsTest, NearestRankPercentileAndMedian) {
  const std::vector<double> ten = {10, 1, 9, 2, 8, 3, 7, 4, 6, 5};
  EXPECT_DOUBLE_EQ(Percentile(ten, 90), 9);
  EXPECT_DOUBLE_EQ(Percentile(ten, 91), 10);
  EXPECT_DOUBLE_EQ(Percentile(ten, 50), 5);
  EXPECT_DOUBLE_EQ(Percentile({4}, 90), 4);
  EXPECT_DOUBLE_EQ(Percentile({}, 90), 0);
  EXPECT_DOUBLE_EQ(Median(ten), 5.5);
  EXPECT_DOUBLE_EQ(Median({3, 1, 2}), 2);
}

TEST(ClipStatsTest, CsvLinesLeaveMissingValuesEmptyAndQuoteErrors) {
  EXPECT_EQ(CsvHeader(),
            "frame,index,timestamp_s,ok,person_share,preprocess_ms,NN_RUN_ms,PostProcess_ms,"
            "SegProcess_ms,iou_prev,cut,error");
  FrameRecord first;
  first.frame = 0;
  first.index = 3;
  first.seconds = 0.1;
  first.ok = true;
  first.personShare = 0.25;
  first.timings = {{"NN_RUN", 4.5}, {"SegProcess", 6.25}};
  EXPECT_EQ(CsvLine(first), "0,3,0.100000,1,0.250000,,4.500,,6.250,,0,");
  FrameRecord failed;
  failed.frame = 1;
  failed.index = 4;
  failed.error = "SegProcess said \"no\"";
  EXPECT_EQ(CsvLine(failed), "1,4,0.000000,0,,,,,,,0,\"SegProcess said \"\"no\"\"\"");
  first.hasIoU = true;
  first.iou = 0.5;
  first.cut = true;
  EXPECT_EQ(CsvLine(first).substr(CsvLine(first).size() - 12), ",0.500000,1,");
}

}  // namespace
}  // namespace tool
}  // namespace vmx
