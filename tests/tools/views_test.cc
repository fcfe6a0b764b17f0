#include "tools/dumps/views.h"

#include <gtest/gtest.h>
#include <math.h>

namespace vmx {
namespace tool {
namespace {

std::vector<float> LeftHalfMask() {
  std::vector<float> mask(kMaskValues, 0.0f);
  for (int y = 0; y < kMaskSide; ++y) {
    for (int x = 0; x < kMaskSide / 2; ++x) mask[y * kMaskSide + x] = 255.0f;
  }
  return mask;
}

TEST(ViewsTest, PersonShareCountsMaskPixels) {
  EXPECT_DOUBLE_EQ(PersonShare(LeftHalfMask().data(), kMaskValues), 0.5);
  std::vector<float> none(kMaskValues, 0.0f);
  EXPECT_EQ(PersonShare(none.data(), kMaskValues), 0.0);
  EXPECT_EQ(PersonShare(none.data(), 0), 0.0);
}

TEST(ViewsTest, ScaledMaskKeepsTheRegionAtAnySize) {
  const std::vector<float> mask = LeftHalfMask();
  for (const auto& size :
       std::vector<std::pair<int, int>>{{244, 100}, {1921, 1080}, {61, 3}, {1, 1}}) {
    const Image full = ScaleMask(mask.data(), size.first, size.second, size.first, size.second);
    ASSERT_EQ(full.width, size.first);
    ASSERT_EQ(full.height, size.second);
    ASSERT_EQ(full.channels, 1);
    for (int y = 0; y < full.height; ++y) {
      for (int x = 0; x < full.width; ++x) {
        const double gx = (x + 0.5) * kMaskSide / full.width;  // grid position of the pixel centre
        const uint8_t v = full.pixels[static_cast<size_t>(y) * full.width + x];
        if (gx < kMaskSide / 2 - 0.5) {
          ASSERT_EQ(v, 255) << x << "," << y;
        } else if (gx > kMaskSide / 2 + 0.5) {
          ASSERT_EQ(v, 0) << x << "," << y;
        }
        ASSERT_TRUE(v == 0 || v == 255);
      }
    }
  }
}

TEST(ViewsTest, ScaledMaskOfAPaddedFrameCoversThePhotoOnly) {
  // A 3 x 1 photo padded to 4 x 2: the photo's pixels map to the first three quarters of the grid.
  std::vector<float> mask(kMaskValues, 0.0f);
  for (int y = 0; y < kMaskSide; ++y) {
    for (int x = 3 * kMaskSide / 4 + 2; x < kMaskSide; ++x) mask[y * kMaskSide + x] = 255.0f;
  }
  const Image full = ScaleMask(mask.data(), 3, 1, 4, 2);
  EXPECT_EQ(full.pixels, (std::vector<uint8_t>{0, 0, 0}));
}

TEST(ViewsTest, FloatGridClampsAndDropsNotANumber) {
  const float values[] = {-5.0f, 0.0f, 127.6f, 255.0f, 1e9f, nanf("")};
  const Image image = FloatGridToImage(values, 6, 1);
  EXPECT_EQ(image.pixels, (std::vector<uint8_t>{0, 0, 128, 255, 255, 0}));
}

TEST(ViewsTest, OverlayTintsThePersonAndDimsTheRest) {
  Image photo;
  photo.width = 2;
  photo.height = 1;
  photo.channels = 3;
  photo.pixels = {100, 100, 100, 100, 100, 100};
  Image mask;
  mask.width = 2;
  mask.height = 1;
  mask.channels = 1;
  mask.pixels = {255, 0};
  const Image overlay = OverlayMask(photo, mask);
  EXPECT_GT(overlay.pixels[0], 100);  // tinted towards magenta
  EXPECT_LT(overlay.pixels[1], 100);
  EXPECT_EQ(overlay.pixels[3], 40);  // background at two fifths
  EXPECT_EQ(overlay.pixels[4], 40);
  EXPECT_EQ(overlay.pixels[5], 40);
}

TEST(ViewsTest, PlanesAndBgrBecomeRgb) {
  const uint8_t planes[] = {1, 2, 10, 20, 100, 200};  // R plane, G plane, B plane of 2 pixels
  const int rgbOrder[3] = {0, 1, 2};
  EXPECT_EQ(PlanesToImage(planes, 2, 1, rgbOrder).pixels,
            (std::vector<uint8_t>{1, 10, 100, 2, 20, 200}));
  const int bgrOrder[3] = {2, 1, 0};
  EXPECT_EQ(PlanesToImage(planes, 2, 1, bgrOrder).pixels,
            (std::vector<uint8_t>{100, 10, 1, 200, 20, 2}));
  const uint8_t bgr[] = {3, 2, 1, 6, 5, 4};
  EXPECT_EQ(BgrToImage(bgr, 2, 1).pixels, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(ViewsTest, TurnImageMirrorsFirstThenTurnsClockwise) {
  // a b c
  // d e f
  Image grey;
  grey.width = 3;
  grey.height = 2;
  grey.channels = 1;
  grey.pixels = {'a', 'b', 'c', 'd', 'e', 'f'};
  struct Case {
    bool mirrored;
    int clockwise;
    int width;
    const char* rows;
  };
  for (const Case& c :
       {Case{false, 0, 3, "abcdef"}, Case{false, 90, 2, "daebfc"}, Case{false, 180, 3, "fedcba"},
        Case{false, 270, 2, "cfbead"}, Case{true, 0, 3, "cbafed"}, Case{true, 90, 2, "fcebda"},
        Case{true, 270, 2, "adbecf"}}) {
    const Image turned = TurnImage(grey, c.mirrored, c.clockwise);
    EXPECT_EQ(turned.width, c.width) << c.mirrored << " " << c.clockwise;
    EXPECT_EQ(turned.height, 6 / c.width);
    EXPECT_EQ(std::string(turned.pixels.begin(), turned.pixels.end()), c.rows)
        << c.mirrored << " " << c.clockwise;
  }
}

}  // namespace
}  // namespace tool
}  // namespace vmx
