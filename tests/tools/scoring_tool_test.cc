// Runs the built velmorandix-seg with --truth on photos and clips: what is scored against what,
// where the scores go, and what a missing or wrong truth does.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/tools/clip_fixtures.h"
#include "tests/tools/tool_runner.h"
#include "tests/tools/tool_test_util.h"
#include "tools/photos/image_io.h"

namespace vmx {
namespace tool {
namespace {

using nlohmann::json;

std::string SourceFile(const std::string& relative) {
  const std::string path = std::string(VMX_SOURCE_DIR) + "/" + relative;
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? path : std::string();
}

Image ReadPng(const std::string& path) {
  Image image;
  std::string error;
  EXPECT_TRUE(ReadPhoto(path, &image, &error)) << error;
  return image;
}

void WriteGrey(const std::string& path, const Image& rgb, int width, int height, int step) {
  // Every |step|-th pixel from the centre of its block: the tool's own nearest-neighbour
  // sampling, so that the truth is the mask at that size exactly.
  Image grey;
  grey.width = width;
  grey.height = height;
  grey.channels = 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t at =
          (static_cast<size_t>(y * step + step / 2) * rgb.width + x * step + step / 2);
      grey.pixels.push_back(rgb.pixels[3 * at]);
    }
  }
  std::string error;
  ASSERT_TRUE(WritePng(path, grey, &error)) << error;
}

std::vector<json> JsonLines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(json::parse(line));
  return lines;
}

std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream text(ReadText(path));
  std::string line;
  while (std::getline(text, line)) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream cells(line);
    while (std::getline(cells, field, ',')) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.push_back("");
    rows.push_back(fields);
  }
  return rows;
}

class ScoringToolTest : public testing::Test {
 protected:
  void SetUp() override {
    model_ = SourceFile("third_party/models/selfie_segmentation.tflite");
    photo_ = SourceFile("third_party/photos/astronaut.png");
    other_ = SourceFile("third_party/photos/camera.png");
    if (model_.empty() || photo_.empty() || other_.empty())
      GTEST_SKIP() << "no model or photos: run scripts/fetch_models.sh and fetch_photos.sh";
  }
  std::string model_, photo_, other_;
  TempDir dir_;
};

// Each photo's truth is its own mask at input size, one of them at half the size: both score 1,
// which they do only when the mask scored is NAME-mask-full brought to the truth's size. The
// truth's folder is named with a byte that is not UTF-8: the JSON stays valid.
TEST_F(ScoringToolTest, PhotosAgainstTheirOwnMasksScoreOneAtAnyTruthSize) {
  ASSERT_EQ(RunTool(dir_, {"--model", model_, "--quiet", "--out", "a", photo_, other_}).exitCode,
            0);
  const std::string truth = "truth\xff";
  mkdir(dir_.File(truth).c_str(), 0755);
  const Image astronaut = ReadPng(dir_.File("a/astronaut-mask-full.png"));
  const Image camera = ReadPng(dir_.File("a/camera-mask-full.png"));
  WriteGrey(dir_.File(truth + "/astronaut.png"), astronaut, astronaut.width, astronaut.height, 1);
  WriteGrey(dir_.File(truth + "/camera.png"), camera, camera.width / 2, camera.height / 2, 2);

  const ToolRun run =
      RunTool(dir_, {"--model", model_, "--json", "--truth", truth, "--out", "b", photo_, other_});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(lines[i]["j"], 1.0) << lines[i];
    EXPECT_EQ(lines[i]["f"], 1.0) << lines[i];
    EXPECT_EQ(lines[i]["f_4px"], 1.0) << lines[i];
  }
  EXPECT_EQ(lines[2]["jf_mean"], 1.0) << lines[2];
  EXPECT_EQ(lines[2]["truth"]["scored_frames"], 2) << lines[2];
  // The outputs are the same with a truth as without.
  for (const char* image : {"astronaut-mask-full.png", "camera-mask.png", "camera-overlay.png"}) {
    EXPECT_EQ(ReadBytes(dir_.File(std::string("a/") + image)),
              ReadBytes(dir_.File(std::string("b/") + image)))
        << image;
  }
}

TEST_F(ScoringToolTest, APhotoWithoutItsTruthOrATruthThatIsNoFolderFails) {
  mkdir(dir_.File("truth").c_str(), 0755);
  Image blank;
  blank.width = 64;
  blank.height = 64;
  blank.channels = 1;
  blank.pixels.assign(64 * 64, 0);
  std::string error;
  ASSERT_TRUE(WritePng(dir_.File("truth/astronaut.png"), blank, &error)) << error;
  ToolRun run =
      RunTool(dir_, {"--model", model_, "--truth", "truth", "--out", "o", photo_, other_});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("camera.png: not scored: no truth truth/camera.png"), std::string::npos)
      << run.err;
  // The photo with a truth is scored (an empty truth: J 0) and both photos' images are written.
  EXPECT_NE(run.out.find("| J 0.000, F 0.000"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("truth: 1 photo(s) scored, 1 not"), std::string::npos) << run.out;
  EXPECT_EQ(SniffFile(dir_.File("o/camera-mask-full.png")), FileKind::kPng);

  run = RunTool(dir_, {"--model", model_, "--truth", "truth/astronaut.png", "--out", "o", photo_});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("--truth truth/astronaut.png: not a folder"), std::string::npos)
      << run.err;
  run = RunTool(dir_, {"--model", model_, "--truth", "truth", "--synthetic", "64x64"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("--truth applies to photos and clips"), std::string::npos) << run.err;
}

class ClipScoringTest : public ScoringToolTest {
 protected:
  void SetUp() override {
    ScoringToolTest::SetUp();
    if (IsSkipped()) return;
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg and ffprobe command line: skipped";
#if !VMX_HAVE_FFMPEG
    GTEST_SKIP() << "velmorandix-seg is built without FFmpeg";
#endif
    // The astronaut panned across 8 pictures of 96 x 64, tagged to be shown turned by 90 degrees.
    ASSERT_TRUE(Make(dir_, "-loop 1 -framerate 10 -i " + Quote(photo_) +
                               " -frames:v 8 -vf \"crop=400:300:'40+t*60':'t*40',scale=96:64,"
                               "format=yuv420p\" -color_range pc -c:v libx264 pan.mkv"));
    ASSERT_TRUE(Make(dir_, "-i pan.mkv -c copy -metadata:s:v:0 rotate=90 turned.mp4"));
  }
};

// A clip scored against its own mask clip: nearly 1 on every frame, which it is only when the
// truth is read in the same stored orientation, frame for frame, as the masks are made.
TEST_F(ClipScoringTest, AClipAgainstItsOwnMaskClipScoresNearlyOne) {
  ASSERT_EQ(RunTool(dir_, {"--model", model_, "--no-report", "--out", "a", "turned.mp4"}).exitCode,
            0);
  const ToolRun run = RunTool(dir_, {"--model", model_, "--json", "--no-report", "--truth",
                                     "a/turned-mask.mp4", "--out", "b", "turned.mp4"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 9u) << run.out;
  for (int i = 0; i < 8; ++i) {
    EXPECT_GT(lines[i]["j"].get<double>(), 0.97) << lines[i];
    EXPECT_GT(lines[i]["f"].get<double>(), 0.9) << lines[i];
    EXPECT_EQ(lines[i]["dtssd"].is_null(), i == 0) << lines[i];
  }
  const json& summary = lines[8];
  EXPECT_EQ(summary["truth"]["kind"], "clip");
  EXPECT_EQ(summary["truth"]["scored_frames"], 8);
  EXPECT_EQ(summary["truth"]["size"], json::array({96, 64}));
  EXPECT_EQ(summary["truth"]["boundary_tolerance_px"], 1);
  EXPECT_GT(summary["jf_mean"].get<double>(), 0.95);
  EXPECT_EQ(summary["worst_frames"].size(), 5u);
  EXPECT_EQ(json::parse(ReadText(dir_.File("b/turned-summary.json"))), summary);
  // The CSV gets the scores as columns after the others; a run without a truth has none.
  const auto rows = ReadCsv(dir_.File("b/turned.csv"));
  ASSERT_EQ(rows.size(), 9u);
  const std::vector<std::string> tail(rows[0].end() - 7, rows[0].end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{"error", "j", "f", "f_1px", "f_2px", "f_4px", "dtssd"}));
  EXPECT_EQ(ReadCsv(dir_.File("a/turned.csv"))[0].back(), "error");
}

// A folder of truths drawn on the clip as it is shown (upright, as the ffmpeg command line writes
// its pictures), which lacks some frames' truths and holds one of another shape: the truths are
// turned back to the stored pictures and score nearly 1, the frames without are counted, the
// wrong one is named and fails the run.
TEST_F(ClipScoringTest, MissingAndWrongTruthsAreCountedNamedAndTheRestScored) {
  ASSERT_EQ(RunTool(dir_, {"--model", model_, "--no-report", "--out", "a", "turned.mp4"}).exitCode,
            0);
  mkdir(dir_.File("truth").c_str(), 0755);
  ASSERT_TRUE(Make(dir_,
                   "-i a/turned-mask.mp4 -vf \"format=gray,lut=y='if(gte(val,128),255,0)'\" "
                   "-frames:v 3 -start_number 0 truth/%04d.png"));
  ASSERT_EQ(SniffFile(dir_.File("truth/0002.png")), FileKind::kPng);
  ASSERT_EQ(ReadPng(dir_.File("truth/0002.png")).width, 64) << "as shown: upright";
  ASSERT_EQ(remove(dir_.File("truth/0001.png").c_str()), 0);
  ASSERT_TRUE(Make(dir_,
                   "-i a/turned-mask.mp4 -vf scale=50:50,format=gray -frames:v 1 "
                   "truth/0003.png"));
  const ToolRun run = RunTool(dir_, {"--model", model_, "--truth", "truth", "--no-video",
                                     "--no-report", "--out", "b", "turned.mp4"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("frame 3: truth/0003.png"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("not the same shape"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("truth: 2 frame(s) scored at 96x64"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("truth: 5 frame(s) without one (first: no truth truth/0001.png)"),
            std::string::npos)
      << run.out;
  const auto rows = ReadCsv(dir_.File("b/turned.csv"));
  ASSERT_EQ(rows.size(), 9u);
  const size_t j = rows[0].size() - 6;
  EXPECT_EQ(rows[0][j], "j");
  for (size_t frame = 0; frame < 8; ++frame) {
    EXPECT_EQ(rows[frame + 1][j].empty(), frame != 0 && frame != 2) << "frame " << frame;
  }
  for (size_t frame : {0, 2}) EXPECT_GT(atof(rows[frame + 1][j].c_str()), 0.97) << frame;
  const json summary = json::parse(ReadText(dir_.File("b/turned-summary.json")));
  EXPECT_EQ(summary["truth"]["frames_without_truth"], 5);
  EXPECT_EQ(summary["truth"]["unreadable_frames"], 1);
  EXPECT_EQ(summary["worst_frames"].size(), 2u);
}

}  // namespace
}  // namespace tool
}  // namespace vmx
