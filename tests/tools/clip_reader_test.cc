// The clip reader on its own, on clips made at test time with the ffmpeg command line: the levels
// of the NV12 it makes from every common range, depth and pixel format, pictures that change size,
// timestamps that go back, and how a display matrix is read.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "tests/tools/clip_fixtures.h"
#include "tests/tools/tool_test_util.h"

#if VMX_HAVE_FFMPEG
#include "tools/clips/video_in.h"

namespace vmx {
namespace tool {
namespace {

constexpr int kWidth = 64, kHeight = 48;

// Two pictures of three upright bands of luma (16, 126, 235: black, mid grey and white in limited
// range), the top half coloured (U 72, V 184), the bottom half grey (U = V = 128).
std::vector<uint8_t> BandsYuv420() {
  std::vector<uint8_t> frame(kWidth * kHeight * 3 / 2);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) frame[y * kWidth + x] = x < 22 ? 16 : x < 43 ? 126 : 235;
  }
  uint8_t* u = &frame[kWidth * kHeight];
  uint8_t* v = u + kWidth * kHeight / 4;
  for (int y = 0; y < kHeight / 2; ++y) {
    for (int x = 0; x < kWidth / 2; ++x) {
      u[y * kWidth / 2 + x] = y < kHeight / 4 ? 72 : 128;
      v[y * kWidth / 2 + x] = y < kHeight / 4 ? 184 : 128;
    }
  }
  std::vector<uint8_t> two(2 * frame.size());
  std::copy(frame.begin(), frame.end(), two.begin());
  std::copy(frame.begin(), frame.end(), two.begin() + frame.size());
  return two;
}

struct Levels {
  const char* name;
  const char* range;   // how the source is tagged: tv (limited) or pc (full)
  const char* encode;  // ffmpeg's output options and file
  int tolerance;
  // Through RGB the coloured half, out of gamut on the black and white bands, cannot come back:
  // only the grey half is compared.
  bool greyOnly = false;
  bool greyInput = false;  // the source holds the luma bands alone, as grey pictures
};

void PrintTo(const Levels& c, std::ostream* os) { *os << c.name; }

class ClipReaderTest : public testing::TestWithParam<Levels> {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg and ffprobe command line: skipped";
  }
  TempDir dir_;
};

// The NV12 the library gets holds the full-range values of the picture, whatever range, depth,
// pixel format and codec it came in.
TEST_P(ClipReaderTest, PicturesReachTheLibraryAsFullRangeNv12) {
  const Levels& c = GetParam();
  std::vector<uint8_t> bands = BandsYuv420();
  if (c.greyInput) {
    const size_t frameBytes = bands.size() / 2, lumaBytes = frameBytes * 2 / 3;
    std::copy(bands.begin() + frameBytes, bands.begin() + frameBytes + lumaBytes,
              bands.begin() + lumaBytes);
    bands.resize(2 * lumaBytes);
  }
  WriteBytes(dir_.File("bands.yuv"), bands);
  ASSERT_TRUE(Make(dir_, std::string("-f rawvideo -pix_fmt ") + (c.greyInput ? "gray" : "yuv420p") +
                             " -s 64x48 -r 10 -color_range " + c.range +
                             " -i bands.yuv -color_range " + c.range + " " + c.encode))
      << c.encode;
  const std::string file = std::string(c.encode).substr(std::string(c.encode).rfind(' ') + 1);
  ClipReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(dir_.File(file), 1 << 20, &error)) << error;
  ClipFrame frame;
  std::string note;
  ASSERT_EQ(reader.Next(&frame, &note), ClipReader::Result::kFrame) << note;
  ASSERT_EQ(frame.paddedWidth, kWidth);
  ASSERT_EQ(frame.paddedHeight, kHeight);
  const bool full = std::string(c.range) == "pc";
  // Limited luma 16..235 spreads over 0..255, chroma 16..240 around 128.
  const int luma[3] = {full ? 16 : 0, full ? 126 : 128, full ? 235 : 255};
  const int chroma[2] = {full ? 72 : 64, full ? 184 : 192};
  const uint8_t* y = frame.nv12.data();
  const uint8_t* uv = y + kWidth * kHeight;
  for (int row : {4, 30}) {
    if (c.greyOnly && row == 4) continue;
    for (int band = 0; band < 3; ++band) {
      const int x = 10 + 22 * band;
      EXPECT_NEAR(y[row * kWidth + x], luma[band], c.tolerance)
          << c.name << ": luma of band " << band << " on row " << row;
    }
  }
  for (int x : {10, 32, 54}) {
    const int top = 4 * kWidth + (x & ~1), bottom = 18 * kWidth + (x & ~1);
    if (!c.greyOnly) {
      EXPECT_NEAR(uv[top], chroma[0], c.tolerance) << c.name << ": U at " << x;
      EXPECT_NEAR(uv[top + 1], chroma[1], c.tolerance) << c.name << ": V at " << x;
    }
    EXPECT_NEAR(uv[bottom], 128, c.tolerance) << c.name << ": grey U at " << x;
    EXPECT_NEAR(uv[bottom + 1], 128, c.tolerance) << c.name << ": grey V at " << x;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ClipReaderTest,
    testing::Values(Levels{"ffv1_yuv420p", "tv", "-c:v ffv1 a.mkv", 1},
                    Levels{"h264_lossless", "tv", "-c:v libx264 -qp 0 -preset ultrafast a.mp4", 1},
                    Levels{"ffv1_10_bit", "tv", "-pix_fmt yuv420p10le -c:v ffv1 a.mkv", 1},
                    Levels{"nv12_rawvideo", "tv", "-pix_fmt nv12 -c:v rawvideo a.nut", 1},
                    Levels{"y4m", "tv", "-f yuv4mpegpipe a.y4m", 1},
                    Levels{"yuv444p", "tv", "-pix_fmt yuv444p -c:v ffv1 a.mkv", 1},
                    Levels{"full_range_kept", "pc", "-c:v ffv1 a.mkv", 1},
                    Levels{"full_range_nv12_rawvideo", "pc", "-pix_fmt nv12 -c:v rawvideo a.nut",
                           1},
                    Levels{"mjpeg_yuvj", "pc", "-pix_fmt yuvj420p -c:v mjpeg -q:v 1 a.avi", 3},
                    Levels{"rgb", "tv", "-pix_fmt bgr0 -c:v ffv1 a.mkv", 2, true},
                    Levels{"grey", "tv", "-c:v ffv1 a.mkv", 1, true, true},
                    Levels{"grey_10_bit", "tv", "-pix_fmt gray10le -c:v ffv1 a.mkv", 1, true, true},
                    Levels{"grey_y4m", "tv", "-f yuv4mpegpipe a.y4m", 1, true, true},
                    Levels{"grey_full_range_kept", "pc", "-c:v ffv1 a.mkv", 1, true, true},
                    Levels{"gif_palette", "tv",
                           "-vf 'split[a][b];[a]palettegen[p];[b][p]paletteuse' a.gif", 2, true}),
    [](const testing::TestParamInfo<Levels>& info) { return std::string(info.param.name); });

class ClipReaderStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg and ffprobe command line: skipped";
  }
  // Every picture of |file|, with the notes said along the way.
  std::vector<ClipFrame> ReadAll(const std::string& file, std::string* notes) {
    ClipReader reader;
    std::string error;
    std::vector<ClipFrame> frames;
    EXPECT_TRUE(reader.Open(dir_.File(file), 1 << 20, &error)) << error;
    if (!error.empty()) return frames;
    for (;;) {
      ClipFrame frame;
      std::string note;
      const ClipReader::Result result = reader.Next(&frame, &note);
      if (!note.empty()) *notes += note + "\n";
      if (result == ClipReader::Result::kFrame) frames.push_back(std::move(frame));
      if (result == ClipReader::Result::kEnd || result == ClipReader::Result::kFailed) break;
    }
    return frames;
  }
  TempDir dir_;
};

TEST_F(ClipReaderStreamTest, PicturesThatChangeSizeAreScaledToTheFirstSizeWithOneNote) {
  // Two H.264 streams of different sizes back to back: the second's pictures are 80 x 60.
  ASSERT_TRUE(Make(dir_, "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 3 -c:v libx264 a.h264"));
  ASSERT_TRUE(Make(dir_,
                   "-f lavfi -i color=white:size=80x60:rate=10 -frames:v 3 -c:v libx264 "
                   "b.h264"));
  Shell(dir_, "cat a.h264 b.h264 > both.h264");
  std::string notes;
  const std::vector<ClipFrame> frames = ReadAll("both.h264", &notes);
  ASSERT_EQ(frames.size(), 6u) << notes;
  for (const ClipFrame& f : frames) {
    EXPECT_EQ(f.width, 64);
    EXPECT_EQ(f.nv12.size(), 64u * 48 * 3 / 2);
  }
  // The white pictures stay white at the first size.
  EXPECT_GE(frames[4].nv12[24 * 64 + 32], 250);
  EXPECT_NE(notes.find("change size to 80x60"), std::string::npos) << notes;
  EXPECT_NE(notes.find("scaled to the clip's first size, 64x48"), std::string::npos) << notes;
  EXPECT_EQ(notes.find("change size"), notes.rfind("change size")) << "said once: " << notes;
}

TEST_F(ClipReaderStreamTest, TimestampsThatRestartGoOnRisingAtTheirOwnPace) {
  // Two transport streams back to back: the second's timestamps start again.
  ASSERT_TRUE(
      Make(dir_, "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 5 -c:v mpeg2video a.ts"));
  Shell(dir_, "cat a.ts a.ts > twice.ts");
  std::string notes;
  const std::vector<ClipFrame> frames = ReadAll("twice.ts", &notes);
  ASSERT_EQ(frames.size(), 10u) << notes;
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_NEAR(frames[i].seconds - frames[i - 1].seconds, 0.1, 1e-6) << "picture " << i;
    EXPECT_GT(frames[i].pts, frames[i - 1].pts);
  }
  EXPECT_NE(notes.find("the timestamps go back after 0.400 s"), std::string::npos) << notes;
}

TEST(DisplayMatrixTest, RotationAndMirrorAreReadWhole) {
  // FFmpeg's matrices: 16.16 fixed point, row vectors; a turn of the picture by the player
  // clockwise is a negative angle for av_display_rotation_set.
  const int32_t one = 1 << 16;
  struct Case {
    int32_t m[4];  // a, b, c, d of the 2 x 2 part
    bool mirrored;
    int rotation;
  };
  for (const Case& c : {Case{{one, 0, 0, one}, false, 0}, Case{{0, one, -one, 0}, false, 90},
                        Case{{-one, 0, 0, -one}, false, 180}, Case{{0, -one, one, 0}, false, 270},
                        Case{{-one, 0, 0, one}, true, 0}, Case{{one, 0, 0, -one}, true, 180},
                        Case{{0, one, one, 0}, true, 270}, Case{{0, -one, -one, 0}, true, 90}}) {
    const int32_t matrix[9] = {c.m[0], c.m[1], 0, c.m[2], c.m[3], 0, 0, 0, 1 << 30};
    const DisplayTurn turn = ReadDisplayMatrix(matrix);
    EXPECT_EQ(turn.mirrored, c.mirrored)
        << c.m[0] << " " << c.m[1] << " " << c.m[2] << " " << c.m[3];
    EXPECT_EQ(turn.rotation, c.rotation)
        << c.m[0] << " " << c.m[1] << " " << c.m[2] << " " << c.m[3];
  }
}

}  // namespace
}  // namespace tool
}  // namespace vmx
#endif
