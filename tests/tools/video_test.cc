// Runs the built velmorandix-seg on clips made at test time with the ffmpeg command line: the
// pixels it hands the library, the rotation tag, the per-frame record, bad clips and a run
// stopped half-way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/tools/clip_fixtures.h"
#include "tests/tools/tool_runner.h"
#include "tests/tools/tool_test_util.h"
#include "tools/dumps/views.h"
#include "tools/photos/image_io.h"

namespace vmx {
namespace tool {
namespace {

std::string SourceFile(const std::string& relative) {
  const std::string path = std::string(VMX_SOURCE_DIR) + "/" + relative;
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? path : std::string();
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

// Pictures ffprobe decodes from the video stream of |file|; -1 when it cannot read the file.
int PlayableFrames(const TempDir& dir, const std::string& file) {
  bool ok = false;
  const std::string out = Shell(dir,
                                "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames -of csv=p=0 " +
                                    Quote(file),
                                &ok);
  return ok && !out.empty() ? atoi(out.c_str()) : -1;
}

class ClipTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg and ffprobe command line: skipped";
#if !VMX_HAVE_FFMPEG
    GTEST_SKIP() << "velmorandix-seg is built without FFmpeg";
#endif
    model_ = SourceFile("third_party/models/selfie_segmentation.tflite");
    if (model_.empty()) GTEST_SKIP() << "no model: run scripts/fetch_models.sh";
  }

  // A clip of a person: the astronaut photo, |width| x |height|, panned across |frames|
  // pictures at 10 a second, in full range so that NV12 taken from it by the ffmpeg command
  // line and by the tool are the same bytes.
  bool MakePersonClip(const std::string& name, int frames, int width, int height,
                      const std::string& codec = "-c:v ffv1") {
    const std::string photo = SourceFile("third_party/photos/astronaut.png");
    if (photo.empty()) return false;
    bool ok = false;
    Shell(dir_,
          std::string(kFfmpeg) + "-loop 1 -framerate 10 -i " + Quote(photo) + " -frames:v " +
              std::to_string(frames) + " -vf \"crop=400:300:'40+t*60':'t*40',scale=" +
              std::to_string(width) + ":" + std::to_string(height) +
              ",format=yuv420p\" -color_range pc " + codec + " " + Quote(name),
          &ok);
    return ok;
  }

  std::string model_;
  TempDir dir_;
};

TEST_F(ClipTest, ClipAndTheSameFramesAsRawNv12GiveIdenticalMasks) {
  // An even picture, and an odd one that the tool pads by repeating its last column and row.
  for (const int width : {96, 95}) {
    SCOPED_TRACE(width);
    const int height = width == 96 ? 64 : 63;
    const int paddedWidth = 96, paddedHeight = 64, stride = 128, scanline = 72;
    const std::string stem = "pan" + std::to_string(width);
    if (!MakePersonClip(stem + ".mkv", 6, width, height))
      GTEST_SKIP() << "no sample photo or ffmpeg failed";
    // The decoded planes as they are (the command line's own conversion to NV12 would move a
    // full-range clip to limited range), then U and V interleaved into NV12 padded as a camera
    // pads it; the tool lays out the clip with the same --stride and --scanline.
    bool ok = false;
    Shell(
        dir_,
        std::string(kFfmpeg) + "-i " + stem + ".mkv -f rawvideo -pix_fmt yuv420p " + stem + ".yuv",
        &ok);
    ASSERT_TRUE(ok);
    const std::vector<uint8_t> planar = ReadBytes(dir_.File(stem + ".yuv"));
    const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    const size_t planarFrame = size_t{static_cast<size_t>(width)} * height +
                               2 * size_t{static_cast<size_t>(chromaWidth)} * chromaHeight;
    ASSERT_EQ(planar.size(), 6 * planarFrame);
    std::vector<uint8_t> raw;
    for (size_t f = 0; f < 6; ++f) {
      std::vector<uint8_t> frame(size_t{stride} * (scanline + paddedHeight / 2), 7);
      const uint8_t* luma = &planar[f * planarFrame];
      const uint8_t* u = luma + width * height;
      const uint8_t* v = u + chromaWidth * chromaHeight;
      for (int y = 0; y < paddedHeight; ++y) {
        for (int x = 0; x < paddedWidth; ++x)
          frame[y * stride + x] = luma[std::min(y, height - 1) * width + std::min(x, width - 1)];
      }
      for (int y = 0; y < paddedHeight / 2; ++y) {
        for (int x = 0; x < paddedWidth / 2; ++x) {
          frame[(scanline + y) * stride + 2 * x] = u[y * chromaWidth + x];
          frame[(scanline + y) * stride + 2 * x + 1] = v[y * chromaWidth + x];
        }
      }
      raw.insert(raw.end(), frame.begin(), frame.end());
    }
    WriteBytes(dir_.File(stem + ".nv12"), raw);
    const ToolRun rawRun =
        RunTool(dir_, {"--model", model_, "--size", "96x64", "--stride", "128", "--scanline", "72",
                       "--quiet", "--out", "raw", stem + ".nv12"});
    ASSERT_EQ(rawRun.exitCode, 0) << rawRun.err;
    const ToolRun clip = RunTool(dir_, {"--model", model_, "--stride", "128", "--scanline", "72",
                                        "--no-report", "--out", "clip", stem + ".mkv"});
    ASSERT_EQ(clip.exitCode, 0) << clip.err;
    if (width % 2) {
      EXPECT_NE(clip.out.find("odd side: padded to 96x64 by repeating the last column and row"),
                std::string::npos)
          << clip.out;
    }
    // --start, --every and --frames pick pictures 2 and 4.
    const ToolRun picked =
        RunTool(dir_, {"--model", model_, "--start", "0.2", "--every", "2", "--frames", "2",
                       "--no-report", "--no-video", "--quiet", "--out", "picked", stem + ".mkv"});
    ASSERT_EQ(picked.exitCode, 0) << picked.err;
    std::string error;
    bool sawPerson = false;
    for (int f = 0; f < 6; ++f) {
      char rawName[48], clipName[48];
      snprintf(rawName, sizeof(rawName), "raw/%s-%04d-mask.png", stem.c_str(), f);
      snprintf(clipName, sizeof(clipName), "clip/%s-masks/%04d.png", stem.c_str(), f);
      Image a, b;
      ASSERT_TRUE(ReadPhoto(dir_.File(rawName), &a, &error)) << error;
      ASSERT_TRUE(ReadPhoto(dir_.File(clipName), &b, &error)) << error;
      EXPECT_EQ(a.pixels, b.pixels) << "frame " << f;
      for (uint8_t value : a.pixels) sawPerson = sawPerson || value != 0;
      if (f == 2 || f == 4) {
        snprintf(clipName, sizeof(clipName), "picked/%s-masks/%04d.png", stem.c_str(), f / 2 - 1);
        ASSERT_TRUE(ReadPhoto(dir_.File(clipName), &b, &error)) << error;
        EXPECT_EQ(a.pixels, b.pixels) << "picked frame " << f;
      }
    }
    EXPECT_TRUE(sawPerson) << "the fixture should show the network a person";
    EXPECT_EQ(ReadCsv(dir_.File("picked/" + stem + ".csv")).size(), 3u);
    // The overlay clip has the size of the frame the library saw.
    EXPECT_EQ(Shell(dir_, "ffprobe -v error -show_entries stream=width,height -of csv=p=0 clip/" +
                              stem + "-overlay.mp4"),
              "96,64\n");
  }
}

TEST_F(ClipTest, RotationTagSetsTheAngleAsPlayersTurnThePicture) {
  bool ok = false;
  Shell(dir_,
        std::string(kFfmpeg) +
            "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 3 -c:v mpeg4 -q:v 2 -g 1 plain.mp4",
        &ok);
  ASSERT_TRUE(ok);
  // Older ffmpeg command lines take the tag as metadata, newer ones as an input option.
  Shell(dir_, std::string(kFfmpeg) + "-i plain.mp4 -c copy -metadata:s:v:0 rotate=90 turned.mp4");
  if (Shell(dir_, "ffprobe -v error -show_streams turned.mp4").find("Display Matrix") ==
      std::string::npos) {
    Shell(dir_, std::string(kFfmpeg) + "-display_rotation 90 -i plain.mp4 -c copy turned.mp4");
  }
  if (Shell(dir_, "ffprobe -v error -show_streams turned.mp4").find("Display Matrix") ==
      std::string::npos)
    GTEST_SKIP() << "this ffmpeg writes no rotation tag";
  const ToolRun run =
      RunTool(dir_, {"--model", model_, "--json", "--no-report", "--out", "o", "turned.mp4"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const size_t at = run.out.find("\"angle\":");
  ASSERT_NE(at, std::string::npos) << run.out;
  const int angle = atoi(run.out.c_str() + at + 8);
  EXPECT_NE(run.out.find("\"angle_from_tag\":true"), std::string::npos) << run.out;
  EXPECT_NE(angle, 0);

  // The angle turns the stored picture clockwise into what ffmpeg shows.
  Shell(dir_,
        std::string(kFfmpeg) + "-noautorotate -i turned.mp4 -frames:v 1 -pix_fmt gray stored.png");
  Shell(dir_, std::string(kFfmpeg) + "-i turned.mp4 -frames:v 1 -pix_fmt gray shown.png");
  Image stored, shown;
  std::string error;
  ASSERT_TRUE(ReadPhoto(dir_.File("stored.png"), &stored, &error)) << error;
  ASSERT_TRUE(ReadPhoto(dir_.File("shown.png"), &shown, &error)) << error;
  Image turned = stored;
  for (int quarter = 0; quarter < angle / 90; ++quarter) {
    Image next = turned;
    next.width = turned.height;
    next.height = turned.width;
    for (int y = 0; y < turned.height; ++y) {
      for (int x = 0; x < turned.width; ++x) {
        // Clockwise: (x, y) goes to (height - 1 - y, x).
        for (int c = 0; c < 3; ++c) {
          next.pixels[(size_t{static_cast<size_t>(x)} * next.width + (turned.height - 1 - y)) * 3 +
                      c] =
              turned.pixels[(size_t{static_cast<size_t>(y)} * turned.width + x) * 3 + c];
        }
      }
    }
    turned = next;
  }
  EXPECT_EQ(turned.width, shown.width);
  EXPECT_EQ(turned.pixels, shown.pixels) << "angle " << angle;
  // The clips written play turned as the input does.
  const std::string matrix =
      "ffprobe -v error -show_entries stream_side_data=displaymatrix -of "
      "csv=p=0 ";
  const std::string input = Shell(dir_, matrix + "turned.mp4");
  EXPECT_NE(input.find("65536"), std::string::npos) << input;
  EXPECT_EQ(Shell(dir_, matrix + "o/turned-overlay.mp4"), input);
  EXPECT_EQ(Shell(dir_, matrix + "o/turned-mask.mp4"), input);

  // --angle overrides the tag; a run from --start reads on to the end without taking the
  // pictures it skipped for missing ones.
  const ToolRun given = RunTool(dir_, {"--model", model_, "--json", "--no-report", "--angle", "0",
                                       "--start", "0.1", "--out", "g", "turned.mp4"});
  ASSERT_EQ(given.exitCode, 0) << given.err;
  EXPECT_NE(given.out.find("\"angle\":0,\"angle_from_tag\":false"), std::string::npos) << given.out;
  EXPECT_NE(given.out.find("\"frames\":2,"), std::string::npos) << given.out;
}

TEST_F(ClipTest, RecordMatchesTheWrittenMasksAndTheClipsKeepTheTimestamps) {
  if (!MakePersonClip("walk.mkv", 12, 128, 96)) GTEST_SKIP() << "no sample photo or ffmpeg failed";
  const ToolRun run = RunTool(dir_, {"--model", model_, "--every", "2", "--flicker", "0.999",
                                     "--json", "--no-report", "--out", "o", "walk.mkv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto rows = ReadCsv(dir_.File("o/walk.csv"));
  ASSERT_EQ(rows.size(), 7u);
  ASSERT_EQ(rows[0][0], "frame");
  ASSERT_EQ(rows[0][5], "preprocess_ms");
  ASSERT_EQ(rows[0][9], "iou_prev");
  std::vector<uint8_t> previous;
  std::string flicker;
  for (size_t r = 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    ASSERT_GE(row.size(), 10u);
    char name[40];
    snprintf(name, sizeof(name), "o/walk-masks/%04zu.png", r - 1);
    Image mask;
    std::string error;
    ASSERT_TRUE(ReadPhoto(dir_.File(name), &mask, &error)) << error;
    ASSERT_EQ(mask.width, 122);
    std::vector<uint8_t> person;
    for (size_t p = 0; p < mask.pixels.size(); p += 3) person.push_back(mask.pixels[p] != 0);
    int count = 0, both = 0, either = 0;
    for (size_t p = 0; p < person.size(); ++p) {
      count += person[p];
      if (!previous.empty()) {
        both += person[p] && previous[p];
        either += person[p] || previous[p];
      }
    }
    EXPECT_NEAR(atof(row[4].c_str()), static_cast<double>(count) / person.size(), 1e-6) << r;
    if (previous.empty()) {
      EXPECT_EQ(row[9], "") << "the first frame has no previous";
    } else {
      const double iou = either == 0 ? 1.0 : static_cast<double>(both) / either;
      EXPECT_NEAR(atof(row[9].c_str()), iou, 1e-6) << r;
      if (iou < 0.999) flicker += (flicker.empty() ? "" : ",") + std::to_string(r - 1);
    }
    EXPECT_EQ(row[1], std::to_string(2 * (r - 1))) << "every second picture";
    EXPECT_NEAR(atof(row[2].c_str()), 0.2 * (r - 1), 1e-6);
    for (int stage = 5; stage < 9; ++stage) EXPECT_GT(atof(row[stage].c_str()), 0.0) << r;
    previous = person;
  }
  EXPECT_NE(run.out.find("\"flicker_frames\":[" + flicker + "]"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"iou_prev\":null"), std::string::npos);
  EXPECT_NE(run.out.find("\"p90_ms\":{\"preprocess\":"), std::string::npos) << run.out;

  // Both clips hold every segmented frame at its timestamp.
  for (const char* clip : {"o/walk-overlay.mp4", "o/walk-mask.mp4"}) {
    bool ok = false;
    const std::string times = Shell(dir_,
                                    std::string("ffprobe -v error -select_streams v:0 "
                                                "-show_entries frame=pts_time -of csv=p=0 ") +
                                        clip,
                                    &ok);
    ASSERT_TRUE(ok) << clip;
    std::istringstream lines(times);
    std::string line;
    size_t r = 1;
    while (std::getline(lines, line) && r < rows.size()) {
      if (line.empty()) continue;  // ffprobe's line for the side data of the first frame
      EXPECT_NEAR(atof(line.c_str()), atof(rows[r][2].c_str()), 1e-3) << clip << " frame " << r;
      ++r;
    }
    EXPECT_EQ(r, rows.size()) << clip;
  }
}

// Sets the display matrix of the first track of the MP4 file |path|: its 2 x 2 part (16.16 fixed
// point) and its translation. False when the file has no track header with the plain matrix.
bool SetTrackMatrix(const std::string& path, const int32_t m[4], int32_t tx, int32_t ty) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  uint8_t identity[36] = {0};
  identity[1] = identity[17] = 1;  // 1.0 in 16.16 at [0] and [4]
  identity[32] = 0x40;             // 1.0 in 2.30 at [8]
  const uint8_t tag[4] = {'t', 'k', 'h', 'd'};
  auto at = std::search(bytes.begin(), bytes.end(), tag, tag + 4);
  if (at == bytes.end()) return false;
  at = std::search(at, bytes.end(), identity, identity + 36);
  if (at == bytes.end()) return false;
  const int32_t values[9] = {m[0], m[1], 0, m[2], m[3], 0, tx, ty, 1 << 30};
  for (int i = 0; i < 9; ++i) {
    const uint32_t v = static_cast<uint32_t>(values[i]);
    for (int b = 0; b < 4; ++b) at[i * 4 + b] = static_cast<uint8_t>(v >> (24 - 8 * b));
  }
  WriteBytes(path, bytes);
  return true;
}

// What the tool's --json summary says of |field| (the text after "field":).
std::string SummaryField(const std::string& out, const std::string& field) {
  const size_t at = out.find("\"" + field + "\":");
  if (at == std::string::npos) return "";
  const size_t from = at + field.size() + 3;
  return out.substr(from, out.find_first_of(",}", from) - from);
}

Image MirroredImage(const Image& image) {
  Image mirrored = image;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      for (int c = 0; c < image.channels; ++c)
        mirrored.pixels[(size_t{static_cast<size_t>(y)} * image.width + x) * image.channels + c] =
            image.pixels[(size_t{static_cast<size_t>(y)} * image.width + image.width - 1 - x) *
                             image.channels +
                         c];
    }
  }
  return mirrored;
}

// A front camera's clip: the pictures stored mirrored, with a display matrix that mirrors them
// back (and turns them) for the player. The library sees what the player shows, the masks and the
// clips written keep the stored orientation and the matrix, and the aspect ratio goes along.
TEST_F(ClipTest, MirroredClipIsSegmentedAsShownAndItsMasksMirroredBack) {
  if (!MakePersonClip("shown.mkv", 3, 96, 64)) GTEST_SKIP() << "no sample photo or ffmpeg failed";
  const int32_t one = 1 << 16;
  struct Case {
    const char* name;
    int32_t m[4];
    const char* store;  // what the camera did to the shown pictures
    int angle;          // the turn the library is to be given
  };
  for (const Case& c : {Case{"mirror", {-one, 0, 0, one}, "hflip", 0},
                        Case{"mirror_turned", {0, one, one, 0}, "transpose=cclock_flip", 270}}) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".mp4";
    ASSERT_TRUE(Make(dir_, std::string("-i shown.mkv -vf ") + c.store +
                               ",setsar=4/3 -c:v libx264 -qp 0 -color_range pc " + file));
    ASSERT_TRUE(SetTrackMatrix(dir_.File(file), c.m, 0, 0));
    // ffmpeg shows the stored picture mirrored, then turned, as the tool reads the matrix.
    Make(dir_, "-noautorotate -i " + file + " -frames:v 1 -pix_fmt rgb24 stored.png");
    Make(dir_, "-i " + file + " -frames:v 1 -pix_fmt rgb24 -vf setsar=1 played.png");
    Image stored, played;
    std::string error;
    ASSERT_TRUE(ReadPhoto(dir_.File("stored.png"), &stored, &error)) << error;
    ASSERT_TRUE(ReadPhoto(dir_.File("played.png"), &played, &error)) << error;
    const ToolRun run = RunTool(dir_, {"--model", model_, "--json", "--no-report", "--out",
                                       std::string("o_") + c.name, file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(SummaryField(run.out, "mirrored"), "true") << run.out;
    EXPECT_EQ(SummaryField(run.out, "angle"), std::to_string(c.angle)) << run.out;
    EXPECT_EQ(TurnImage(stored, true, c.angle).pixels, played.pixels);

    // For the plain turn the clip without a mirror is segmented as the reference.
    if (c.angle == 0) {
      const ToolRun plain = RunTool(dir_, {"--model", model_, "--no-report", "--no-video",
                                           "--quiet", "--out", "o_plain", "shown.mkv"});
      ASSERT_EQ(plain.exitCode, 0) << plain.err;
      for (int f = 0; f < 3; ++f) {
        char name[64];
        snprintf(name, sizeof(name), "/%s-masks/%04d.png", c.name, f);
        Image mirroredMask, plainMask;
        ASSERT_TRUE(ReadPhoto(dir_.File(std::string("o_") + c.name + name), &mirroredMask, &error))
            << error;
        snprintf(name, sizeof(name), "o_plain/shown-masks/%04d.png", f);
        ASSERT_TRUE(ReadPhoto(dir_.File(name), &plainMask, &error)) << error;
        EXPECT_EQ(MirroredImage(plainMask).pixels, mirroredMask.pixels) << "frame " << f;
      }
    }
    const std::string probe =
        "ffprobe -v error -select_streams v:0 -show_entries "
        "stream=sample_aspect_ratio:stream_side_data=displaymatrix -of csv=p=0 ";
    const std::string input = Shell(dir_, probe + file);
    EXPECT_NE(input.find("4:3"), std::string::npos) << input;
    for (const char* kind : {"-overlay.mp4", "-mask.mp4"})
      EXPECT_EQ(Shell(dir_, probe + "o_" + c.name + "/" + c.name + kind), input) << kind;
  }
}

// The clips written say the range they hold: a mask clip decodes to 0 and 255 only.
// Every display matrix of quarter turns, with and without a mirror (the transpositions among
// them): the stored picture, un-mirrored and turned by the angle the tool hands the library, is
// what ffmpeg plays.
TEST_F(ClipTest, EveryQuarterTurnMatrixGivesTheAngleFfmpegPlaysAt) {
  ASSERT_TRUE(Make(dir_,
                   "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 2 -c:v libx264 -qp 0 "
                   "-pix_fmt yuv444p plain.mp4"));
  const int32_t one = 1 << 16;
  struct Case {
    const char* name;
    int32_t m[4];
  };
  const Case cases[] = {{"identity", {one, 0, 0, one}},   {"mirror", {-one, 0, 0, one}},
                        {"flip", {one, 0, 0, -one}},      {"half_turn", {-one, 0, 0, -one}},
                        {"clockwise", {0, one, -one, 0}}, {"counter", {0, -one, one, 0}},
                        {"transpose", {0, one, one, 0}},  {"transverse", {0, -one, -one, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".mp4";
    WriteBytes(dir_.File(file), ReadBytes(dir_.File("plain.mp4")));
    ASSERT_TRUE(SetTrackMatrix(dir_.File(file), c.m, 0, 0));
    ASSERT_TRUE(Make(dir_, "-noautorotate -i " + file + " -frames:v 1 -pix_fmt rgb24 stored.png"));
    ASSERT_TRUE(Make(dir_, "-i " + file + " -frames:v 1 -pix_fmt rgb24 played.png"));
    Image stored, played;
    std::string error;
    ASSERT_TRUE(ReadPhoto(dir_.File("stored.png"), &stored, &error)) << error;
    ASSERT_TRUE(ReadPhoto(dir_.File("played.png"), &played, &error)) << error;
    const ToolRun run = RunTool(dir_, {"--model", model_, "--json", "--no-report", "--no-video",
                                       "--out", std::string("o_") + c.name, file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Image turned = TurnImage(stored, SummaryField(run.out, "mirrored") == "true",
                                   atoi(SummaryField(run.out, "angle").c_str()));
    EXPECT_EQ(turned.width, played.width);
    EXPECT_EQ(turned.pixels, played.pixels) << run.out.substr(run.out.rfind("\"angle\""), 60);
  }
}

TEST_F(ClipTest, WrittenClipsAreTaggedWithTheRangeTheyHold) {
  if (!MakePersonClip("walk.mkv", 3, 96, 64)) GTEST_SKIP() << "no sample photo or ffmpeg failed";
  const ToolRun run = RunTool(dir_, {"--model", model_, "--no-report", "--out", "o", "walk.mkv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Shell(dir_,
                  "ffprobe -v error -show_entries stream=color_range,color_space -of "
                  "csv=p=0 o/walk-mask.mp4"),
            "tv,smpte170m\n");
  ASSERT_TRUE(Make(dir_, "-i o/walk-mask.mp4 -frames:v 1 -pix_fmt gray mask.png"));
  Image mask;
  std::string error;
  ASSERT_TRUE(ReadPhoto(dir_.File("mask.png"), &mask, &error)) << error;
  int low = 0, high = 0, between = 0;
  for (size_t i = 0; i < mask.pixels.size(); i += 3) {
    const int v = mask.pixels[i];
    (v <= 6 ? low : v >= 249 ? high : between) += 1;
  }
  EXPECT_GT(low, 0);
  EXPECT_GT(high, 0) << "the fixture should show the network a person";
  // Only the edges of the person, where the encoder blurs, lie between.
  EXPECT_LT(between, static_cast<int>(mask.pixels.size() / 3) / 10) << low << " " << high;
}

// A bad clip: how it is made, the run's arguments, and what must come of it.
struct BadClip {
  const char* name;
  std::function<bool(const TempDir&)> make;
  std::vector<std::string> args;  // after --model M --no-report --out o
  int exitCode;
  const char* message;   // part of stderr
  int rows;              // -1: no outputs at all; else the frames kept, in the CSV and the clip
  bool noClips = false;  // the record and masks are written, the clips could not be
  std::vector<std::string> env = {};  // added to the tool's environment
};

void PrintTo(const BadClip& c, std::ostream* os) { *os << c.name; }

// An MJPEG clip of |frames| in AVI, from which the cases below cut or break bytes.
bool MakeMjpeg(const TempDir& dir, int frames) {
  return Make(dir, "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v " + std::to_string(frames) +
                       " -c:v mjpeg -q:v 3 mj.avi");
}

std::vector<size_t> JpegStarts(const std::vector<uint8_t>& bytes) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < bytes.size(); ++i) {
    if (bytes[i] == 0xff && bytes[i + 1] == 0xd8 && bytes[i + 2] == 0xff) starts.push_back(i);
  }
  return starts;
}

// Far below the 384 MB of one picture of the huge header's, above what the tool takes to say no
// (a sanitizer build's included).
constexpr long kRefusalMemoryKb = 200 * 1024;

class BadClipTest : public ClipTest, public testing::WithParamInterface<BadClip> {};

TEST_P(BadClipTest, OneClearLineAndWhatWasDecodedIsKept) {
  const BadClip& c = GetParam();
  if (c.make) {
    ASSERT_TRUE(c.make(dir_)) << "making the fixture failed";
  }
  std::vector<std::string> args = {"--model", model_, "--no-report", "--out", "o"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const ToolRun run = RunTool(dir_, args, c.env);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  const std::string stem = c.args.back().substr(0, c.args.back().rfind('.'));
  if (c.rows < 0) {
    // Nothing half-made is left behind, and a refusal costs little memory, whatever the header
    // declares.
    EXPECT_EQ(Shell(dir_, "ls -A o 2>/dev/null"), "");
    EXPECT_LT(run.maxRssKb, kRefusalMemoryKb) << c.name;
  } else if (c.noClips) {
    EXPECT_EQ(static_cast<int>(ReadCsv(dir_.File("o/" + stem + ".csv")).size()) - 1, c.rows);
    EXPECT_EQ(SniffFile(dir_.File("o/" + stem + "-masks/0000.png")), FileKind::kPng);
    EXPECT_EQ(SniffFile(dir_.File("o/" + stem + "-overlay.mp4")), FileKind::kMissing);
    EXPECT_EQ(SniffFile(dir_.File("o/" + stem + "-mask.mp4")), FileKind::kMissing);
  } else {
    EXPECT_EQ(static_cast<int>(ReadCsv(dir_.File("o/" + stem + ".csv")).size()) - 1, c.rows);
    EXPECT_EQ(PlayableFrames(dir_, "o/" + stem + "-overlay.mp4"), c.rows);
    EXPECT_EQ(PlayableFrames(dir_, "o/" + stem + "-mask.mp4"), c.rows);
    // The clip's timestamps rise, whatever the input's did.
    const std::string times = Shell(dir_,
                                    "ffprobe -v error -select_streams v:0 -show_entries "
                                    "frame=pts_time -of csv=p=0 " +
                                        Quote("o/" + stem + "-mask.mp4"));
    std::istringstream lines(times);
    std::string line;
    double last = -1e9;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      EXPECT_GT(atof(line.c_str()), last) << times;
      last = atof(line.c_str());
    }
  }
}

// A clip of |frames| test pictures at 10 a second, with the ffmpeg options |options|, as |name|.
std::function<bool(const TempDir&)> Pictures(int frames, const std::string& options,
                                             const std::string& name) {
  return [=](const TempDir& d) {
    return Make(d, "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v " + std::to_string(frames) +
                       " " + options + " " + Quote(name));
  };
}

// |text| as the file |name|.
std::function<bool(const TempDir&)> Text(const std::string& name, const std::string& text) {
  return [=](const TempDir& d) {
    WriteBytes(d.File(name), std::vector<uint8_t>(text.begin(), text.end()));
    return true;
  };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadClipTest,
    testing::Values(
        BadClip{"missing", nullptr, {"absent.mp4"}, 1, "absent.mp4: No such file", -1},
        BadClip{"audio_only",
                [](const TempDir& d) { return Make(d, "-f lavfi -i sine=duration=0.2 tone.wav"); },
                {"tone.wav"},
                1,
                "tone.wav: no video stream (only audio)",
                -1},
        // Timestamps from 5000 s: a clip read to its end is whole, one cut short is not.
        BadClip{"matroska_starting_far_from_zero",
                Pictures(10, "-c:v ffv1 -output_ts_offset 5000", "late.mkv"),
                {"late.mkv"},
                0,
                "",
                10},
        BadClip{"matroska_starting_far_from_zero_cut",
                [](const TempDir& d) {
                  if (!Pictures(20, "-c:v ffv1 -output_ts_offset 5000", "late.mkv")(d))
                    return false;
                  std::vector<uint8_t> bytes = ReadBytes(d.File("late.mkv"));
                  bytes.resize(bytes.size() * 6 / 10);
                  WriteBytes(d.File("late_cut.mkv"), bytes);
                  return true;
                },
                {"late_cut.mkv"},
                1,
                "late_cut.mkv: ends after",
                11},
        BadClip{"audio_with_cover_art",
                [](const TempDir& d) {
                  return Make(d, "-f lavfi -i testsrc=size=64x48 -frames:v 1 cover.png") &&
                         Make(d,
                              "-f lavfi -i sine=duration=0.3 -i cover.png -map 0 -map 1 -c:a flac "
                              "-c:v png -disposition:v attached_pic tone.flac");
                },
                {"tone.flac"},
                1,
                "tone.flac: no video stream, only an attached picture (cover art)",
                -1},
        BadClip{"truncated",
                [](const TempDir& d) {
                  if (!Make(d,
                            "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 20 -c:v ffv1 "
                            "whole.mkv"))
                    return false;
                  std::vector<uint8_t> bytes = ReadBytes(d.File("whole.mkv"));
                  bytes.resize(bytes.size() * 6 / 10);
                  WriteBytes(d.File("cut.mkv"), bytes);
                  return true;
                },
                {"cut.mkv"},
                1,
                "cut.mkv: ends after",
                11},
        BadClip{"unsupported_codec",
                [](const TempDir& d) {
                  if (!MakeMjpeg(d, 3)) return false;
                  // An unknown four-character code in place of MJPG.
                  std::vector<uint8_t> bytes = ReadBytes(d.File("mj.avi"));
                  for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
                    if (memcmp(&bytes[i], "MJPG", 4) == 0) memcpy(&bytes[i], "VMXZ", 4);
                  }
                  WriteBytes(d.File("odd.avi"), bytes);
                  return true;
                },
                {"odd.avi"},
                1,
                "odd.avi: the video codec (none, tag VMXZ) is not one this FFmpeg decodes",
                -1},
        BadClip{"zero_frames",
                [](const TempDir& d) {
                  const char header[] = "YUV4MPEG2 W64 H48 F10:1 Ip A1:1 C420jpeg\n";
                  WriteBytes(d.File("none.y4m"),
                             std::vector<uint8_t>(header, header + sizeof(header) - 1));
                  return true;
                },
                {"none.y4m"},
                1,
                "none.y4m: holds no video pictures",
                -1},
        BadClip{"picture_below_2x2",
                [](const TempDir& d) {
                  const char clip[] = "YUV4MPEG2 W1 H1 F10:1 Ip A1:1 C420jpeg\nFRAME\n\x80\x80\x80";
                  WriteBytes(d.File("dot.y4m"),
                             std::vector<uint8_t>(clip, clip + sizeof(clip) - 1));
                  return true;
                },
                {"dot.y4m"},
                1,
                "dot.y4m: a picture of 1x1 pixels",
                -1},
        BadClip{"corrupt_picture_in_the_middle",
                [](const TempDir& d) {
                  if (!MakeMjpeg(d, 8)) return false;
                  std::vector<uint8_t> bytes = ReadBytes(d.File("mj.avi"));
                  const std::vector<size_t> starts = JpegStarts(bytes);
                  if (starts.size() != 8) return false;
                  // The fourth picture loses its tables and the start of its scan.
                  std::fill(bytes.begin() + starts[3] + 200, bytes.begin() + starts[3] + 400, 0);
                  WriteBytes(d.File("broken.avi"), bytes);
                  return true;
                },
                {"broken.avi"},
                1,
                "broken.avi: the picture at 0.300 s does not decode",
                7},
        BadClip{"path_with_spaces",
                [](const TempDir& d) {
                  return Make(d,
                              "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 3 -c:v ffv1 "
                              "'my clip.mkv'");
                },
                {"my clip.mkv"},
                0,
                "",
                3},
        BadClip{"unwritable_output_dir",
                [](const TempDir& d) {
                  WriteBytes(d.File("blocker"), {1});
                  return Make(d,
                              "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 3 -c:v ffv1 "
                              "ok.mkv");
                },
                {"--out", "blocker/o", "ok.mkv"},
                1,
                "cannot create blocker/o: Not a directory",
                -1},
        // Lists that name other files are refused, and nothing they name is read.
        BadClip{"hls_playlist_named_mp4",
                [](const TempDir& d) {
                  return Pictures(3, "-c:v ffv1", "ok.mkv")(d) &&
                         Text("list.mp4",
                              "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nok.mkv\n"
                              "#EXT-X-ENDLIST\n")(d);
                },
                {"list.mp4"},
                1,
                "list.mp4: a hls file, which names other files",
                -1},
        BadClip{"concat_list_naming_itself",
                Text("self.mkv", "ffconcat version 1.0\nfile self.mkv\nfile self.mkv\n"),
                {"self.mkv"},
                1,
                "self.mkv: a concat file, which names other files",
                -1},
        // The header's size is refused before a picture is decoded: the run stays small.
        BadClip{"huge_header",
                Text("huge.y4m", "YUV4MPEG2 W16000 H16000 F10:1 Ip A1:1 C420jpeg\nFRAME\n" +
                                     std::string(4096, '\x80')),
                {"huge.y4m"},
                1,
                "huge.y4m: pictures of 16000x16000 pixels, more than --max-pixels 67108864 allows",
                -1},
        BadClip{"over_max_pixels",
                Pictures(3, "-c:v ffv1", "ok.mkv"),
                {"--max-pixels", "3000", "ok.mkv"},
                1,
                "ok.mkv: pictures of 64x48 pixels, more than --max-pixels 3000 allows",
                -1},
        // A name is a file's, whatever it holds.
        BadClip{"protocol_like_name",
                [](const TempDir& d) {
                  bool ok = Pictures(3, "-c:v ffv1", "clip.mkv")(d);
                  Shell(d, "mv clip.mkv 'http:clip.mkv'", &ok);
                  return ok;
                },
                {"http:clip.mkv"},
                0,
                "",
                3},
        BadClip{
            "hash_in_the_name", Pictures(3, "-c:v ffv1", "take#1.mkv"), {"take#1.mkv"}, 0, "", 3},
        // Whole clips that are not what their containers announce.
        BadClip{"audio_longer_than_the_video_mkv",
                [](const TempDir& d) {
                  return Make(d,
                              "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i "
                              "sine=duration=2 -frames:v 5 -c:v ffv1 -c:a flac talk.mkv");
                },
                {"talk.mkv"},
                0,
                "",
                5},
        BadClip{"audio_longer_than_the_video_mp4",
                [](const TempDir& d) {
                  return Make(d,
                              "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i "
                              "sine=duration=2 -frames:v 5 -c:v libx264 -c:a aac talk.mp4");
                },
                {"talk.mp4"},
                0,
                "",
                5},
        BadClip{"cut_with_an_edit_list",
                [](const TempDir& d) {
                  return Pictures(20, "-c:v libx264 -g 100", "long.mp4")(d) &&
                         Make(d, "-ss 0.55 -i long.mp4 -c copy cut.mp4");
                },
                {"cut.mp4"},
                0,
                "",
                14},
        BadClip{"starting_far_from_zero",
                Pictures(5, "-c:v libx264 -output_ts_offset 1000", "far.mp4"),
                {"far.mp4"},
                0,
                "",
                5},
        BadClip{"gif_holding_its_last_picture",
                Pictures(4, "-final_delay 300", "wave.gif"),
                {"wave.gif"},
                0,
                "",
                4},
        BadClip{"size_change_midway",
                [](const TempDir& d) {
                  bool ok = Pictures(3, "-c:v libx264", "a.h264")(d) &&
                            Make(d,
                                 "-f lavfi -i testsrc=size=80x60:rate=10 -frames:v 3 -c:v "
                                 "libx264 b.h264");
                  Shell(d, "cat a.h264 b.h264 > both.h264", &ok);
                  return ok;
                },
                {"both.h264"},
                0,
                "note: both.h264: the pictures change size to 80x60 at 0.300 s; they are scaled "
                "to the clip's first size, 64x48",
                6},
        BadClip{"timestamps_restarting",
                [](const TempDir& d) {
                  bool ok = Pictures(4, "-c:v mpeg2video", "a.ts")(d);
                  Shell(d, "cat a.ts a.ts > twice.ts", &ok);
                  return ok;
                },
                {"twice.ts"},
                0,
                "note: twice.ts: the timestamps go back after",
                8},
        // A transport stream cut out of a longer one: the pictures before its first key
        // picture do not decode, and the rest is whole.
        // No index to seek in: decoded forward to the start point.
        BadClip{"start_on_a_bare_stream",
                Pictures(10, "-c:v libx264 -g 3", "bare.h264"),
                {"--start", "0.45", "bare.h264"},
                0,
                "",
                5},
        BadClip{"starting_between_key_pictures",
                [](const TempDir& d) {
                  if (!Pictures(30, "-c:v libx264 -g 10 -bf 0", "whole.ts")(d)) return false;
                  std::vector<uint8_t> bytes = ReadBytes(d.File("whole.ts"));
                  const size_t from = bytes.size() / 188 / 4 * 188;
                  WriteBytes(d.File("part.ts"),
                             std::vector<uint8_t>(bytes.begin() + from, bytes.end()));
                  return true;
                },
                {"part.ts"},
                0,
                "packets of its video stream gave no picture (it does not start on a key picture",
                20},
        BadClip{"wider_than_the_encoder_takes",
                [](const TempDir& d) {
                  return Make(d,
                              "-f lavfi -i color=gray:size=17000x16:rate=10 -frames:v 2 -c:v "
                              "ffv1 wide.mkv");
                },
                {"wide.mkv"},
                1,
                "no overlay and mask clips: o/wide-overlay.mp4: cannot start the",
                2,
                true,
                // libx264 keeps what it allocated for an encoder it refuses to start.
                {"ASAN_OPTIONS=detect_leaks=0"}},
        BadClip{"stride_below_the_clip_width",
                [](const TempDir& d) {
                  return Make(d,
                              "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 3 -c:v ffv1 "
                              "ok.mkv");
                },
                {"--stride", "32", "ok.mkv"},
                2,
                "must be at least the frame's 64x48",
                -1}),
    [](const testing::TestParamInfo<BadClip>& info) { return std::string(info.param.name); });

// A clip among photos, in either order, is a usage error, as --help describes it.
TEST_F(ClipTest, ClipWithOtherInputsIsAUsageError) {
  ASSERT_TRUE(Make(dir_, "-f lavfi -i testsrc=size=64x48 -frames:v 1 p.png"));
  ASSERT_TRUE(Make(dir_, "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 3 -c:v ffv1 a.mkv"));
  for (const std::vector<std::string>& inputs :
       {std::vector<std::string>{"p.png", "a.mkv"}, std::vector<std::string>{"a.mkv", "p.png"}}) {
    std::vector<std::string> args = {"--model", model_, "--out", "o"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const ToolRun run = RunTool(dir_, args);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("a.mkv is a clip: give it alone"), std::string::npos) << run.err;
    EXPECT_EQ(Shell(dir_, "ls -A o 2>/dev/null"), "");
  }
}

TEST_F(ClipTest, StoppedRunClosesItsClipsSoThatTheyPlay) {
  ASSERT_TRUE(
      Make(dir_, "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 600 -c:v ffv1 long.mkv"));
  const pid_t pid = StartTool(dir_, {"--model", model_, "--no-report", "--out", "o", "long.mkv"});
  // Ctrl-C once a few frames are written.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadCsv(dir_.File("o/long.csv")).size() < 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(pid, SIGINT);
  const ToolRun run = FinishTool(dir_, pid);
  EXPECT_EQ(run.exitCode, 130) << run.err;
  EXPECT_NE(run.err.find("long.mkv: stopped by a signal after"), std::string::npos) << run.err;
  const int rows = static_cast<int>(ReadCsv(dir_.File("o/long.csv")).size()) - 1;
  EXPECT_GE(rows, 4);
  EXPECT_LT(rows, 600);
  EXPECT_EQ(PlayableFrames(dir_, "o/long-overlay.mp4"), rows);
  EXPECT_EQ(PlayableFrames(dir_, "o/long-mask.mp4"), rows);
  EXPECT_NE(ReadText(dir_.File("o/long-summary.json")).find("\"interrupted\":true"),
            std::string::npos);
}

TEST_F(ClipTest, OneCommandWritesThePlotsAndThePage) {
  ASSERT_TRUE(Make(dir_, "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 8 -c:v ffv1 bars.mkv"));
  const ToolRun run = RunTool(dir_, {"--model", model_, "--out", "o", "bars.mkv"});
  if (system("/usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1") != 0 &&
      system("python3 -c 'import matplotlib' >/dev/null 2>&1") != 0) {
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("no report: Python 3"), std::string::npos) << run.err;
    return;
  }
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("report: o/bars-report.html"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("8 frame(s) at "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("stage ms, median / p90: preprocess "), std::string::npos) << run.out;
  EXPECT_EQ(SniffFile(dir_.File("o/bars-stages.png")), FileKind::kPng);
  EXPECT_EQ(SniffFile(dir_.File("o/bars-share-iou.png")), FileKind::kPng);
  const std::string page = ReadText(dir_.File("o/bars-report.html"));
  EXPECT_NE(page.find("src=\"bars-stages.png\""), std::string::npos);
  EXPECT_NE(page.find("src=\"bars-share-iou.png\""), std::string::npos);
  // Every thumbnail the page shows exists.
  size_t at = 0;
  int thumbs = 0;
  while ((at = page.find("src=\"bars-thumbs/", at)) != std::string::npos) {
    at += 5;
    const std::string file = page.substr(at, page.find('"', at) - at);
    EXPECT_EQ(SniffFile(dir_.File("o/" + file)), FileKind::kPng) << file;
    ++thumbs;
  }
  EXPECT_GT(thumbs, 0);
}

std::string UrlDecoded(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      decoded += static_cast<char>(strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// Loads the report in |dir| (|page|, URL-encoded) in headless Chromium inside a frame of 1200 x 900
// pixels and says, a line each, what is missing and how large the player is drawn.
std::string ShowInChromium(const TempDir& dir, const std::string& page) {
  const std::string check = R"(<!DOCTYPE html><html><body>
<iframe id=f src=")" + page +
                            R"(" style="width:1200px;height:900px"></iframe>
<script>
const out = [];
function finish() {
  const p = document.createElement('pre');
  p.id = 'result';
  p.textContent = out.join('\n') + '\nend';
  document.body.appendChild(p);
}
document.getElementById('f').onload = () => {
  const d = document.getElementById('f').contentDocument;
  if (!d) { out.push('no access to the page'); finish(); return; }
  for (const img of d.images)
    if (!img.complete || img.naturalWidth === 0) out.push('missing ' + img.getAttribute('src'));
  for (const p of d.querySelectorAll('.pair')) {
    const r = p.getBoundingClientRect();
    out.push('pair ' + p.dataset.frame + ' ' + r.left + ' ' + r.top + ' ' + r.right + ' ' +
             r.bottom + ' ' + parseFloat(getComputedStyle(p).borderTopWidth));
  }
  const v = d.querySelector('video');
  if (!v) { out.push('no player'); finish(); return; }
  const report = () => {
    const r = v.getBoundingClientRect();
    out.push('player ' + r.width + ' ' + r.height + ' ' + v.videoWidth + ' ' + v.videoHeight);
    finish();
  };
  if (v.readyState >= 1) report();
  else {
    v.onloadedmetadata = report;
    v.onerror = () => { out.push('missing ' + v.getAttribute('src')); finish(); };
  }
};
</script></body></html>)";
  WriteBytes(dir.File("check.html"), std::vector<uint8_t>(check.begin(), check.end()));
  const std::string dom = Shell(dir,
                                "timeout 60 chromium --headless --no-sandbox --disable-gpu "
                                "--allow-file-access-from-files --virtual-time-budget=10000 "
                                "--dump-dom " +
                                    Quote("file://" + dir.File("check.html")));
  const size_t from = dom.find("<pre id=\"result\">");
  return from == std::string::npos ? "no result: " + dom
                                   : dom.substr(from + 17, dom.find("</pre>", from) - from - 17);
}

// A phone's portrait recording named with a "#": every link of the page leads to its file, the
// thumbnails stand upright, the page says what made it, and in a browser nothing is missing and
// the player keeps the clip's shape within the window.
TEST_F(ClipTest, ReportLinksResolveThumbnailsStandUprightAndThePlayerFits) {
  if (!MakePersonClip("landscape.mkv", 6, 96, 64, "-c:v libx264")) GTEST_SKIP() << "no photo";
  ASSERT_TRUE(Make(dir_, "-i landscape.mkv -c copy -metadata:s:v:0 rotate=90 'take#1.mp4'"));
  // Once as it is, once scored against the first run's mask clip: the page then has the scores,
  // the worst frames and their plot too.
  for (const bool scored : {false, true}) {
    SCOPED_TRACE(scored ? "with a truth" : "without a truth");
    const std::string o = scored ? "s" : "o";
    std::vector<std::string> args = {"--model", model_, "--out", o, "take#1.mp4"};
    if (scored) args.insert(args.begin() + 2, {"--truth", "o/take#1-mask.mp4"});
    const ToolRun run = RunTool(dir_, args);
    if (run.err.find("no report: Python 3") != std::string::npos)
      GTEST_SKIP() << "no matplotlib: " << run.err;
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string page = ReadText(dir_.File(o + "/take#1-report.html"));
    ASSERT_FALSE(page.empty());
    int links = 0;
    for (const char* attribute : {"src=\"", "href=\""}) {
      for (size_t at = page.find(attribute); at != std::string::npos;
           at = page.find(attribute, at + 1)) {
        const size_t from = at + strlen(attribute);
        const std::string value = page.substr(from, page.find('"', from) - from);
        EXPECT_EQ(value.find('#'), std::string::npos) << value;
        struct stat info;
        EXPECT_EQ(stat(dir_.File(o + "/" + UrlDecoded(value)).c_str(), &info), 0) << value;
        ++links;
      }
    }
    EXPECT_GE(links, 8);
    // The clip stands on its short side once turned: so do its thumbnails.
    std::string error;
    int thumbs = 0;
    const std::string summary = ReadText(dir_.File(o + "/take#1-summary.json"));
    for (size_t at = summary.find("\"take#1-thumbs/"); at != std::string::npos;
         at = summary.find("\"take#1-thumbs/", at + 1)) {
      const std::string name = summary.substr(at + 1, summary.find('"', at + 1) - at - 1);
      Image thumb;
      ASSERT_TRUE(ReadPhoto(dir_.File(o + "/" + name), &thumb, &error)) << error;
      EXPECT_GT(thumb.height, thumb.width) << name;
      ++thumbs;
    }
    EXPECT_GT(thumbs, 5) << summary;
    EXPECT_NE(summary.find("-before.png\""), std::string::npos) << "the frame before a flicker";
    EXPECT_NE(page.find("model " + model_), std::string::npos);
    EXPECT_NE(page.find("options: --model"), std::string::npos);
    EXPECT_NE(page.find("machine: "), std::string::npos);
    EXPECT_NE(page.find("the library alone: "), std::string::npos);
    // The stability of the mask always; the scores, their plot and the worst frames with a truth.
    EXPECT_NE(page.find("<h2 id=stability>"), std::string::npos);
    EXPECT_NE(page.find("src=\"take%231-stability.png\""), std::string::npos);
    EXPECT_EQ(page.find("<h2 id=scores>") != std::string::npos, scored);
    EXPECT_EQ(page.find("src=\"take%231-scores.png\"") != std::string::npos, scored);
    EXPECT_EQ(page.find("src=\"take%231-thumbs/worst-0000.png\"") != std::string::npos ||
                  page.find("src=\"take%231-thumbs/worst-0001.png\"") != std::string::npos,
              scored);

    if (system("chromium --version >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "no chromium: the page was not loaded in a browser";
    }
    const std::string shown = ShowInChromium(dir_, o + "/take%231-report.html");
    EXPECT_EQ(shown.find("missing"), std::string::npos) << shown;
    const size_t at = shown.find("player ");
    ASSERT_NE(at, std::string::npos) << shown;
    double width = 0, height = 0, videoWidth = 0, videoHeight = 0;
    ASSERT_EQ(sscanf(shown.c_str() + at, "player %lf %lf %lf %lf", &width, &height, &videoWidth,
                     &videoHeight),
              4)
        << shown;
    ASSERT_GT(videoHeight, videoWidth) << "the browser turns the clip upright: " << shown;
    EXPECT_LE(height, 0.8 * 900 + 1) << shown;
    EXPECT_LE(width, 960) << shown;
    EXPECT_NEAR(width / height, videoWidth / videoHeight, 0.02) << shown;
  }
}

// The report's lists from a record and a summary made by hand: the flicker below the threshold
// in time order, each pair apart from the next, a frame that lost the person said to be both
// flicker and without a person, and a thumbnail for each stretch with no person.
TEST_F(ClipTest, ReportListsFlickerInTimeOrderAndEachStretchWithNoPerson) {
  const std::string script = SourceFile("tools/clips/report.py");
  ASSERT_FALSE(script.empty());
  std::string csv =
      "frame,index,timestamp_s,ok,person_share,preprocess_ms,NN_RUN_ms,"
      "PostProcess_ms,SegProcess_ms,iou_prev,cut,error\n";
  const char* const shares[10] = {"0.3", "0.3", "0.3", "0.2", "0.2", "0.2", "0", "0", "0", "0.3"};
  const char* const ious[10] = {"", "0.9", "0.9", "0.5", "0.9", "0.9", "0", "", "", "0"};
  for (int f = 0; f < 10; ++f) {
    csv += std::to_string(f) + "," + std::to_string(f) + "," + std::to_string(f / 10.0) + ",1," +
           shares[f] + ",0.5,3,0.1,4," + ious[f] + "," + (f == 9 ? "1" : "0") + ",\n";
  }
  mkdir(dir_.File("o").c_str(), 0755);
  mkdir(dir_.File("o/r-thumbs").c_str(), 0755);
  std::string error;
  for (const char* name : {"0003", "0003-before", "0006", "0006-before", "0004", "0004-before"})
    ASSERT_TRUE(WritePng(dir_.File(std::string("o/r-thumbs/") + name + ".png"),
                         MakePhoto(200, 150, 3, 1), &error))
        << error;
  WriteBytes(dir_.File("o/r.csv"), std::vector<uint8_t>(csv.begin(), csv.end()));
  const auto pick = [](int frame, const char* iou) {
    char text[160];
    snprintf(text, sizeof(text),
             "{\"frame\":%d,\"iou\":%s,\"file\":\"r-thumbs/%04d.png\",\"before\":"
             "\"r-thumbs/%04d-before.png\"}",
             frame, iou, frame, frame);
    return std::string(text);
  };
  struct Case {
    const char* name;
    std::string flickerFrames;
    std::vector<int> shown;  // the pairs of the flicker section, in page order
  };
  for (const Case& c : {Case{"flicker", "3,6", {3, 6}}, Case{"none_below", "", {}}}) {
    SCOPED_TRACE(c.name);
    // The worst picks come by IoU; 4 is above the threshold.
    const std::string summary =
        "{\"frames\":10,\"failed\":0,\"skipped\":0,\"fps\":100,\"flicker_threshold\":0.8,"
        "\"flicker_frames\":[" +
        c.flickerFrames +
        "],\"cut_frames\":[9],\"no_person_frames\":[6,7,8],\"thumbnails\":{\"flicker\":[" +
        (c.flickerFrames.empty() ? pick(4, "0.9")
                                 : pick(6, "0") + "," + pick(3, "0.5") + "," + pick(4, "0.9")) +
        "],\"slowest\":[],\"no_person\":[{\"frame\":6,\"share\":0,\"file\":\"r-thumbs/"
        "0006.png\"}]}}";
    WriteBytes(dir_.File("o/r-summary.json"), std::vector<uint8_t>(summary.begin(), summary.end()));
    bool ok = false;
    Shell(dir_,
          "/usr/bin/python3 " + Quote(script) +
              " --csv o/r.csv --summary o/r-summary.json --out o --name r 2>&1",
          &ok);
    if (!ok) GTEST_SKIP() << "report.py cannot run (no matplotlib)";
    const std::string page = ReadText(dir_.File("o/r-report.html"));
    EXPECT_EQ(page.find("Worst flicker") != std::string::npos, !c.shown.empty()) << page;
    std::vector<int> pairs;
    const size_t stretches = page.find("Stretches with no person");
    for (size_t at = page.find("data-frame="); at != std::string::npos && at < stretches;
         at = page.find("data-frame=", at + 1))
      pairs.push_back(atoi(page.c_str() + at + 11));
    EXPECT_EQ(pairs, c.shown);
    ASSERT_NE(stretches, std::string::npos) << page;
    EXPECT_NE(page.find("to frame 8, 0.800 s (3 frames)", stretches), std::string::npos) << page;
    EXPECT_EQ(page.find("lost the person") != std::string::npos, !c.shown.empty()) << page;
    if (!c.shown.empty()) {
      EXPECT_NE(page.find("1 of them (6) lost the person"), std::string::npos);
    }

    if (system("chromium --version >/dev/null 2>&1") != 0) continue;
    const std::string shown = ShowInChromium(dir_, "o/r-report.html");
    EXPECT_EQ(shown.find("missing"), std::string::npos) << shown;
    // Each pair has its frame and stands apart from the next one.
    std::vector<std::array<double, 5>> boxes;
    for (size_t at = shown.find("pair "); at != std::string::npos;
         at = shown.find("pair ", at + 1)) {
      std::array<double, 5> b{};
      int frame = 0;
      ASSERT_EQ(sscanf(shown.c_str() + at, "pair %d %lf %lf %lf %lf %lf", &frame, &b[0], &b[1],
                       &b[2], &b[3], &b[4]),
                6)
          << shown;
      boxes.push_back(b);
    }
    ASSERT_EQ(boxes.size(), c.shown.size() + 1) << "with the stretch's: " << shown;
    for (size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_GT(boxes[i][4], 0.0) << "pair " << i << " has no border: " << shown;
      for (size_t j = 0; j < i; ++j) {
        const double apart = std::max({boxes[j][0] - boxes[i][2], boxes[i][0] - boxes[j][2],
                                       boxes[j][1] - boxes[i][3], boxes[i][1] - boxes[j][3]});
        EXPECT_GE(apart, 12.0) << "pairs " << j << " and " << i << ": " << shown;
      }
    }
  }
}

TEST_F(ClipTest, WithoutPythonOrMatplotlibOneLineSaysWhyAndTheRestIsWritten) {
  ASSERT_TRUE(Make(dir_, "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 3 -c:v ffv1 bars.mkv"));
  // A matplotlib that fails to import, first on the module path.
  mkdir(dir_.File("fake").c_str(), 0755);
  const std::string broken = "raise ImportError('no matplotlib here')\n";
  WriteBytes(dir_.File("fake/matplotlib.py"), std::vector<uint8_t>(broken.begin(), broken.end()));
  struct Case {
    std::vector<std::string> env;
    const char* message;
  };
  for (const Case& c :
       {Case{{"VMX_PYTHON=/nonexistent/python3"}, "no report: Python 3 is not installed"},
        Case{{"PYTHONPATH=" + dir_.File("fake")}, "no report: Python 3 has no matplotlib"}}) {
    const ToolRun run = RunTool(dir_, {"--model", model_, "--out", "o", "bars.mkv"}, c.env);
    EXPECT_EQ(run.exitCode, 1) << c.env[0];
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(ReadCsv(dir_.File("o/bars.csv")).size(), 4u);
    EXPECT_EQ(PlayableFrames(dir_, "o/bars-overlay.mp4"), 3);
    EXPECT_EQ(SniffFile(dir_.File("o/bars-report.html")), FileKind::kMissing);
  }
}

// Three shots: an empty grey room, then each photo. The model finding no one twice is no
// stability, and a new shot is no flicker: both are listed apart.
TEST_F(ClipTest, ShotCutsAndFramesWithNoPersonAreListedApartFromFlicker) {
  const std::string astronaut = SourceFile("third_party/photos/astronaut.png");
  const std::string camera = SourceFile("third_party/photos/camera.png");
  if (astronaut.empty() || camera.empty()) GTEST_SKIP() << "no sample photos";
  ASSERT_TRUE(Make(dir_, "-f lavfi -i color=gray:size=96x64:rate=10 -loop 1 -framerate 10 -i " +
                             Quote(astronaut) + " -loop 1 -framerate 10 -i " + Quote(camera) +
                             " -filter_complex \"[0]trim=end_frame=3,format=yuv420p[g];"
                             "[1]scale=96:64,format=yuv420p,trim=end_frame=3,setsar=1[a];"
                             "[2]scale=96:64,format=yuv420p,trim=end_frame=3,setsar=1[c];"
                             "[g][a][c]concat=n=3:v=1[v]\" -map [v] -c:v ffv1 shots.mkv"));
  const ToolRun run = RunTool(
      dir_, {"--model", model_, "--json", "--no-report", "--no-video", "--out", "o", "shots.mkv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\"cut_frames\":[3,6]"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"no_person_frames\":[0,1,2]"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"flicker_frames\":[]"), std::string::npos) << run.out;
  const auto rows = ReadCsv(dir_.File("o/shots.csv"));
  ASSERT_EQ(rows.size(), 10u);
  ASSERT_EQ(rows[0][10], "cut");
  EXPECT_EQ(rows[2][9], "") << "two empty masks have no IoU";
  EXPECT_EQ(rows[4][10], "1");
  EXPECT_NE(rows[4][9], "") << "the cut still has its IoU";
  EXPECT_EQ(rows[5][10], "0");
}

// Damage in the middle of a clip: each damaged picture is named, counted in the summary and the
// report, and the clip is not whole; every output is still written.
TEST_F(ClipTest, DamageMidwayIsNamedCountedAndMakesTheClipNotWhole) {
  struct Case {
    const char* name;
    std::function<bool(const TempDir&)> make;
    const char* file;
    const char* line;  // part of stderr
    int rows;
    const char* damaged;  // the summary's damaged_frames
    int skipped;
  };
  const Case cases[] = {
      // Entropy data broken inside the eleventh JPEG: the decoder conceals it.
      {"concealed",
       [](const TempDir& d) {
         if (!Make(d,
                   "-f lavfi -i testsrc=size=128x96:rate=10 -frames:v 20 -c:v mjpeg -q:v 3 "
                   "mj.avi"))
           return false;
         std::vector<uint8_t> bytes = ReadBytes(d.File("mj.avi"));
         const std::vector<size_t> starts = JpegStarts(bytes);
         if (starts.size() != 20) return false;
         for (size_t i = starts[10] + 700; i < starts[10] + 760; ++i) bytes[i] ^= 0x5a;
         WriteBytes(d.File("mj.avi"), bytes);
         return true;
       },
       "mj.avi", "the picture at 1.000 s (frame 10) is damaged", 20, "[10]", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.make(dir_)) << "making the fixture failed";
    const std::string out = std::string("o_") + c.name;
    const ToolRun run = RunTool(dir_, {"--model", model_, "--out", out, c.file});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(std::string(c.file) + ": " + c.line), std::string::npos) << run.err;
    const std::string stem = std::string(c.file).substr(0, std::string(c.file).rfind('.'));
    const std::string summary = ReadText(dir_.File(out + "/" + stem + "-summary.json"));
    EXPECT_EQ(SummaryField(summary, "skipped"), std::to_string(c.skipped)) << summary;
    EXPECT_NE(summary.find(std::string("\"damaged_frames\":") + c.damaged), std::string::npos)
        << summary;
    EXPECT_EQ(static_cast<int>(ReadCsv(dir_.File(out + "/" + stem + ".csv")).size()) - 1, c.rows);
    EXPECT_EQ(PlayableFrames(dir_, out + "/" + stem + "-overlay.mp4"), c.rows);
    const std::string page = ReadText(dir_.File(out + "/" + stem + "-report.html"));
    EXPECT_NE(page.find(std::string(c.damaged) == "[]" ? "1 skipped" : "1 damaged"),
              std::string::npos);
  }
}

// A disk that fills up: every file that could not be written is named, none is left cut short
// to pass for whole, and nothing says the outputs are in place.
TEST_F(ClipTest, FullDiskIsAFailureAndLeavesNoSummaryCutShort) {
  ASSERT_TRUE(Make(dir_, "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 3 -c:v ffv1 bars.mkv"));
  // Room for the record and the masks (a few hundred bytes each), not for the summary.
  const ToolRun run =
      RunTool(dir_, {"--model", model_, "--no-video", "--out", "o", "bars.mkv"}, {}, false, 1000);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("cannot write o/bars-summary.json: File too large"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("no report: it is drawn from o/bars-summary.json"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.find("outputs in"), std::string::npos) << run.out;
  EXPECT_EQ(SniffFile(dir_.File("o/bars-summary.json")), FileKind::kMissing);
  EXPECT_EQ(ReadCsv(dir_.File("o/bars.csv")).size(), 4u);
}

// Reads what the tool writes to a terminal on standard error.
std::string RunOnTerminal(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = {VMX_SEG_TOOL};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    const int out = open(dir.File("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, 1) < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string seen;
  char chunk[4096];
  ssize_t got;
  while (pid > 0 && (got = read(terminal, chunk, sizeof(chunk))) > 0) seen.append(chunk, got);
  if (terminal >= 0) close(terminal);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  return seen;
}

TEST_F(ClipTest, ProgressBarOnATerminalOnly) {
  ASSERT_TRUE(Make(dir_, "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 6 -c:v ffv1 bars.mkv"));
  const std::string bar =
      RunOnTerminal(dir_, {"--model", model_, "--no-report", "--out", "o", "bars.mkv"});
  EXPECT_NE(bar.find("] 6/6 frames"), std::string::npos) << bar;
  EXPECT_NE(bar.find(" fps "), std::string::npos) << bar;
  EXPECT_NE(bar.find(" left"), std::string::npos) << bar;
  for (const char* quiet : {"--quiet", "--json"}) {
    const std::string none =
        RunOnTerminal(dir_, {"--model", model_, quiet, "--no-report", "--out", "o", "bars.mkv"});
    EXPECT_EQ(none.find("frames"), std::string::npos) << quiet << ": " << none;
  }
  const ToolRun piped = RunTool(dir_, {"--model", model_, "--no-report", "--out", "o", "bars.mkv"});
  EXPECT_EQ(piped.exitCode, 0);
  EXPECT_EQ(piped.err.find("] 6/6"), std::string::npos) << piped.err;
}

#if !VMX_HAVE_FFMPEG
TEST(ClipWithoutFfmpegTest, TheToolSaysItReadsNoClips) {
  TempDir dir;
  WriteBytes(dir.File("clip.mp4"), std::vector<uint8_t>(64, 0));
  WriteBytes(dir.File("m"), {1});
  const ToolRun run = RunTool(dir, {"--model", "m", "clip.mp4"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("clip.mp4: looks like a clip, but this velmorandix-seg was built without "
                         "FFmpeg"),
            std::string::npos)
      << run.err;
}
#endif

}  // namespace
}  // namespace tool
}  // namespace vmx
