#include "postprocess/connected_components.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/common/log_capture.h"
#include "tests/lifecycle/library_allocs.h"

namespace vmx {
namespace {

using Image = std::vector<uint8_t>;
using Labels = std::vector<int32_t>;

Image Checkerboard(int width, int height) {
  Image image(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image[static_cast<size_t>(y) * width + x] = (x + y) % 2 ? 255 : 0;
    }
  }
  return image;
}

struct LabelCase {
  const char* name;
  int width;
  int height;
  Image image;
  Labels result;
  int32_t count;
  int32_t labelNum;  // provisional labels handed out
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class LabelExampleTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelExampleTest, ExactResult) {
  const LabelCase& c = GetParam();
  ConnectedComponentsLabeling labeling;
  ASSERT_EQ(labeling.Init(), 0);
  Labels result(c.image.size(), -7);
  EXPECT_EQ(labeling.Connected(c.image.data(), result.data(), c.width, c.height), c.count);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(labeling.LabelNum(), c.labelNum);
  EXPECT_EQ(labeling.Capacity(), 128);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LabelExampleTest,
    ::testing::Values(
        // The zero region's labels 0 and 2 merge under entry 2, the second root; the 255 pixel's
        // entry 1 is the first root and gets component 0.
        LabelCase{"threeByTwo", 3, 2, {0, 255, 0, 0, 0, 0}, {1, 0, 1, 1, 1, 1}, 2, 3},
        // Two merges in one row: the second finds the root of the first merge's tree.
        LabelCase{
            "comb", 5, 2, {0, 1, 0, 1, 0, 0, 0, 0, 0, 0}, {2, 0, 2, 1, 2, 2, 2, 2, 2, 2}, 3, 5},
        LabelCase{"allZero", 4, 3, Image(12, 0), Labels(12, 0), 1, 1},
        LabelCase{"all255", 4, 3, Image(12, 255), Labels(12, 0), 1, 1},
        // Pixels that touch only at a corner are not neighbours, whatever their value.
        LabelCase{"cornerTouch", 2, 2, {255, 0, 0, 255}, {0, 1, 2, 3}, 4, 4},
        LabelCase{"diagonal255",
                  3,
                  3,
                  {255, 0, 0, 0, 255, 0, 0, 0, 255},
                  {0, 1, 1, 2, 3, 1, 2, 2, 4},
                  5,
                  5},
        LabelCase{"widthOne", 1, 4, {5, 5, 7, 5}, {0, 0, 1, 2}, 3, 3},
        LabelCase{"heightOne", 5, 1, {1, 1, 2, 2, 1}, {0, 0, 1, 1, 2}, 3, 3},
        LabelCase{"singlePixel", 1, 1, {9}, {0}, 1, 1},
        // No value is special: 0 and 1 are as different as 0 and 255.
        LabelCase{"anyValues", 3, 1, {0, 1, 0}, {0, 1, 2}, 3, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectedComponentsTest, CheckerboardGrowsTheTable) {
  const Image image = Checkerboard(122, 122);
  ConnectedComponentsLabeling labeling;
  ASSERT_EQ(labeling.Init(), 0);
  Labels result(image.size(), -7);
  ASSERT_EQ(labeling.Connected(image.data(), result.data(), 122, 122), 14884);
  EXPECT_EQ(labeling.Capacity(), 16384);
  EXPECT_EQ(labeling.LabelNum(), 14884);
  // Every pixel is its own root, and roots are numbered in raster order.
  for (size_t p = 0; p < result.size(); ++p) ASSERT_EQ(result[p], static_cast<int32_t>(p)) << p;
  const LabelNode* table = labeling.LabelTable();
  for (int32_t i = labeling.LabelNum(); i < labeling.Capacity(); ++i) {
    ASSERT_TRUE(table[i].parent == 0 && table[i].finalLabel == 0) << i;
  }
}

// Component of every pixel by a plain breadth-first flood fill; returns the component count.
int32_t FloodFill(const Image& image, int width, int height, Labels* component) {
  component->assign(image.size(), -1);
  int32_t count = 0;
  std::vector<size_t> queue;
  for (size_t start = 0; start < image.size(); ++start) {
    if ((*component)[start] >= 0) continue;
    queue.assign(1, start);
    (*component)[start] = count;
    for (size_t head = 0; head < queue.size(); ++head) {
      const size_t p = queue[head];
      const int x = static_cast<int>(p % width);
      const int y = static_cast<int>(p / width);
      const int dx[] = {-1, 1, 0, 0};
      const int dy[] = {0, 0, -1, 1};
      for (int k = 0; k < 4; ++k) {
        const int nx = x + dx[k];
        const int ny = y + dy[k];
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        const size_t q = static_cast<size_t>(ny) * width + nx;
        if ((*component)[q] < 0 && image[q] == image[p]) {
          (*component)[q] = count;
          queue.push_back(q);
        }
      }
    }
    ++count;
  }
  return count;
}

struct RandomCase {
  int width;
  int height;
  int values;      // pixel values are drawn from 0 to values - 1
  int sameAsLeft;  // percent chance of copying the left pixel, to grow long regions
};

TEST(ConnectedComponentsTest, RandomImagesMatchFloodFill) {
  const RandomCase cases[] = {
      {1, 1, 2, 0},      {1, 57, 2, 30},    {61, 1, 3, 30},   {2, 2, 2, 0},
      {17, 15, 2, 0},    {16, 16, 2, 60},   {33, 7, 3, 50},   {122, 122, 2, 0},
      {122, 122, 2, 70}, {122, 122, 4, 40}, {200, 90, 2, 85}, {7, 300, 3, 20},
  };
  for (const RandomCase& c : cases) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", values " << c.values
                                      << ", sameAsLeft " << c.sameAsLeft << ", seed " << seed);
      std::mt19937 rng(seed);
      Image image(static_cast<size_t>(c.width) * c.height);
      for (size_t p = 0; p < image.size(); ++p) {
        const bool copy = p % c.width != 0 && static_cast<int>(rng() % 100) < c.sameAsLeft;
        const int value = static_cast<int>(rng() % c.values) * (255 / (c.values - 1));
        image[p] = copy ? image[p - 1] : static_cast<uint8_t>(value);
      }
      Labels expected;
      const int32_t expectedCount = FloodFill(image, c.width, c.height, &expected);

      ConnectedComponentsLabeling labeling;
      ASSERT_EQ(labeling.Init(), 0);
      Labels result(image.size(), -7);
      const int32_t count = labeling.Connected(image.data(), result.data(), c.width, c.height);
      ASSERT_EQ(count, expectedCount);
      // Same label exactly when the flood fill joins them: the label -> component map and its
      // inverse are both functions, and every label from 0 to count - 1 is used.
      std::vector<int32_t> componentOfLabel(count, -1);
      std::vector<int32_t> labelOfComponent(count, -1);
      for (size_t p = 0; p < image.size(); ++p) {
        const int32_t label = result[p];
        ASSERT_TRUE(label >= 0 && label < count) << "pixel " << p << " label " << label;
        if (componentOfLabel[label] < 0) componentOfLabel[label] = expected[p];
        if (labelOfComponent[expected[p]] < 0) labelOfComponent[expected[p]] = label;
        ASSERT_EQ(componentOfLabel[label], expected[p]) << "pixel " << p;
        ASSERT_EQ(labelOfComponent[expected[p]], label) << "pixel " << p;
      }
      for (int32_t label = 0; label < count; ++label) {
        ASSERT_GE(componentOfLabel[label], 0) << "label " << label << " is unused";
      }
    }
  }
}

TEST(ConnectedComponentsTest, SecondImageOnTheSameObjectStandsAlone) {
  const Image first = Checkerboard(20, 20);
  const Image second = {0, 255, 0, 0, 0, 0};
  ConnectedComponentsLabeling labeling;
  ASSERT_EQ(labeling.Init(), 0);
  ASSERT_EQ(labeling.Init(), 0);  // a second Init keeps the table
  Labels result(first.size());
  ASSERT_EQ(labeling.Connected(first.data(), result.data(), 20, 20), 400);
  Labels secondResult(second.size(), -7);
  EXPECT_EQ(labeling.Connected(second.data(), secondResult.data(), 3, 2), 2);
  EXPECT_EQ(secondResult, (Labels{1, 0, 1, 1, 1, 1}));
  EXPECT_EQ(labeling.LabelNum(), 3);
  const LabelNode* table = labeling.LabelTable();
  for (int32_t i = labeling.LabelNum(); i < labeling.Capacity(); ++i) {
    ASSERT_TRUE(table[i].parent == 0 && table[i].finalLabel == 0) << i;
  }
}

TEST(ConnectedComponentsTest, InitFailureIsLoggedAndDestroyable) {
  LogCapture log;
  std::unique_ptr<ConnectedComponentsLabeling> labeling(new ConnectedComponentsLabeling);
  {
    vmxtest::LibraryAllocs allocs;
    allocs.FailNth(1);
    EXPECT_EQ(labeling->Init(), -1);
    EXPECT_EQ(allocs.Requests(), std::vector<size_t>{128 * sizeof(LabelNode)});
  }
  EXPECT_EQ(labeling->LabelTable(), nullptr);
  EXPECT_EQ(log.TextsWithoutLines(),
            std::vector<std::string>{"[E] Init : ConnectedComponentsLabeling new failed!"});
  log.Clear();
  // Labelling without a table fails at the first pixel instead of writing through null.
  const Image image(4, 0);
  Labels result(4, -7);
  EXPECT_EQ(labeling->Connected(image.data(), result.data(), 2, 2), -1);
  EXPECT_EQ(
      log.TextsWithoutLines(),
      (std::vector<std::string>{"[E] LabelImage : ConnectedComponentsLabeling NewLabel failed",
                                "[E] Connected : ConnectedComponentsLabeling LabelImage failed"}));
  labeling.reset();
}

struct GrowthFailureCase {
  const char* name;
  int width;
  int height;
  int failingAllocation;  // 1 is Init's table, 2 the first growth, ...
  const char* labelImageLine;
  int32_t capacityAfter;
};

void PrintTo(const GrowthFailureCase& c, std::ostream* os) { *os << c.name; }

class GrowthFailureTest : public ::testing::TestWithParam<GrowthFailureCase> {};

TEST_P(GrowthFailureTest, TravelsUpAndLeavesTheTable) {
  const GrowthFailureCase& c = GetParam();
  const Image image = Checkerboard(c.width, c.height);
  Labels result(image.size(), -7);
  LogCapture log;
  std::unique_ptr<ConnectedComponentsLabeling> labeling(new ConnectedComponentsLabeling);
  {
    vmxtest::LibraryAllocs allocs;
    allocs.FailNth(c.failingAllocation);
    ASSERT_EQ(labeling->Init(), 0);
    EXPECT_EQ(labeling->Connected(image.data(), result.data(), c.width, c.height), -1);
    EXPECT_EQ(allocs.RequestCount(), c.failingAllocation);
    EXPECT_EQ(allocs.Requests().back(), 2 * c.capacityAfter * sizeof(LabelNode));
  }
  EXPECT_EQ(
      log.TextsWithoutLines(),
      (std::vector<std::string>{c.labelImageLine,
                                "[E] Connected : ConnectedComponentsLabeling LabelImage failed"}));
  // The full old table is intact.
  EXPECT_EQ(labeling->Capacity(), c.capacityAfter);
  EXPECT_EQ(labeling->LabelNum(), c.capacityAfter);
  const LabelNode* table = labeling->LabelTable();
  ASSERT_NE(table, nullptr);
  for (int32_t i = 0; i < c.capacityAfter; ++i) {
    ASSERT_EQ(table[i].parent, i) << i;
  }
  // Without the fault the same object labels the image; then it goes through the deleting
  // destructor, the way the filter releases it.
  EXPECT_EQ(labeling->Connected(image.data(), result.data(), c.width, c.height),
            c.width * c.height);
  labeling.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Table, GrowthFailureTest,
    ::testing::Values(
        GrowthFailureCase{"rowZero", 200, 1, 2,
                          "[E] LabelImage : ConnectedComponentsLabeling 2NewLabel failed", 128},
        GrowthFailureCase{"columnZero", 1, 200, 2,
                          "[E] LabelImage : ConnectedComponentsLabeling 3NewLabel failed", 128},
        GrowthFailureCase{"interior", 122, 122, 2,
                          "[E] LabelImage : ConnectedComponentsLabeling 4NewLabel failed", 128},
        GrowthFailureCase{"laterGrowth", 122, 122, 4,
                          "[E] LabelImage : ConnectedComponentsLabeling 4NewLabel failed", 512},
        GrowthFailureCase{"lastGrowth", 122, 122, 8,
                          "[E] LabelImage : ConnectedComponentsLabeling 4NewLabel failed", 8192}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadInputCase {
  const char* name;
  bool nullImage;
  bool nullResult;
  int width;
  int height;
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

class BadInputTest : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInputTest, RefusedBeforeWriting) {
  const BadInputCase& c = GetParam();
  const Image image(16, 0);
  Labels result(16, -7);
  ConnectedComponentsLabeling labeling;
  ASSERT_EQ(labeling.Init(), 0);
  LogCapture log;
  EXPECT_EQ(labeling.Connected(c.nullImage ? nullptr : image.data(),
                               c.nullResult ? nullptr : result.data(), c.width, c.height),
            -1);
  EXPECT_EQ(result, Labels(16, -7));
  EXPECT_EQ(labeling.LabelNum(), 0);
  const std::vector<std::string> lines = log.TextsWithoutLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("[E] LabelImage : ConnectedComponentsLabeling input error, image(", 0),
            0u)
      << lines[0];
  EXPECT_NE(lines[0].find("width(" + std::to_string(c.width) + "), height(" +
                          std::to_string(c.height) + ")"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1], "[E] Connected : ConnectedComponentsLabeling LabelImage failed");
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputTest,
                         ::testing::Values(BadInputCase{"nullImage", true, false, 4, 4},
                                           BadInputCase{"nullResult", false, true, 4, 4},
                                           BadInputCase{"zeroWidth", false, false, 0, 4},
                                           BadInputCase{"zeroHeight", false, false, 4, 0},
                                           BadInputCase{"negativeWidth", false, false, -4, -4},
                                           BadInputCase{"pixelsBeyondInt32", false, false, 65536,
                                                        32768}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vmx
