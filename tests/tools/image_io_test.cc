#include "tools/photos/image_io.h"

#include <gtest/gtest.h>
#include <png.h>
#include <string.h>

#include "tests/tools/tool_test_util.h"

namespace vmx {
namespace tool {
namespace {

TEST(ImageIoTest, PngRoundTripIsExact) {
  TempDir dir;
  for (const Image& image :
       {MakePhoto(1, 1, 3, 1), MakePhoto(37, 19, 3, 2), MakePhoto(8, 5, 1, 3)}) {
    const std::string path = dir.File("round.png");
    std::string error;
    ASSERT_TRUE(WritePng(path, image, &error)) << error;
    EXPECT_EQ(SniffFile(path), FileKind::kPng);
    Image back;
    ASSERT_TRUE(ReadPhoto(path, &back, &error)) << error;
    ASSERT_EQ(back.width, image.width);
    ASSERT_EQ(back.height, image.height);
    ASSERT_EQ(back.channels, 3);
    for (size_t p = 0; p < size_t{static_cast<size_t>(image.width)} * image.height; ++p) {
      for (int c = 0; c < 3; ++c) {
        // A grey PNG is read as RGB with three equal channels.
        ASSERT_EQ(back.pixels[p * 3 + c],
                  image.pixels[p * image.channels + (image.channels == 3 ? c : 0)])
            << image.width << "x" << image.height << " pixel " << p;
      }
    }
  }
}

// Smooth gradients, which JPEG keeps well even with its halved chroma.
Image Gradient(int width, int height, int channels) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int values[3] = {x * 255 / width, y * 255 / height, (x + y) * 127 / (width + height)};
      for (int c = 0; c < channels; ++c) image.pixels.push_back(static_cast<uint8_t>(values[c]));
    }
  }
  return image;
}

TEST(ImageIoTest, JpegRoundTripIsClose) {
  TempDir dir;
  for (const Image& image : {Gradient(64, 48, 3), Gradient(33, 17, 1)}) {
    const std::string path = dir.File("round.jpg");
    std::string error;
    ASSERT_TRUE(WriteJpeg(path, image, 95, &error)) << error;
    EXPECT_EQ(SniffFile(path), FileKind::kJpeg);
    Image back;
    ASSERT_TRUE(ReadPhoto(path, &back, &error)) << error;
    ASSERT_EQ(back.width, image.width);
    ASSERT_EQ(back.height, image.height);
    ASSERT_EQ(back.channels, 3);
    long sum = 0;
    for (size_t p = 0; p < size_t{static_cast<size_t>(image.width)} * image.height; ++p) {
      for (int c = 0; c < 3; ++c) {
        sum += std::abs(back.pixels[p * 3 + c] -
                        image.pixels[p * image.channels + (image.channels == 3 ? c : 0)]);
      }
      if (image.channels == 1) {
        EXPECT_EQ(back.pixels[p * 3], back.pixels[p * 3 + 1]);
        EXPECT_EQ(back.pixels[p * 3], back.pixels[p * 3 + 2]);
      }
    }
    EXPECT_LT(static_cast<double>(sum) / back.pixels.size(), 1.5) << image.channels;
  }
}

TEST(ImageIoTest, TransparentPngIsReadWithoutAlpha) {
  TempDir dir;
  const uint8_t rgba[] = {200, 100, 50, 255, 10, 20, 30, 0};
  png_image png;
  memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  png.width = 2;
  png.height = 1;
  png.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&png, dir.File("a.png").c_str(), 0, rgba, 0, nullptr));
  Image back;
  std::string error;
  ASSERT_TRUE(ReadPhoto(dir.File("a.png"), &back, &error)) << error;
  ASSERT_EQ(back.channels, 3);
  ASSERT_EQ(back.pixels.size(), 6u);
  EXPECT_EQ(back.pixels[0], 200);  // opaque: as it is
  EXPECT_EQ(back.pixels[1], 100);
  EXPECT_EQ(back.pixels[2], 50);
}

struct BadFile {
  const char* name;
  const char* expected;  // part of the message
};

void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class ImageIoBadFileTest : public testing::TestWithParam<BadFile> {};

TEST_P(ImageIoBadFileTest, IsRefusedWithAMessage) {
  TempDir dir;
  const Image photo = MakePhoto(64, 64, 3, 6);
  std::string error;
  ASSERT_TRUE(WritePng(dir.File("good.png"), photo, &error));
  ASSERT_TRUE(WriteJpeg(dir.File("good.jpg"), photo, 90, &error));
  std::vector<uint8_t> png = ReadBytes(dir.File("good.png"));
  std::vector<uint8_t> jpeg = ReadBytes(dir.File("good.jpg"));
  const std::string name = GetParam().name;
  std::string path = dir.File(name);
  if (name == "truncated.png") {
    png.resize(png.size() / 2);
    WriteBytes(path, png);
  } else if (name == "corrupt.png") {
    for (size_t i = 40; i < png.size(); i += 7) png[i] ^= 0x5a;
    WriteBytes(path, png);
  } else if (name == "truncated.jpg") {
    jpeg.resize(jpeg.size() / 2);
    WriteBytes(path, jpeg);
  } else if (name == "header_only.jpg") {
    jpeg.resize(3);
    WriteBytes(path, jpeg);
  } else if (name == "text.png") {
    WriteBytes(path, {'h', 'e', 'l', 'l', 'o'});
  } else if (name == "empty.png") {
    WriteBytes(path, {});
  }
  Image image;
  EXPECT_FALSE(ReadPhoto(path, &image, &error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find(GetParam().expected), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Files, ImageIoBadFileTest,
                         testing::Values(BadFile{"missing.png", "No such file"},
                                         BadFile{"truncated.png", "PNG"},
                                         BadFile{"corrupt.png", "PNG"},
                                         BadFile{"truncated.jpg", "corrupt JPEG"},
                                         BadFile{"header_only.jpg", "corrupt JPEG"},
                                         BadFile{"text.png", "neither a PNG nor a JPEG"},
                                         BadFile{"empty.png", "neither a PNG nor a JPEG"}),
                         [](const testing::TestParamInfo<BadFile>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) c = c == '.' ? '_' : c;
                           return name;
                         });

TEST(ImageIoTest, WriteRefusesAnInconsistentImageAndAnUnwritablePath) {
  TempDir dir;
  Image image = MakePhoto(4, 4, 3, 1);
  std::string error;
  EXPECT_FALSE(WritePng(dir.File("missing-dir/x.png"), image, &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  image.pixels.pop_back();
  EXPECT_FALSE(WritePng(dir.File("x.png"), image, &error));
  EXPECT_FALSE(WriteJpeg(dir.File("x.jpg"), image, 90, &error));
}

}  // namespace
}  // namespace tool
}  // namespace vmx
