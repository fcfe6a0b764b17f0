#include "tools/photos/nv12.h"

#include <gtest/gtest.h>

#include <random>

#include "preprocess/rgb_convert.h"
#include "tests/common/log_capture.h"
#include "tests/tools/tool_test_util.h"

namespace vmx {
namespace tool {
namespace {

// Bounds measured on the seeded images below (block-uniform: max 1, mean 0.252; photo-like with
// per-pixel colour noise that chroma subsampling cannot keep: max 10, mean 2.159).
constexpr int kBlockUniformMaxError = 1;
constexpr double kBlockUniformMeanError = 0.26;
constexpr int kPhotoMaxError = 10;
constexpr double kPhotoMeanError = 2.2;

// The library's RGB planes of a tight NV12 frame, interleaved like a photo.
Image LibraryRgb(const Nv12Frame& frame) {
  std::vector<uint8_t> planes(static_cast<size_t>(frame.width) * frame.height * 3, 0xa5);
  EXPECT_TRUE(
      ConvertNV12ToRGB(frame.bytes.data(), planes.data(), frame.width, frame.height, frame.width));
  Image rgb;
  rgb.width = frame.width;
  rgb.height = frame.height;
  rgb.channels = 3;
  const size_t plane = static_cast<size_t>(frame.width) * frame.height;
  rgb.pixels.resize(plane * 3);
  for (size_t p = 0; p < plane; ++p) {
    for (int c = 0; c < 3; ++c) rgb.pixels[p * 3 + c] = planes[c * plane + p];
  }
  return rgb;
}

struct Difference {
  int max = 0;
  double mean = 0.0;
};

Difference Compare(const Image& photo, const Image& back) {
  Difference d;
  long sum = 0;
  for (size_t i = 0; i < photo.pixels.size(); ++i) {
    const int e = std::abs(photo.pixels[i] - back.pixels[i]);
    d.max = std::max(d.max, e);
    sum += e;
  }
  d.mean = static_cast<double>(sum) / photo.pixels.size();
  return d;
}

TEST(Nv12Test, ToolConversionMatchesTheLibraryBitForBit) {
  std::mt19937 random(7);
  for (const auto& size :
       std::vector<std::pair<int, int>>{{2, 2}, {16, 10}, {488, 488}, {34, 62}}) {
    Nv12Frame frame;
    frame.width = size.first;
    frame.height = size.second;
    frame.bytes.resize(static_cast<size_t>(frame.width) * frame.height * 3 / 2);
    for (uint8_t& b : frame.bytes) b = static_cast<uint8_t>(random());
    Image tool;
    Nv12ToRgb(frame.bytes.data(), frame.width, frame.height, frame.width, frame.height, &tool);
    const Image library = LibraryRgb(frame);
    ASSERT_EQ(tool.pixels, library.pixels) << size.first << "x" << size.second;
  }
}

TEST(Nv12Test, ToolConversionHonoursStrideAndScanline) {
  // A 4 x 2 frame inside a 6-byte pitch and 3 luma rows: padding bytes must not be read as pixels.
  const std::vector<uint8_t> padded = {10, 20, 30, 40, 0,  0,  50,  60,  70, 80, 0, 0,
                                       99, 99, 99, 99, 99, 99, 100, 200, 90, 60, 7, 7};
  Image rgb;
  Nv12ToRgb(padded.data(), 4, 2, 6, 3, &rgb);
  uint8_t expected[3];
  Nv12PixelToRgb(70, 90, 60, expected);
  EXPECT_EQ(rgb.pixels[(1 * 4 + 2) * 3 + 0], expected[0]);
  EXPECT_EQ(rgb.pixels[(1 * 4 + 2) * 3 + 1], expected[1]);
  EXPECT_EQ(rgb.pixels[(1 * 4 + 2) * 3 + 2], expected[2]);
  Nv12PixelToRgb(10, 100, 200, expected);
  EXPECT_EQ(rgb.pixels[0], expected[0]);
  EXPECT_EQ(rgb.pixels[1], expected[1]);
  EXPECT_EQ(rgb.pixels[2], expected[2]);
}

TEST(Nv12Test, PixelConversionKnownValues) {
  struct Case {
    int y, u, v, r, g, b;
  };
  const Case cases[] = {{128, 128, 128, 128, 128, 128},
                        {100, 90, 200, 200, 61, 32},
                        {0, 0, 128, 0, 43, 0},
                        {255, 128, 255, 255, 164, 255},
                        {0, 255, 0, 0, 47, 224}};
  for (const Case& c : cases) {
    uint8_t rgb[3];
    Nv12PixelToRgb(c.y, c.u, c.v, rgb);
    EXPECT_EQ(rgb[0], c.r) << c.y << "," << c.u << "," << c.v;
    EXPECT_EQ(rgb[1], c.g) << c.y << "," << c.u << "," << c.v;
    EXPECT_EQ(rgb[2], c.b) << c.y << "," << c.u << "," << c.v;
  }
}

// Every grey is reachable, so a grey photo comes back exactly.
TEST(Nv12Test, GreyPhotoRoundTripIsExact) {
  Image photo = MakePhoto(64, 32, 1, 3);
  for (int v = 0; v < 256; ++v) photo.pixels[v] = static_cast<uint8_t>(v);
  Nv12Frame frame;
  PhotoToNv12(photo, &frame);
  const Image back = LibraryRgb(frame);
  for (size_t p = 0; p < photo.pixels.size(); ++p) {
    for (int c = 0; c < 3; ++c) ASSERT_EQ(back.pixels[p * 3 + c], photo.pixels[p]) << "pixel " << p;
  }
}

// A colour shared by a whole 2 x 2 block loses nothing to chroma subsampling: only the integer
// grid of Y, U and V limits how close it comes back.
TEST(Nv12Test, BlockUniformColoursComeBackWithinOneStep) {
  std::mt19937 random(11);
  Image photo;
  photo.width = 256;
  photo.height = 256;
  photo.channels = 3;
  photo.pixels.resize(256 * 256 * 3);
  for (int by = 0; by < 256; by += 2) {
    for (int bx = 0; bx < 256; bx += 2) {
      const uint8_t colour[3] = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                 static_cast<uint8_t>(random())};
      for (int k = 0; k < 4; ++k) {
        uint8_t* p = &photo.pixels[((by + k / 2) * 256 + bx + k % 2) * 3];
        std::copy(colour, colour + 3, p);
      }
    }
  }
  Nv12Frame frame;
  PhotoToNv12(photo, &frame);
  const Difference d = Compare(photo, LibraryRgb(frame));
  printf("block-uniform random colours: max %d, mean %.4f\n", d.max, d.mean);
  EXPECT_LE(d.max, kBlockUniformMaxError);
  EXPECT_LE(d.mean, kBlockUniformMeanError);
}

TEST(Nv12Test, PhotoLikeImageRoundTripIsClose) {
  const Image photo = MakePhoto(320, 240, 3, 5);
  Nv12Frame frame;
  PhotoToNv12(photo, &frame);
  const Difference d = Compare(photo, LibraryRgb(frame));
  printf("photo-like image: max %d, mean %.4f\n", d.max, d.mean);
  EXPECT_LE(d.max, kPhotoMaxError);
  EXPECT_LE(d.mean, kPhotoMeanError);
}

// The sample photos of scripts/fetch_photos.sh, when they are there: the colour photo loses only
// at sharp colour edges, where one chroma pair serves two colours (measured: mean 1.290, max 45,
// 87.9% of the values within 2 levels); the grey one comes back exactly.
TEST(Nv12Test, SamplePhotosRoundTrip) {
  const std::string dir = std::string(VMX_SOURCE_DIR) + "/third_party/photos/";
  struct Sample {
    const char* name;
    int maxError;
    double meanError;
  };
  int found = 0;
  for (const Sample& s : {Sample{"astronaut.png", 45, 1.30}, Sample{"camera.png", 0, 0.0}}) {
    Image photo;
    std::string error;
    if (!ReadPhoto(dir + s.name, &photo, &error)) continue;
    ++found;
    Nv12Frame frame;
    PhotoToNv12(photo, &frame);
    const Difference d = Compare(photo, LibraryRgb(frame));
    EXPECT_LE(d.max, s.maxError) << s.name;
    EXPECT_LE(d.mean, s.meanError) << s.name;
  }
  if (found == 0) GTEST_SKIP() << "no sample photos: run scripts/fetch_photos.sh";
}

// Large photos are converted on several threads: every row must still be written once.
TEST(Nv12Test, LargePhotoRoundTripIsCloseEverywhere) {
  const Image photo = MakePhoto(1202, 1001, 3, 8);
  Nv12Frame frame;
  PhotoToNv12(photo, &frame);
  ASSERT_EQ(frame.width, 1202);
  ASSERT_EQ(frame.height, 1002);
  const Image back = LibraryRgb(frame);
  Difference worst;
  for (int y = 0; y < photo.height; ++y) {
    Image row, rowBack;
    row.pixels.assign(photo.pixels.begin() + y * 1202 * 3,
                      photo.pixels.begin() + (y + 1) * 1202 * 3);
    rowBack.pixels.assign(back.pixels.begin() + y * 1202 * 3,
                          back.pixels.begin() + (y + 1) * 1202 * 3);
    const Difference d = Compare(row, rowBack);
    worst.max = std::max(worst.max, d.max);
    worst.mean = std::max(worst.mean, d.mean);
  }
  EXPECT_LE(worst.max, kPhotoMaxError);
  EXPECT_LE(worst.mean, 2 * kPhotoMeanError);  // the worst row, not the mean of all rows
}

TEST(Nv12Test, OddSidesArePaddedByRepeatingTheEdge) {
  // Grey, so that every pixel comes back exactly and the padding shows as a copy of the edge.
  const Image photo = MakePhoto(5, 3, 1, 9);
  Nv12Frame frame;
  PhotoToNv12(photo, &frame);
  EXPECT_EQ(frame.width, 6);
  EXPECT_EQ(frame.height, 4);
  EXPECT_TRUE(frame.paddedRight);
  EXPECT_TRUE(frame.paddedBottom);
  ASSERT_EQ(frame.bytes.size(), 6u * 4u * 3u / 2u);
  const Image back = LibraryRgb(frame);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      const int sx = std::min(x, 4), sy = std::min(y, 2);
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(back.pixels[(y * 6 + x) * 3 + c], photo.pixels[sy * 5 + sx]) << x << "," << y;
      }
    }
  }
  Nv12Frame even;
  PhotoToNv12(MakePhoto(4, 2, 3, 9), &even);
  EXPECT_FALSE(even.paddedRight || even.paddedBottom);
  EXPECT_EQ(even.width, 4);
  EXPECT_EQ(even.height, 2);
}

struct SizeCase {
  const char* name;
  uint32_t width, height, stride, scanline;
  uint64_t fileBytes;
  uint64_t frames;  // 0: refused
  const char* hint;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class Nv12SizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(Nv12SizeTest, CountsWholeFramesOnly) {
  const SizeCase& c = GetParam();
  uint64_t frames = 0;
  std::string error;
  const bool ok =
      CountNv12Frames(c.fileBytes, c.width, c.height, c.stride, c.scanline, &frames, &error);
  EXPECT_EQ(ok, c.frames != 0) << error;
  if (ok) {
    EXPECT_EQ(frames, c.frames);
  } else {
    EXPECT_NE(error.find("not a whole number"), std::string::npos) << error;
    EXPECT_EQ(error.find("also padded") != std::string::npos, c.hint != nullptr) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Nv12SizeTest,
    testing::Values(
        SizeCase{"tight_one", 640, 480, 640, 480, 640 * 720, 1, nullptr},
        SizeCase{"tight_three", 640, 480, 640, 480, 3 * 640 * 720, 3, nullptr},
        SizeCase{"padded_1080p", 1920, 1080, 2048, 1088, 2048ull * (1088 + 540), 1, nullptr},
        SizeCase{"odd_height", 6, 5, 6, 5, 6 * (5 + 2), 1, nullptr},
        SizeCase{"one_byte_short", 640, 480, 640, 480, 640 * 720 - 1, 0, nullptr},
        SizeCase{"one_byte_long", 640, 480, 640, 480, 640 * 720 + 1, 0, nullptr},
        SizeCase{"empty", 640, 480, 640, 480, 0, 0, nullptr},
        SizeCase{"chroma_padded_too", 1920, 1080, 2048, 1088, 2048ull * 1632, 0, "hint"}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(Nv12Test, FrameBytesUse64Bits) {
  EXPECT_EQ(Nv12FrameBytes(65536, 1 << 20, 65536), (uint64_t{1} << 20) * (65536 + 32768));
}

}  // namespace
}  // namespace tool
}  // namespace vmx
