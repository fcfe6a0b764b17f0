#include "tools/common/cli.h"

#include <gtest/gtest.h>

#include "support/log.h"
#include "tests/common/log_capture.h"

namespace vmx {
namespace tool {
namespace {

struct ParseCase {
  const char* name;
  std::vector<const char*> args;
  const char* error;  // part of the message; null: accepted
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseOptionsTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseOptionsTest, AcceptsOrExplains) {
  std::vector<const char*> argv = {"velmorandix-seg"};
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
    Args, ParseOptionsTest,
    testing::Values(
        ParseCase{"photo", {"--model", "m", "a.png"}, nullptr},
        ParseCase{"raw_padded",
                  {"--model=m", "--size", "1920x1080", "--stride", "2048", "--scanline", "1088",
                   "f.nv12"},
                  nullptr},
        ParseCase{"synthetic",
                  {"--model", "m", "--synthetic", "64x48", "--frames", "3", "--angle", "270"},
                  nullptr},
        ParseCase{"dumps", {"dumps", "--nn-version", "2", "/d"}, nullptr},
        ParseCase{"no_model", {"a.png"}, "no model"},
        ParseCase{"threads", {"--model", "m", "--threads", "2", "a.png"}, nullptr},
        ParseCase{"threads_zero", {"--model", "m", "--threads", "0", "a.png"}, "1 to 256"},
        ParseCase{"no_input", {"--model", "m"}, "no input"},
        ParseCase{"missing_value", {"a.png", "--model"}, "needs a value"},
        ParseCase{
            "unknown", {"--model", "m", "--colour", "x", "a.png"}, "unknown option '--colour'"},
        ParseCase{"unknown_short", {"--model", "m", "-q", "a.png"}, "unknown option '-q'"},
        ParseCase{"angle_45", {"--model", "m", "--angle", "45", "a.png"}, "0, 90, 180 or 270"},
        ParseCase{"angle_360", {"--model", "m", "--angle", "360", "a.png"}, "0, 90, 180 or 270"},
        ParseCase{"nn_version_3", {"--model", "m", "--nn-version", "3", "a.png"}, "1 or 2"},
        ParseCase{
            "size_text", {"--model", "m", "--size", "big", "f"}, "bad value 'big' for --size"},
        ParseCase{"size_trailing", {"--model", "m", "--size", "64x48x2", "f"}, "--size"},
        ParseCase{"size_one", {"--model", "m", "--size", "1x48", "f"}, "--size"},
        ParseCase{"stride_short",
                  {"--model", "m", "--size", "64x48", "--stride", "60", "f"},
                  "at least the width"},
        ParseCase{"scanline_short",
                  {"--model", "m", "--size", "64x48", "--scanline", "40", "f"},
                  "at least the height"},
        ParseCase{
            "stride_without_size", {"--model", "m", "--stride", "64", "a.png"}, "need --size"},
        ParseCase{
            "frames_for_photo", {"--model", "m", "--frames", "2", "a.png"}, "--synthetic only"},
        ParseCase{"synthetic_and_file",
                  {"--model", "m", "--synthetic", "64x48", "a.png"},
                  "no input files"},
        ParseCase{"size_and_synthetic",
                  {"--model", "m", "--size", "64x48", "--synthetic", "64x48", "f"},
                  "exclude"},
        ParseCase{"stride_signed",
                  {"--model", "m", "--size", "64x48", "--stride", "+80", "f"},
                  "bad value '+80' for --stride"},
        ParseCase{"angle_spaced", {"--model", "m", "--angle", " 90", "a.png"}, "--angle"},
        ParseCase{"size_negative", {"--model", "m", "--size", "-64x48", "f"}, "--size"},
        ParseCase{"max_pixels", {"--model", "m", "--max-pixels", "268435456", "a.png"}, nullptr},
        ParseCase{"max_pixels_zero",
                  {"--model", "m", "--max-pixels", "0", "a.png"},
                  "expected a count from 1 to 268435456"},
        ParseCase{"max_pixels_over",
                  {"--model", "m", "--max-pixels", "268435457", "a.png"},
                  "--max-pixels"},
        ParseCase{"too_many_pixels",
                  {"--model", "m", "--size", "65536x65536", "f"},
                  "more than this tool"},
        ParseCase{"nv12_without_size", {"--model", "m", "--nv12", "f"}, "needs --size"},
        ParseCase{"dumps_no_dir", {"dumps"}, "one directory"},
        ParseCase{"dumps_model", {"dumps", "--model", "m", "/d"}, "does not apply"}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// The options that only a clip takes.
INSTANTIATE_TEST_SUITE_P(
    ClipArgs, ParseOptionsTest,
    testing::Values(
        ParseCase{
            "clip",
            {"--model", "m", "--start", "1.5", "--every", "3", "--frames", "10", "--flicker", "0.5",
             "--stride", "2048", "--scanline", "1088", "--no-video", "--no-report", "c.mp4"},
            nullptr},
        ParseCase{"start_negative",
                  {"--model", "m", "--start", "-1", "c.mp4"},
                  "--start: expected seconds"},
        ParseCase{"start_text", {"--model", "m", "--start", "soon", "c.mp4"}, "--start"},
        ParseCase{
            "every_zero", {"--model", "m", "--every", "0", "c.mp4"}, "--every: expected a count"},
        ParseCase{"flicker_above_one",
                  {"--model", "m", "--flicker", "1.5", "c.mp4"},
                  "an IoU from 0 to 1"},
        ParseCase{
            "flicker_nan", {"--model", "m", "--flicker", "nan", "c.mp4"}, "an IoU from 0 to 1"},
        ParseCase{"every_for_photo",
                  {"--model", "m", "--every", "2", "a.png"},
                  "--every applies to a clip only"},
        ParseCase{"no_video_for_raw",
                  {"--model", "m", "--size", "64x48", "--no-video", "f.nv12"},
                  "--no-video applies to a clip only"},
        ParseCase{"start_for_synthetic",
                  {"--model", "m", "--synthetic", "64x48", "--start", "1"},
                  "--start applies to a clip only"}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(ParseOptionsTest, FillsTheGeometryAndDefaults) {
  const char* argv[] = {
      "velmorandix-seg", "--model", "m",     "--size", "640x480", "--scanline", "496",
      "--nn-version",    "2",       "--out", "o",      "--json",  "x.yuv",      "y.yuv"};
  Options o;
  std::string error;
  ASSERT_TRUE(ParseOptions(14, argv, &o, &error)) << error;
  EXPECT_TRUE(o.raw);
  EXPECT_EQ(o.width, 640u);
  EXPECT_EQ(o.height, 480u);
  EXPECT_EQ(o.stride, 640u);
  EXPECT_EQ(o.scanline, 496u);
  EXPECT_EQ(o.nnVersion, 2);
  EXPECT_EQ(o.maxPixels, kDefaultMaxPixels);
  EXPECT_EQ(o.out, "o");
  EXPECT_TRUE(o.json);
  EXPECT_EQ(o.inputs, (std::vector<std::string>{"x.yuv", "y.yuv"}));

  const char* dumps[] = {"velmorandix-seg", "dumps", "/data/d"};
  Options d;
  ASSERT_TRUE(ParseOptions(3, dumps, &d, &error)) << error;
  EXPECT_EQ(d.command, Options::Command::kDumps);
  EXPECT_EQ(d.out, "/data/d");

  const char* help[] = {"velmorandix-seg", "--bogus-but-later", "-h"};
  Options h;
  EXPECT_FALSE(ParseOptions(3, help, &h, &error));
  const char* help2[] = {"velmorandix-seg", "--help"};
  ASSERT_TRUE(ParseOptions(2, help2, &h, &error));
  EXPECT_EQ(h.command, Options::Command::kHelp);
}

struct NumberCase {
  const char* text;
  uint64_t low, high;
  bool ok;
};

TEST(ParseWholeNumberTest, TakesDigitsInRangeOnly) {
  for (const NumberCase& c :
       {NumberCase{"0", 0, 5, true}, NumberCase{"0007", 1, 9, true},
        NumberCase{"18446744073709551615", 0, UINT64_MAX, true},
        NumberCase{"18446744073709551616", 0, UINT64_MAX, false},
        NumberCase{"4294967936", 0, UINT32_MAX, false}, NumberCase{"10", 1, 9, false},
        NumberCase{"7", 8, 9, false}, NumberCase{"", 0, 9, false}, NumberCase{"-1", 0, 9, false},
        NumberCase{"+1", 0, 9, false}, NumberCase{" 1", 0, 9, false}, NumberCase{"1 ", 0, 9, false},
        NumberCase{"0x1", 0, 99, false}, NumberCase{"1e3", 0, 9999, false}}) {
    uint64_t value = 12345;
    EXPECT_EQ(ParseWholeNumber(c.text, c.low, c.high, &value), c.ok) << "'" << c.text << "'";
    if (!c.ok) {
      EXPECT_EQ(value, 12345u) << "'" << c.text << "'";
    }
  }
  uint64_t value = 0;
  ASSERT_TRUE(ParseWholeNumber("4294967936", 0, UINT64_MAX, &value));
  EXPECT_EQ(value, 4294967936u);
}

// The figures come from the library's own TIMECOST lines, so read lines it really writes.
TEST(TimecostTest, ReadsTheLibraryLine) {
  LogCapture capture;
  timeval start = {100, 0}, end = {101, 234567};
  LogTimeCost("SegProcess", 42, "NN_RUN", start, end);
  LogTimeCost("SegProcess", 43, "SegProcess", start, start);
  const std::vector<std::string> texts = capture.Texts();
  ASSERT_EQ(texts.size(), 2u);
  std::string label;
  double ms = 0.0;
  ASSERT_TRUE(ParseTimecost(texts[0].c_str(), &label, &ms)) << texts[0];
  EXPECT_EQ(label, "NN_RUN");
  EXPECT_DOUBLE_EQ(ms, 1234.567017);
  ASSERT_TRUE(ParseTimecost(texts[1].c_str(), &label, &ms)) << texts[1];
  EXPECT_EQ(label, "SegProcess");
  EXPECT_EQ(ms, 0.0);
  for (const char* other : {"[D] SegProcess : 1 Start Process...", "[TIMECOST]===x",
                            "[TIMECOST]====== cost: 1 ms", "[TIMECOST]===a=== cost: ms"}) {
    EXPECT_FALSE(ParseTimecost(other, &label, &ms)) << other;
  }
}

TEST(JsonStringTest, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(JsonString("a\"b\\c\nd"), "\"a\\\"b\\\\c\\u000ad\"");
  EXPECT_EQ(JsonString("/data/x.png"), "\"/data/x.png\"");
}

TEST(JsonStringTest, KeepsUtf8AndReplacesOtherBytes) {
  const struct {
    std::string text, json;
  } cases[] = {
      {"caf\xc3\xa9.png", "\"caf\xc3\xa9.png\""},  // two-byte sequence kept
      {"\xe2\x82\xac\xf0\x9f\x98\x80",
       "\"\xe2\x82\xac\xf0\x9f\x98\x80\""},  // three and four bytes kept
      {"a\xff"
       "b",
       "\"a\\ufffdb\""},                                         // never valid
      {"\xc3", "\"\\ufffd\""},                                   // cut short at the end
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                        // overlong '/'
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // a surrogate
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

TEST(ParseOptionsDefaultsTest, TheFetchedModelStandsInForAMissingModelOption) {
  const char* argv[] = {"velmorandix-seg", "a.png"};
  Options o;
  o.defaultModel = "/models/fetched.tflite";
  std::string error;
  ASSERT_TRUE(ParseOptions(2, argv, &o, &error)) << error;
  EXPECT_EQ(o.model, "/models/fetched.tflite");
  const char* given[] = {"velmorandix-seg", "--model", "mine.tflite", "a.png"};
  Options g;
  g.defaultModel = "/models/fetched.tflite";
  ASSERT_TRUE(ParseOptions(4, given, &g, &error)) << error;
  EXPECT_EQ(g.model, "mine.tflite");
  EXPECT_EQ(g.arguments, (std::vector<std::string>{"--model", "mine.tflite", "a.png"}));
}

}  // namespace
}  // namespace tool
}  // namespace vmx
