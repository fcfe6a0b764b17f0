#include "tools/dumps/dumps.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "tests/tools/tool_test_util.h"
#include "tools/dumps/views.h"
#include "tools/photos/image_io.h"

namespace vmx {
namespace tool {
namespace {

std::vector<uint8_t> FloatBytes(const std::vector<float>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(float));
  memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The pixel at index |p| of an RGB image.
std::vector<int> Pixel(const Image& image, size_t p) {
  return {image.pixels[p * 3], image.pixels[p * 3 + 1], image.pixels[p * 3 + 2]};
}

// Dump files with a recognisable pixel at index 5 of every plane or grid.
class DumpsTest : public testing::Test {
 protected:
  void WriteAll(int nnVersion) {
    std::vector<uint8_t> nv12(kRgbPlaneBytes * 3 / 2, 128);
    nv12[5] = 77;  // luma of pixel 5 with neutral chroma: grey 77
    WriteBytes(dir_.File("YUVResize.yuv"), nv12);
    std::vector<uint8_t> planes(kRgbPlaneBytes * 3, 0);
    planes[5] = 10;
    planes[kRgbPlaneBytes + 5] = 20;
    planes[2 * kRgbPlaneBytes + 5] = 30;
    WriteBytes(dir_.File("1.yuv"), planes);
    WriteBytes(dir_.File("RotateRGB.yuv"), planes);
    std::vector<uint8_t> input(kRgbPlaneBytes * 3, 0);
    if (nnVersion == 1) {
      input[15] = 30;  // B, G, R of pixel 5
      input[16] = 20;
      input[17] = 10;
    } else {
      input[5] = 30;
      input[kRgbPlaneBytes + 5] = 20;
      input[2 * kRgbPlaneBytes + 5] = 10;
    }
    WriteBytes(dir_.File("inputData.yuv"), input);
    std::vector<float> scores(kMaskValues, -100.0f);
    scores[5] = 0.0f;
    scores[6] = 50.0f;
    scores[7] = nanf("");
    WriteBytes(dir_.File("netOutFloat.yuv"), FloatBytes(scores));
    std::vector<float> mask(kMaskValues, 0.0f);
    mask[5] = 255.0f;
    WriteBytes(dir_.File("netOut0255.yuv"), FloatBytes(mask));
    WriteBytes(dir_.File("0.yuv"), FloatBytes(mask));
    std::vector<uint8_t> conn(kMaskValues, 0);
    conn[5] = 255;
    WriteBytes(dir_.File("conn.yuv"), conn);
  }

  TempDir dir_;
  TempDir out_;
};

TEST_F(DumpsTest, EveryDumpBecomesTheImageItHolds) {
  for (int nnVersion : {1, 2}) {
    WriteAll(nnVersion);
    DumpReport report;
    ASSERT_TRUE(ConvertDumps(dir_.path(), out_.path(), nnVersion, &report));
    EXPECT_EQ(report.converted, 8);
    EXPECT_EQ(report.missing, 0);
    const std::vector<int> rgb = {10, 20, 30};
    EXPECT_EQ(Pixel(ReadPng(out_.File("YUVResize.png")), 5), (std::vector<int>{77, 77, 77}));
    EXPECT_EQ(Pixel(ReadPng(out_.File("1.png")), 5), rgb);
    EXPECT_EQ(Pixel(ReadPng(out_.File("RotateRGB.png")), 5), rgb);
    EXPECT_EQ(Pixel(ReadPng(out_.File("inputData.png")), 5), rgb) << "nnVersion " << nnVersion;
    EXPECT_EQ(Pixel(ReadPng(out_.File("inputData.png")), 4), (std::vector<int>{0, 0, 0}));
    const Image scores = ReadPng(out_.File("netOutFloat.png"));
    ASSERT_EQ(scores.width, kMaskSide);
    EXPECT_EQ(scores.pixels[5 * 3], 128);  // logit 0: probability one half
    EXPECT_EQ(scores.pixels[6 * 3], 255);
    EXPECT_EQ(scores.pixels[7 * 3], 0);  // not a number
    EXPECT_EQ(scores.pixels[8 * 3], 0);
    for (const char* name : {"netOut0255.png", "conn.png", "0.png"}) {
      const Image mask = ReadPng(out_.File(name));
      ASSERT_EQ(mask.width, kMaskSide) << name;
      ASSERT_EQ(mask.height, kMaskSide) << name;
      EXPECT_EQ(mask.pixels[5 * 3], 255) << name;
      EXPECT_EQ(mask.pixels[4 * 3], 0) << name;
    }
  }
}

TEST_F(DumpsTest, MissingFilesAreNotedAndWrongSizesFail) {
  WriteAll(1);
  ASSERT_EQ(remove(dir_.File("conn.yuv").c_str()), 0);
  std::vector<uint8_t> shortDump(100, 0);
  WriteBytes(dir_.File("0.yuv"), shortDump);
  DumpReport report;
  EXPECT_FALSE(ConvertDumps(dir_.path(), out_.path(), 1, &report));
  EXPECT_EQ(report.converted, 6);
  EXPECT_EQ(report.missing, 1);
  EXPECT_EQ(report.failed, 1);
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_NE(report.notes[0].find("conn.yuv"), std::string::npos);
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_NE(report.errors[0].find("100 bytes, expected 59536"), std::string::npos)
      << report.errors[0];
  EXPECT_EQ(SniffFile(out_.File("0.png")), FileKind::kMissing);
}

TEST_F(DumpsTest, AnEmptyDirectoryConvertsNothing) {
  DumpReport report;
  EXPECT_FALSE(ConvertDumps(dir_.path(), out_.path(), 1, &report));
  EXPECT_EQ(report.missing, 8);
  EXPECT_EQ(report.converted, 0);
}

}  // namespace
}  // namespace tool
}  // namespace vmx
