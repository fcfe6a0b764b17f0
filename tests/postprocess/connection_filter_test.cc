#include "postprocess/connection_filter.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "postprocess/connected_components.h"
#include "tests/common/log_capture.h"
#include "tests/lifecycle/library_allocs.h"
#include "tests/common/log_text.h"

namespace vmx {
namespace {

using Mask = std::vector<uint8_t>;

constexpr int kSide = 122;

Mask Filled(int width, int height, uint8_t value) {
  return Mask(static_cast<size_t>(width) * height, value);
}

void FillRect(Mask* mask, int width, int x0, int y0, int w, int h, uint8_t value) {
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) (*mask)[static_cast<size_t>(y) * width + x] = value;
  }
}

// The first |pixels| pixels in raster order: one region, since each partial row hangs under a
// full one.
Mask RasterPrefix(int pixels) {
  Mask mask = Filled(kSide, kSide, 0);
  for (int p = 0; p < pixels; ++p) mask[p] = 255;
  return mask;
}

Mask Checkerboard(int width, int height) {
  Mask mask = Filled(width, height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      mask[static_cast<size_t>(y) * width + x] = (x + y) % 2 ? 255 : 0;
    }
  }
  return mask;
}

struct FilterCase {
  const char* name;
  int width;
  int height;
  std::function<Mask()> input;
  std::function<Mask()> expected;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class ConnectionFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ConnectionFilterTest, Output) {
  const FilterCase& c = GetParam();
  Mask mask = c.input();
  LogCapture log;
  ASSERT_EQ(ConnectionFilter(mask.data(), c.width, c.height), 0);
  const Mask expected = c.expected();
  ASSERT_EQ(mask.size(), expected.size());
  for (size_t p = 0; p < mask.size(); ++p) {
    ASSERT_EQ(mask[p], expected[p])
        << "first difference at row " << p / c.width << ", column " << p % c.width;
  }
  EXPECT_TRUE(log.Texts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionFilterTest,
    ::testing::Values(
        // 14884 / 25 = 595 pixels survive, 594 do not.
        FilterCase{"region594", kSide, kSide, [] { return RasterPrefix(594); },
                   [] { return Filled(kSide, kSide, 0); }},
        FilterCase{"region595", kSide, kSide, [] { return RasterPrefix(595); },
                   [] { return RasterPrefix(595); }},
        // 600 and 100 pixels touching at one corner are judged apart.
        FilterCase{"cornerTouching", kSide, kSide,
                   [] {
                     Mask m = Filled(kSide, kSide, 0);
                     FillRect(&m, kSide, 0, 0, 30, 20, 255);
                     FillRect(&m, kSide, 30, 20, 10, 10, 255);
                     return m;
                   },
                   [] {
                     Mask m = Filled(kSide, kSide, 0);
                     FillRect(&m, kSide, 0, 0, 30, 20, 255);
                     return m;
                   }},
        // Two blocks of 500 separated by a background column: together large, apart small.
        FilterCase{"splitBlocks", kSide, kSide,
                   [] {
                     Mask m = Filled(kSide, kSide, 0);
                     FillRect(&m, kSide, 10, 10, 25, 20, 255);
                     FillRect(&m, kSide, 36, 10, 25, 20, 255);
                     return m;
                   },
                   [] { return Filled(kSide, kSide, 0); }},
        // A small background hole stays background; its surround survives.
        FilterCase{"hole", kSide, kSide,
                   [] {
                     Mask m = Filled(kSide, kSide, 255);
                     FillRect(&m, kSide, 50, 60, 5, 2, 0);
                     return m;
                   },
                   [] {
                     Mask m = Filled(kSide, kSide, 255);
                     FillRect(&m, kSide, 50, 60, 5, 2, 0);
                     return m;
                   }},
        FilterCase{"allZero", kSide, kSide, [] { return Filled(kSide, kSide, 0); },
                   [] { return Filled(kSide, kSide, 0); }},
        FilterCase{"all255", kSide, kSide, [] { return Filled(kSide, kSide, 255); },
                   [] { return Filled(kSide, kSide, 255); }},
        FilterCase{"checkerboard", kSide, kSide, [] { return Checkerboard(kSide, kSide); },
                   [] { return Filled(kSide, kSide, 0); }},
        // Any small region goes to 0, whatever its value; a large one keeps its value.
        FilterCase{"otherValues", kSide, kSide,
                   [] {
                     Mask m = Filled(kSide, kSide, 0);
                     FillRect(&m, kSide, 0, 0, 122, 10, 9);
                     FillRect(&m, kSide, 60, 60, 10, 10, 128);
                     return m;
                   },
                   [] {
                     Mask m = Filled(kSide, kSide, 0);
                     FillRect(&m, kSide, 0, 0, 122, 10, 9);
                     return m;
                   }},
        // The least area follows the image: 100 pixels make it 4.
        FilterCase{"smallImage", 10, 10,
                   [] {
                     Mask m = Filled(10, 10, 0);
                     FillRect(&m, 10, 0, 0, 3, 1, 255);
                     FillRect(&m, 10, 5, 5, 2, 2, 255);
                     return m;
                   },
                   [] {
                     Mask m = Filled(10, 10, 0);
                     FillRect(&m, 10, 5, 5, 2, 2, 255);
                     return m;
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// Allocations of one call on the checkerboard, in order: the labelling object, its table, the
// label image, the seven growths of the table and the area table.
std::vector<std::string> ExpectedLinesWhenFailing(int allocation) {
  const std::string labellingFailed[] = {
      "[E] LabelImage : ConnectedComponentsLabeling 4NewLabel failed",
      "[E] Connected : ConnectedComponentsLabeling LabelImage failed",
      "[E] ConnectionFilter : ConnectionFilter:connNum is error\n"};
  switch (allocation) {
    case 1:
      return {"[E] ConnectionFilter : ConnectedComponentsLabeling:memory error!\n"};
    case 2:
      return {"[E] Init : ConnectedComponentsLabeling new failed!",
              "[E] ConnectionFilter : ConnectedComponentsLabeling Init failed"};
    case 3:
      return {"[E] ConnectionFilter : ConnectionFilter:result malloc failed\n"};
    case 11:
      return {"[E] ConnectionFilter : area is null,error\n"};
    default:
      return {std::begin(labellingFailed), std::end(labellingFailed)};
  }
}

TEST(ConnectionFilterFailureTest, EveryAllocationFailureReleasesEverything) {
  const Mask input = Checkerboard(kSide, kSide);
  for (int allocation = 1; allocation <= 11; ++allocation) {
    SCOPED_TRACE(testing::Message() << "failing allocation " << allocation);
    Mask mask = input;
    LogCapture log;
    {
      vmxtest::LibraryAllocs allocs;
      allocs.FailNth(allocation);
      EXPECT_EQ(ConnectionFilter(mask.data(), kSide, kSide), -1);
      EXPECT_EQ(allocs.RequestCount(), allocation);
      EXPECT_EQ(allocs.Live(), 0u) << "a failed call kept memory";
    }
    EXPECT_EQ(log.TextsWithoutLines(), ExpectedLinesWhenFailing(allocation));
    EXPECT_EQ(mask, input) << "a failed call changed the mask";
  }
  // One more than the call makes: it succeeds, and the sizes are those named above.
  Mask mask = input;
  vmxtest::LibraryAllocs allocs;
  allocs.FailNth(12);
  EXPECT_EQ(ConnectionFilter(mask.data(), kSide, kSide), 0);
  const std::vector<size_t> expectedSizes = {sizeof(ConnectedComponentsLabeling),
                                             128 * sizeof(LabelNode),
                                             14884 * 4,
                                             256 * sizeof(LabelNode),
                                             512 * sizeof(LabelNode),
                                             1024 * sizeof(LabelNode),
                                             2048 * sizeof(LabelNode),
                                             4096 * sizeof(LabelNode),
                                             8192 * sizeof(LabelNode),
                                             16384 * sizeof(LabelNode),
                                             14884 * 4};
  EXPECT_EQ(allocs.Requests(), expectedSizes);
  EXPECT_EQ(mask, Filled(kSide, kSide, 0));
}

struct FilterBadInput {
  const char* name;
  bool nullMask;
  int width;
  int height;
};

void PrintTo(const FilterBadInput& c, std::ostream* os) { *os << c.name; }

class ConnectionFilterBadInputTest : public ::testing::TestWithParam<FilterBadInput> {};

TEST_P(ConnectionFilterBadInputTest, RefusedWithoutAllocating) {
  const FilterBadInput& c = GetParam();
  Mask mask = Filled(4, 4, 255);
  LogCapture log;
  vmxtest::LibraryAllocs allocs;
  EXPECT_EQ(ConnectionFilter(c.nullMask ? nullptr : mask.data(), c.width, c.height), -1);
  EXPECT_EQ(allocs.RequestCount(), 0);
  EXPECT_EQ(mask, Filled(4, 4, 255));
  const std::vector<std::string> lines = log.TextsWithoutLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[E] ConnectionFilter : ConnectionFilter:input error, connMask(", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find("width(" + std::to_string(c.width) + "), height(" +
                          std::to_string(c.height) + ")"),
            std::string::npos)
      << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectionFilterBadInputTest,
                         ::testing::Values(FilterBadInput{"nullMask", true, 4, 4},
                                           FilterBadInput{"zeroWidth", false, 0, 4},
                                           FilterBadInput{"zeroHeight", false, 4, 0},
                                           FilterBadInput{"negativeHeight", false, 4, -1},
                                           FilterBadInput{"pixelsBeyondInt32", false, 46341,
                                                          46341}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CalAreaTest, CountsEveryLabel) {
  const std::vector<int32_t> result = {0, 1, 1, 2, 2, 2};
  std::vector<int32_t> area(3, 0);
  EXPECT_EQ(CalArea(result.data(), 3, 2, 3, area.data()), 0);
  EXPECT_EQ(area, (std::vector<int32_t>{1, 2, 3}));
}

TEST(CalAreaTest, EmptyImageCountsNothing) {
  const std::vector<int32_t> result = {5};
  std::vector<int32_t> area(1, 7);
  EXPECT_EQ(CalArea(result.data(), 0, 1, 1, area.data()), 0);
  EXPECT_EQ(CalArea(result.data(), 1, -3, 1, area.data()), 0);
  EXPECT_EQ(area, std::vector<int32_t>{7});
}

TEST(CalAreaTest, LabelOutsideTheCountStops) {
  for (int32_t bad : {-1, 3, 1000}) {
    SCOPED_TRACE(bad);
    const std::vector<int32_t> result = {0, 1, bad, 2};
    std::vector<int32_t> area(3, 0);
    LogCapture log;
    EXPECT_EQ(CalArea(result.data(), 2, 2, 3, area.data()), -1);
    EXPECT_EQ(area, (std::vector<int32_t>{1, 1, 0})) << "counting goes on past the bad label";
    EXPECT_EQ(log.TextsWithoutLines(),
              std::vector<std::string>{"[E] CalArea : label " + std::to_string(bad) +
                                       " of pixel 2 is outside the 3 components"});
  }
}

TEST(CalAreaTest, NullPointers) {
  const std::vector<int32_t> result = {0};
  std::vector<int32_t> area(1, 0);
  for (int which = 0; which < 2; ++which) {
    LogCapture log;
    EXPECT_EQ(
        CalArea(which == 0 ? nullptr : result.data(), 1, 1, 1, which == 1 ? nullptr : area.data()),
        -1);
    const std::vector<std::string> texts = log.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(vmxtest::StripRepeatedNameAndLine(texts[0]),
              "[E] CalArea : [CalArea][]input error!\n");
  }
}

TEST(GetMaskTest, ClearsPixelsOfSmallComponents) {
  Mask mask = {255, 255, 7, 0, 255, 255};
  const std::vector<int32_t> result = {0, 0, 1, 2, 3, 3};
  const std::vector<int32_t> area = {2, 1, 1, 3};
  EXPECT_EQ(GetMask(mask.data(), result.data(), 3, 2, area.data(), 2), 0);
  EXPECT_EQ(mask, (Mask{255, 255, 0, 0, 255, 255}));
  // The comparison is signed: a negative least area keeps everything.
  Mask kept = {1, 2, 3};
  const std::vector<int32_t> zeroAreas = {0, 0, 0};
  const std::vector<int32_t> labels = {0, 1, 2};
  EXPECT_EQ(GetMask(kept.data(), labels.data(), 3, 1, zeroAreas.data(), -1), 0);
  EXPECT_EQ(kept, (Mask{1, 2, 3}));
}

TEST(GetMaskTest, EmptyImageAndNullPointers) {
  Mask mask = {255};
  const std::vector<int32_t> result = {0};
  const std::vector<int32_t> area = {0};
  EXPECT_EQ(GetMask(mask.data(), result.data(), 1, 0, area.data(), 5), 0);
  EXPECT_EQ(mask, Mask{255});
  for (int which = 0; which < 3; ++which) {
    LogCapture log;
    EXPECT_EQ(GetMask(which == 0 ? nullptr : mask.data(), which == 1 ? nullptr : result.data(), 1,
                      1, which == 2 ? nullptr : area.data(), 5),
              -1);
    EXPECT_EQ(mask, Mask{255});
    const std::vector<std::string> texts = log.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(vmxtest::StripRepeatedNameAndLine(texts[0]),
              "[E] GetMask : [GetMask][]input error!\n");
  }
}

}  // namespace
}  // namespace vmx
