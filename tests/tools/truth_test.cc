#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "tests/tools/tool_test_util.h"
#include "tools/photos/image_io.h"
#include "tools/scoring/clip_truth.h"
#include "tools/scoring/stability.h"
#include "tools/scoring/truth.h"

namespace vmx {
namespace scoring {
namespace {

using tool::Image;
using tool::TempDir;

// A grey image of |width| x |height| with the rectangle (x0, y0, w, h) at |value|.
Image Box(int width, int height, int x0, int y0, int w, int h, uint8_t value = 255) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = 1;
  image.pixels.assign(static_cast<size_t>(width) * height, 0);
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) image.pixels[static_cast<size_t>(y) * width + x] = value;
  }
  return image;
}

void Write(const std::string& path, const Image& image) {
  std::string error;
  ASSERT_TRUE(tool::WritePng(path, image, &error)) << error;
}

TEST(TruthTest, AnyPixelThatIsNotBlackIsPerson) {
  TempDir dir;
  // Colour truths (a palette's object colours) count in every channel, however dark.
  Image colours;
  colours.width = 4;
  colours.height = 1;
  colours.channels = 3;
  colours.pixels = {0, 0, 0, 0, 0, 1, 200, 0, 0, 1, 1, 1};
  Write(dir.File("c.png"), colours);
  BinaryMask truth;
  std::string error;
  ASSERT_TRUE(ReadTruthPng(dir.File("c.png"), 1 << 20, &truth, &error)) << error;
  EXPECT_EQ(truth.pixels, (std::vector<uint8_t>{0, 255, 255, 255}));
  // A header larger than the limit and a file that is not there are refused with the name.
  Write(dir.File("big.png"), Box(64, 64, 0, 0, 1, 1));
  EXPECT_FALSE(ReadTruthPng(dir.File("big.png"), 1000, &truth, &error));
  EXPECT_NE(error.find("big.png"), std::string::npos) << error;
  EXPECT_FALSE(ReadTruthPng(dir.File("none.png"), 1 << 20, &truth, &error));
  EXPECT_NE(error.find("none.png"), std::string::npos) << error;
}

TEST(TruthTest, ScoredAtTheTruthsSizeAndOnlyWhenTheShapesAgree) {
  // The mask at 40 x 20 with a padded row pitch, the truth at 20 x 10: the same picture, half
  // the size. The mask's box covers exactly the truth's once halved.
  std::vector<uint8_t> mask(48 * 20, 0);
  for (int y = 4; y < 12; ++y) {
    for (int x = 8; x < 24; ++x) mask[y * 48 + x] = 255;
  }
  for (int y = 0; y < 20; ++y) mask[y * 48 + 45] = 255;  // beyond the picture: never read
  BinaryMask truth;
  truth.width = 20;
  truth.height = 10;
  truth.pixels = Box(20, 10, 4, 2, 8, 4).pixels;
  FrameScore score;
  std::vector<uint8_t> scaled;
  std::string error;
  ASSERT_TRUE(ScoreAgainstTruth(mask.data(), 40, 20, 48, truth, &score, &scaled, &error)) << error;
  EXPECT_DOUBLE_EQ(score.j, 1.0);
  EXPECT_DOUBLE_EQ(score.f, 1.0);
  EXPECT_EQ(scaled, truth.pixels);
  // A truth of another shape (the picture turned, say) is refused, with both sizes named.
  BinaryMask turned;
  turned.width = 10;
  turned.height = 20;
  turned.pixels.assign(200, 0);
  EXPECT_FALSE(ScoreAgainstTruth(mask.data(), 40, 20, 48, turned, &score, &scaled, &error));
  EXPECT_NE(error.find("10x20"), std::string::npos) << error;
  EXPECT_NE(error.find("40x20"), std::string::npos) << error;
}

TEST(StabilityTest, CountsChangesOnlyWithinAShotAndAgainstTheLastMask) {
  const Image off = Box(4, 4, 0, 0, 0, 0), one = Box(4, 4, 0, 0, 1, 1), two = Box(4, 4, 0, 0, 2, 1);
  Stability s(4, 4);
  s.Add(off.pixels.data(), 4, 0.0, false);
  s.Add(one.pixels.data(), 4, 0.1, false);  // 1 pixel changes
  s.Add(nullptr, 0, 0.2, false);            // failed: nothing compared
  s.Add(two.pixels.data(), 4, 0.3, false);  // against |one|: 1 pixel
  s.Add(off.pixels.data(), 4, 0.4, true);   // a shot cut: not counted
  s.Add(one.pixels.data(), 4, 0.5, false);  // 1 pixel
  const std::vector<double>& changed = s.changedShare();
  ASSERT_EQ(changed.size(), 6u);
  EXPECT_TRUE(isnan(changed[0]) && isnan(changed[2]) && isnan(changed[4]));
  EXPECT_DOUBLE_EQ(changed[1], 1 / 16.0);
  EXPECT_DOUBLE_EQ(changed[3], 1 / 16.0);
  EXPECT_DOUBLE_EQ(changed[5], 1 / 16.0);
  EXPECT_DOUBLE_EQ(s.meanChangedShare(), 1 / 16.0);
  std::vector<uint32_t> flips(16, 0);
  flips[0] = 2;
  flips[1] = 1;
  EXPECT_EQ(s.flips(), flips);
  EXPECT_DOUBLE_EQ(s.spanSeconds(), 0.5);
  EXPECT_DOUBLE_EQ(s.maxFlipsPerSecond(), 4.0);
}

// A clip of three frames against a folder holding the truth of frames 0 and 2 only, and a fourth
// frame that failed: results come in frame order, the missing truth is named, and dtSSD is taken
// only between consecutive scored frames.
TEST(ClipScorerTest, ScoresInFrameOrderAndSaysWhatIsMissing) {
  TempDir dir;
  Write(dir.File("0000.png"), Box(16, 8, 2, 2, 4, 4));
  Write(dir.File("0002.png"), Box(8, 4, 1, 1, 2, 2));  // half the size: scaled to it
  Write(dir.File("0003.png"), Box(16, 8, 2, 2, 4, 4));
  std::string error;
  std::unique_ptr<TruthFrames> truth = OpenTruth(dir.path(), 0, 1, 0, 1 << 20, &error);
  ASSERT_TRUE(truth) << error;
  int thumbs = 0;
  ClipScorer scorer(
      std::move(truth),
      [&](const Image& image) {
        ++thumbs;
        return image;
      },
      2, 2);
  const Image view = tool::MakePhoto(16, 8, 3, 1);
  const Image exact = Box(16, 8, 2, 2, 4, 4), wider = Box(16, 8, 2, 2, 6, 4);
  scorer.Add(0, exact.pixels, 16, 8, 16, view);
  scorer.Add(1, exact.pixels, 16, 8, 16, view);
  scorer.Add(2, wider.pixels, 16, 8, 16, view);
  scorer.Add(3, {}, 16, 8, 16, view);
  const TruthResult r0 = scorer.Take(), r1 = scorer.Take(), r2 = scorer.Take(), r3 = scorer.Take();
  EXPECT_TRUE(r0.scored);
  EXPECT_DOUBLE_EQ(r0.score.j, 1.0);
  EXPECT_FALSE(r0.hasDtssd);
  EXPECT_FALSE(r1.scored);
  EXPECT_NE(r1.note.find("0001.png"), std::string::npos) << r1.note;
  ASSERT_TRUE(r2.scored) << r2.note;
  EXPECT_EQ(r2.truthWidth, 8);
  EXPECT_DOUBLE_EQ(r2.score.j, 4.0 / 6.0);  // 3 x 2 against 2 x 2 at the truth's size
  EXPECT_FALSE(r2.hasDtssd) << "frame 1 was not scored";
  EXPECT_FALSE(r3.scored);
  EXPECT_EQ(r3.note, "the frame failed");
  const std::vector<WorstFrame> worst = scorer.Worst();
  ASSERT_EQ(worst.size(), 2u);
  EXPECT_EQ(worst[0].frame, 2);
  EXPECT_EQ(worst[1].frame, 0);
  EXPECT_EQ(worst[0].thumb.width, 16);
  EXPECT_EQ(thumbs, 2);
  // The CSV fields and JSON members of a scored frame and of one that is not.
  EXPECT_EQ(TruthCsvFields(r1), ",,,,,,");
  EXPECT_EQ(TruthCsvFields(r0), ",1.000000,1.000000,1.000000,1.000000,1.000000,");
  EXPECT_EQ(TruthJsonMembers(r1), "");
  EXPECT_EQ(TruthJsonMembers(r0).substr(0, 13), ",\"j\":1.0,\"f\":");
}

TEST(ClipScorerTest, DtSSDBetweenConsecutiveScoredFrames) {
  TempDir dir;
  Write(dir.File("0000.png"), Box(10, 10, 2, 2, 3, 3));
  Write(dir.File("0001.png"), Box(10, 10, 2, 2, 3, 3));
  std::string error;
  std::unique_ptr<TruthFrames> truth = OpenTruth(dir.path(), 0, 1, 0, 1 << 20, &error);
  ASSERT_TRUE(truth) << error;
  ClipScorer scorer(
      std::move(truth), [](const Image& image) { return image; }, 0, 4);
  const Image view = tool::MakePhoto(10, 10, 3, 2);
  scorer.Add(0, Box(10, 10, 2, 2, 3, 3).pixels, 10, 10, 10, view);
  scorer.Add(1, Box(10, 10, 3, 2, 3, 3).pixels, 10, 10, 10, view);  // moved; the truth is still
  scorer.Take();
  const TruthResult r = scorer.Take();
  ASSERT_TRUE(r.hasDtssd);
  EXPECT_DOUBLE_EQ(r.dtssd, 100.0 * sqrt(6.0 / 100.0));
  EXPECT_TRUE(scorer.Worst().empty());
}

TEST(ClipScorerTest, RefusesATruthThatIsNeitherAFolderNorAClip) {
  TempDir dir;
  tool::WriteBytes(dir.File("notes.txt"), {'h', 'i', '\n'});
  std::string error;
  EXPECT_FALSE(OpenTruth(dir.File("notes.txt"), 0, 1, 0, 1 << 20, &error));
  EXPECT_NE(error.find("notes.txt"), std::string::npos) << error;
  EXPECT_FALSE(OpenTruth(dir.File("none"), 0, 1, 0, 1 << 20, &error));
  EXPECT_NE(error.find("no such file"), std::string::npos) << error;
}

}  // namespace
}  // namespace scoring
}  // namespace vmx
