// The clip options of velmorandix-seg and the statistics of its per-frame record.
#include <gtest/gtest.h>

#include "tools/cli.h"
#include "tools/clip_stats.h"

namespace vmx {
namespace tool {
namespace {

struct ClipArgs {
  const char* name;
  std::vector<const char*> args;
  const char* error;  // part of the message; null: accepted
};

void PrintTo(const ClipArgs& c, std::ostream* os) { *os << c.name; }

class ClipOptionsTest : public testing::TestWithParam<ClipArgs> {};

TEST_P(ClipOptionsTest, AcceptsOrExplains) {
  std::vector<const char*> argv = {"velmorandix-seg", "--model", "m"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  Options options;
  std::string error;
  const bool ok = ParseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error);
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(ok) << error;
  } else {
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Args, ClipOptionsTest,
    testing::Values(
        ClipArgs{"clip",
                 {"--start", "1.5", "--every", "3", "--frames", "10", "--flicker", "0.5",
                  "--stride", "2048", "--scanline", "1088", "--no-video", "--no-report", "c.mp4"},
                 nullptr},
        ClipArgs{"start_negative", {"--start", "-1", "c.mp4"}, "--start: expected seconds"},
        ClipArgs{"start_text", {"--start", "soon", "c.mp4"}, "--start"},
        ClipArgs{"every_zero", {"--every", "0", "c.mp4"}, "--every: expected a count"},
        ClipArgs{"flicker_above_one", {"--flicker", "1.5", "c.mp4"}, "an IoU from 0 to 1"},
        ClipArgs{"flicker_nan", {"--flicker", "nan", "c.mp4"}, "an IoU from 0 to 1"},
        ClipArgs{"every_for_photo", {"--every", "2", "a.png"}, "--every applies to a clip only"},
        ClipArgs{"no_video_for_raw",
                 {"--size", "64x48", "--no-video", "f.nv12"},
                 "--no-video applies to a clip only"},
        ClipArgs{"start_for_synthetic",
                 {"--synthetic", "64x48", "--start", "1"},
                 "--start applies to a clip only"}),
    [](const testing::TestParamInfo<ClipArgs>& info) { return std::string(info.param.name); });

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
  EXPECT_DOUBLE_EQ(MaskIoU(a, b, 6), 2.0 / 4.0);
  EXPECT_DOUBLE_EQ(MaskIoU(a, a, 6), 1.0);
  EXPECT_DOUBLE_EQ(MaskIoU(a, none, 6), 0.0);
  EXPECT_DOUBLE_EQ(MaskIoU(none, none, 6), 1.0) << "two empty masks do not flicker";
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
            "SegProcess_ms,iou_prev,error");
  FrameRecord first;
  first.frame = 0;
  first.index = 3;
  first.seconds = 0.1;
  first.ok = true;
  first.personShare = 0.25;
  first.timings = {{"NN_RUN", 4.5}, {"SegProcess", 6.25}};
  EXPECT_EQ(CsvLine(first), "0,3,0.100000,1,0.250000,,4.500,,6.250,,");
  FrameRecord failed;
  failed.frame = 1;
  failed.index = 4;
  failed.error = "SegProcess said \"no\"";
  EXPECT_EQ(CsvLine(failed), "1,4,0.000000,0,,,,,,,\"SegProcess said \"\"no\"\"\"");
  first.hasIoU = true;
  first.iou = 0.5;
  EXPECT_EQ(CsvLine(first).substr(CsvLine(first).size() - 10), ",0.500000,");
}

}  // namespace
}  // namespace tool
}  // namespace vmx
