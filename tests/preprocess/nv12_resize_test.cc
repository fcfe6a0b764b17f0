#include "preprocess/nv12_resize.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/log_capture.h"
#include "tests/common/log_text.h"
#include "tests/common/random.h"

namespace vmx {
namespace {

using vmxtest::PatternByte;
using vmxtest::RandomBytes;

// ---------------------------------------------------------------------------------------------
// Compaction

// A tight frame must not be written at all, not even with its own bytes: the caller may hand in
// memory it only reads.
TEST(CompactNV12, LeavesTightFrameUntouchedEvenReadOnly) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* p = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  uint8_t* frame = static_cast<uint8_t*>(p);
  for (size_t n = 0; n < page; ++n) frame[n] = PatternByte(n, 7);
  const std::vector<uint8_t> before(frame, frame + page);
  ASSERT_EQ(mprotect(p, page, PROT_READ), 0);
  EXPECT_TRUE(CompactNV12(frame, 32, 16, 32, 16));
  EXPECT_TRUE(CompactNV12(frame, 0, 0, 0, 0));
  EXPECT_EQ(std::vector<uint8_t>(frame, frame + page), before);
  munmap(p, page);
}

struct BadCompactCase {
  const char* name;
  bool nullFrame;
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  uint32_t scanline;
};

void PrintTo(const BadCompactCase& c, std::ostream* os) { *os << c.name; }

class CompactNV12RejectTest : public ::testing::TestWithParam<BadCompactCase> {};

// A width above the stride or a height above the scanline would make the later stages read a
// tight frame larger than the buffer holds.
TEST_P(CompactNV12RejectTest, LogsAndWritesNothing) {
  const BadCompactCase& c = GetParam();
  std::vector<uint8_t> buffer = RandomBytes(4096, 3);
  const std::vector<uint8_t> before = buffer;
  uint8_t* frame = c.nullFrame ? nullptr : buffer.data();
  LogCapture log;
  EXPECT_FALSE(CompactNV12(frame, c.width, c.height, c.stride, c.scanline));
  const std::string expected =
      "[E] CompactNV12 : CompactNV12() Invalid param: frame(" + vmxtest::PointerText(frame) +
      "), width(" + std::to_string(c.width) + ") height(" + std::to_string(c.height) + ") stride(" +
      std::to_string(c.stride) + ") scanline(" + std::to_string(c.scanline) + ")";
  EXPECT_EQ(log.TextsWithoutLines(), std::vector<std::string>{expected});
  EXPECT_EQ(buffer, before);
}

INSTANTIATE_TEST_SUITE_P(Table, CompactNV12RejectTest,
                         ::testing::Values(BadCompactCase{"widthAboveStride", false, 40, 8, 32, 8},
                                           BadCompactCase{"heightAboveScanline", false, 32, 10, 40,
                                                          8},
                                           BadCompactCase{"nullFrame", true, 32, 8, 40, 8}));

// ---------------------------------------------------------------------------------------------
// Resize

constexpr uint8_t kUnwritten = 0xCD;

struct Nv12 {
  int32_t width;
  int32_t height;
  int32_t stride;
  std::vector<uint8_t> bytes;  // stride x height luma bytes, then height / 2 chroma rows

  uint8_t Luma(int32_t r, int32_t c) const { return bytes[static_cast<size_t>(r) * stride + c]; }
  // Component 0 is U, 1 is V, of chroma pair |c| in chroma row |r|.
  uint8_t Chroma(int32_t r, int32_t c, int component) const {
    return bytes[static_cast<size_t>(stride) * height + static_cast<size_t>(r) * stride + 2 * c +
                 component];
  }
};

Nv12 RandomNv12(int32_t width, int32_t height, uint32_t seed) {
  return Nv12{width, height, width,
              RandomBytes(static_cast<size_t>(width) * (height + height / 2), seed)};
}

Nv12 UniformNv12(int32_t width, int32_t height, uint8_t value) {
  return Nv12{width, height, width,
              std::vector<uint8_t>(static_cast<size_t>(width) * (height + height / 2), value)};
}

// Runs the resize into a destination of the pipeline's buffer size pre-filled with kUnwritten,
// and checks that nothing beyond the NV12 image was written.
Nv12 Resize(const Nv12& src, int32_t dstWidth, int32_t dstHeight) {
  const size_t imageBytes = static_cast<size_t>(dstWidth) * dstHeight * 3 / 2;
  std::vector<uint8_t> dst(imageBytes + 64, kUnwritten);
  EXPECT_TRUE(ResizeNV12(src.bytes.data(), dst.data(), src.width, src.height, src.stride, dstWidth,
                         dstHeight));
  for (size_t n = imageBytes; n < dst.size(); ++n) {
    EXPECT_EQ(dst[n], kUnwritten) << "wrote past the image at byte " << n;
  }
  dst.resize(imageBytes);
  return Nv12{dstWidth, dstHeight, dstWidth, dst};
}

TEST(ResizeNV12, SameSizeIsAnExactCopyChromaIncluded) {
  const Nv12 src = RandomNv12(488, 488, 11);
  const Nv12 dst = Resize(src, 488, 488);
  EXPECT_EQ(dst.bytes, src.bytes);
}

TEST(ResizeNV12, HalvingPicksEveryOtherPixelWithoutAveraging) {
  const Nv12 src = RandomNv12(976, 976, 12);
  const Nv12 dst = Resize(src, 488, 488);
  for (int32_t i = 0; i < 488; ++i) {
    for (int32_t j = 0; j < 488; ++j) {
      ASSERT_EQ(dst.Luma(i, j), src.Luma(2 * i, 2 * j)) << i << "," << j;
    }
  }
  for (int32_t ci = 0; ci < 244; ++ci) {
    for (int32_t cj = 0; cj < 244; ++cj) {
      for (int component = 0; component < 2; ++component) {
        ASSERT_EQ(dst.Chroma(ci, cj, component), src.Chroma(2 * ci, 2 * cj, component))
            << ci << "," << cj << " component " << component;
      }
    }
  }
}

// Value expected from a uniform source when a position's fractions are 0 or 0.5: each of the
// weighted products is truncated on its own.
uint8_t UniformExpected(bool halfX, bool halfY, uint8_t full, uint8_t one, uint8_t both) {
  return halfX && halfY ? both : (halfX || halfY ? one : full);
}

// Scale 1.5: odd destination rows and columns fall halfway between two source pixels.
TEST(ResizeNV12, UniformWhiteAtScaleOneAndAHalfLosesToTruncation) {
  const Nv12 dst = Resize(UniformNv12(732, 732, 255), 488, 488);
  for (int32_t i = 0; i < 488; ++i) {
    for (int32_t j = 0; j < 488; ++j) {
      ASSERT_EQ(dst.Luma(i, j), UniformExpected(j % 2, i % 2, 255, 254, 252)) << i << "," << j;
    }
  }
  for (int32_t ci = 0; ci < 244; ++ci) {
    for (int32_t cj = 0; cj < 244; ++cj) {
      const uint8_t expected = UniformExpected(cj % 2, ci % 2, 255, 254, 252);
      ASSERT_EQ(dst.Chroma(ci, cj, 0), expected) << ci << "," << cj;
      ASSERT_EQ(dst.Chroma(ci, cj, 1), expected) << ci << "," << cj;
    }
  }
}

// By hand: a uniform 3 at scale 1.5 gives 3 x 0.5 = 1.5 -> 1 twice (2) and 3 x 0.25 = 0.75 -> 0
// four times (0), three below the exact and correctly rounded value 3.
TEST(ResizeNV12, EachProductIsTruncatedSeparately) {
  const Nv12 dst = Resize(UniformNv12(6, 6, 3), 4, 4);
  const std::vector<uint8_t> expected = {
      3, 2, 3, 2,  //
      2, 0, 2, 0,  //
      3, 2, 3, 2,  //
      2, 0, 2, 0,  //
      3, 3, 2, 2,  // chroma row 0: pair 0 whole, pair 1 halfway across
      2, 2, 0, 0,  // chroma row 1: halfway down
  };
  EXPECT_EQ(dst.bytes, expected);
}

// 244 / 28 x 14 is 121.99999999999999 in double: luma keeps the fraction and loses a step to
// truncation, while the chroma position 244 / 28 x 7 = 60.99999999999999 rounds to 61.0 in single
// precision and takes the pair whole.
TEST(ResizeNV12, ChromaPositionIsRoundedToSinglePrecision) {
  const Nv12 dst = Resize(UniformNv12(244, 4, 255), 28, 4);
  EXPECT_EQ(dst.Luma(0, 14), 254);
  EXPECT_EQ(dst.Chroma(0, 7, 0), 255);
  EXPECT_EQ(dst.Chroma(0, 7, 1), 255);
}

TEST(ResizeNV12, EnlargingRepeatsTheLastSourceRowAndColumn) {
  const Nv12 src = RandomNv12(4, 4, 13);
  const Nv12 dst = Resize(src, 8, 8);
  // Positions 3.0 and 3.5 both end on the last source column (and row) with no fraction.
  for (int32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(dst.Luma(i, 7), dst.Luma(i, 6)) << "row " << i;
    EXPECT_EQ(dst.Luma(7, i), dst.Luma(6, i)) << "column " << i;
  }
  for (int32_t k = 0; k < 8; k += 2) {
    EXPECT_EQ(dst.Luma(k, 7), src.Luma(k / 2, 3)) << "row " << k;
    EXPECT_EQ(dst.Luma(7, k), src.Luma(3, k / 2)) << "column " << k;
  }
  // The chroma grid is 2 x 2 pairs: chroma positions 1.0 and 1.5 both take the last pair.
  for (int component = 0; component < 2; ++component) {
    for (int32_t k = 0; k < 4; k += 2) {
      EXPECT_EQ(dst.Chroma(k, 3, component), src.Chroma(k / 2, 1, component));
      EXPECT_EQ(dst.Chroma(k, 2, component), src.Chroma(k / 2, 1, component));
      EXPECT_EQ(dst.Chroma(3, k, component), src.Chroma(1, k / 2, component));
      EXPECT_EQ(dst.Chroma(2, k, component), src.Chroma(1, k / 2, component));
    }
    EXPECT_EQ(dst.Chroma(3, 3, component), src.Chroma(1, 1, component));
  }
}

// Source rows are read through the stride; the bytes between the used width and the stride are
// never part of the result.
TEST(ResizeNV12, ReadsThroughTheStride) {
  const Nv12 tight = RandomNv12(10, 6, 14);
  Nv12 padded{10, 6, 16, std::vector<uint8_t>(16 * 9, 0xEE)};
  for (int32_t r = 0; r < 9; ++r) memcpy(&padded.bytes[r * 16], &tight.bytes[r * 10], 10);
  EXPECT_EQ(Resize(padded, 8, 4).bytes, Resize(tight, 8, 4).bytes);
}

TEST(ResizeNV12, DestinationSideBelowOneWritesNothing) {
  const Nv12 src = RandomNv12(8, 8, 15);
  std::vector<uint8_t> dst(256, kUnwritten);
  LogCapture log;
  EXPECT_TRUE(ResizeNV12(src.bytes.data(), dst.data(), 8, 8, 8, 0, 8));
  EXPECT_TRUE(ResizeNV12(src.bytes.data(), dst.data(), 8, 8, 8, 8, 0));
  EXPECT_TRUE(ResizeNV12(src.bytes.data(), dst.data(), 8, 8, 8, -4, -4));
  EXPECT_EQ(dst, std::vector<uint8_t>(256, kUnwritten));
  EXPECT_TRUE(log.Texts().empty());
}

struct BadResizeCase {
  const char* name;
  bool nullSrc;
  bool nullDst;
  int32_t srcWidth;
  int32_t srcHeight;
  int32_t srcStride;
  int32_t dstWidth;
  int32_t dstHeight;
};

void PrintTo(const BadResizeCase& c, std::ostream* os) { *os << c.name; }

class ResizeNV12RejectTest : public ::testing::TestWithParam<BadResizeCase> {};

// Each of these would read before or after the source frame, or write past the destination.
TEST_P(ResizeNV12RejectTest, LogsAndWritesNothing) {
  const BadResizeCase& c = GetParam();
  const std::vector<uint8_t> src = RandomBytes(4096, 16);
  std::vector<uint8_t> dst(4096, kUnwritten);
  const uint8_t* srcPtr = c.nullSrc ? nullptr : src.data();
  uint8_t* dstPtr = c.nullDst ? nullptr : dst.data();
  LogCapture log;
  EXPECT_FALSE(
      ResizeNV12(srcPtr, dstPtr, c.srcWidth, c.srcHeight, c.srcStride, c.dstWidth, c.dstHeight));
  const std::string expected =
      "[E] ResizeNV12 : ResizeNV12() Invalid param: src(" + vmxtest::PointerText(srcPtr) +
      "), dst(" + vmxtest::PointerText(dstPtr) + "), srcWidth(" + std::to_string(c.srcWidth) +
      ") srcHeight(" + std::to_string(c.srcHeight) + ") srcStride(" + std::to_string(c.srcStride) +
      ") dstWidth(" + std::to_string(c.dstWidth) + ") dstHeight(" + std::to_string(c.dstHeight) +
      ")";
  EXPECT_EQ(log.TextsWithoutLines(), std::vector<std::string>{expected});
  EXPECT_EQ(dst, std::vector<uint8_t>(4096, kUnwritten));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResizeNV12RejectTest,
    ::testing::Values(BadResizeCase{"emptyFrame", false, false, 0, 0, 0, 16, 16},
                      BadResizeCase{"oneColumn", false, false, 1, 8, 1, 16, 16},
                      BadResizeCase{"oneRowNoChroma", false, false, 8, 1, 8, 16, 16},
                      BadResizeCase{"strideBelowWidth", false, false, 8, 8, 6, 16, 16},
                      BadResizeCase{"oddDestinationWidth", false, false, 8, 8, 8, 15, 16},
                      BadResizeCase{"oddDestinationHeight", false, false, 8, 8, 8, 16, 15},
                      BadResizeCase{"nullSource", true, false, 8, 8, 8, 16, 16},
                      BadResizeCase{"nullDestination", false, true, 8, 8, 8, 16, 16}));

}  // namespace
}  // namespace vmx
