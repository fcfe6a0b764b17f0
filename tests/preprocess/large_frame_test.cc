// Frames whose offsets pass 2^32 bytes, as a large sensor's padded frame does. The frames live in
// sparse mappings: only the rows the kernels touch take memory.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "preprocess/nv12_resize.h"
#include "preprocess/rgb_convert.h"
#include "preprocess/rotate.h"
#include "tests/common/random.h"
#include "tests/common/sparse_mapping.h"

namespace vmx {
namespace {

using vmxtest::PatternByte;
using vmxtest::SparseMapping;

constexpr uint64_t kFarStride = 1u << 20;

#define MAP_OR_SKIP(mapping)                                                          \
  if ((mapping).data() == nullptr) {                                                  \
    GTEST_SKIP() << "could not reserve a sparse mapping for a frame past 2^32 bytes"; \
  }

TEST(LargeFrame, CompactionAddressesRowsPastFourGigabytes) {
  const uint32_t width = 64, height = 2900, scanline = 3000;
  const uint64_t rows = scanline + height / 2;  // the last kept chroma row ends past 2^32
  ASSERT_GT(rows * kFarStride, 1ull << 32);
  SparseMapping frame(rows * kFarStride);
  MAP_OR_SKIP(frame);
  std::vector<uint64_t> kept;
  for (uint64_t k = 0; k < height; ++k) kept.push_back(k);
  for (uint64_t k = scanline; k < rows; ++k) kept.push_back(k);
  for (uint64_t k : kept) {
    for (uint32_t l = 0; l < width; ++l) frame.data()[k * kFarStride + l] = PatternByte(k, l);
  }
  ASSERT_TRUE(
      CompactNV12(frame.data(), width, height, static_cast<uint32_t>(kFarStride), scanline));
  for (size_t n = 0; n < kept.size(); ++n) {
    for (uint32_t l = 0; l < width; ++l) {
      ASSERT_EQ(frame.data()[n * width + l], PatternByte(kept[n], l))
          << "tight row " << n << " (padded row " << kept[n] << ") byte " << l;
    }
  }
}

// The same frame content, once with rows 1 MiB apart in a sparse mapping and once tight.
struct FarNv12 {
  static constexpr int32_t kWidth = 64;
  static constexpr int32_t kHeight = 4400;
  static constexpr uint64_t kRows = kHeight + kHeight / 2;

  FarNv12() : far(kRows * kFarStride), tight(kRows * kWidth) {
    if (far.data() == nullptr) return;
    for (uint64_t r = 0; r < kRows; ++r) {
      for (int32_t c = 0; c < kWidth; ++c) {
        tight[r * kWidth + c] = far.data()[r * kFarStride + c] = PatternByte(r, c, 1);
      }
    }
  }
  SparseMapping far;
  std::vector<uint8_t> tight;
};

TEST(LargeFrame, ResizeAddressesRowsPastFourGigabytes) {
  FarNv12 frame;
  MAP_OR_SKIP(frame.far);
  ASSERT_GT(FarNv12::kHeight * kFarStride, 1ull << 32);  // the chroma plane itself starts there
  std::vector<uint8_t> fromFar(488 * 488 * 3 / 2), fromTight(488 * 488 * 3 / 2);
  ASSERT_TRUE(ResizeNV12(frame.far.data(), fromFar.data(), FarNv12::kWidth, FarNv12::kHeight,
                         static_cast<int32_t>(kFarStride), 488, 488));
  ASSERT_TRUE(ResizeNV12(frame.tight.data(), fromTight.data(), FarNv12::kWidth, FarNv12::kHeight,
                         FarNv12::kWidth, 488, 488));
  EXPECT_EQ(fromFar, fromTight);
}

TEST(LargeFrame, ConversionAddressesRowsPastFourGigabytes) {
  FarNv12 frame;
  MAP_OR_SKIP(frame.far);
  const size_t planes = 3 * FarNv12::kWidth * FarNv12::kHeight;
  std::vector<uint8_t> fromFar(planes), fromTight(planes);
  ASSERT_TRUE(ConvertNV12ToRGB(frame.far.data(), fromFar.data(), FarNv12::kWidth, FarNv12::kHeight,
                               static_cast<int32_t>(kFarStride)));
  ASSERT_TRUE(ConvertNV12ToRGB(frame.tight.data(), fromTight.data(), FarNv12::kWidth,
                               FarNv12::kHeight, FarNv12::kWidth));
  EXPECT_EQ(fromFar, fromTight);
}

// The third plane starts 2 x stride x height bytes in, past 2^31.
TEST(LargeFrame, RotationAddressesPlanesPastTwoGigabytes) {
  const int32_t width = 16, height = 1100;
  const int32_t stride = static_cast<int32_t>(kFarStride);
  const uint64_t planeBytes = kFarStride * height;
  ASSERT_GT(2 * planeBytes, 1ull << 31);
  SparseMapping src(3 * planeBytes);
  MAP_OR_SKIP(src);
  for (uint64_t k = 0; k < 3; ++k) {
    for (int32_t i = 0; i < height; ++i) {
      for (int32_t j = 0; j < width; ++j) {
        src.data()[k * planeBytes + i * kFarStride + j] = PatternByte(k, i, j);
      }
    }
  }
  for (int32_t angle : {90, 180, 270}) {
    SCOPED_TRACE(angle);
    SparseMapping dst(3 * planeBytes);
    MAP_OR_SKIP(dst);
    RotateRGB(angle, dst.data(), src.data(), height, stride, width, height, stride);
    for (uint64_t k = 0; k < 3; ++k) {
      for (int32_t i = 0; i < height; ++i) {
        for (int32_t j = 0; j < width; ++j) {
          const uint64_t row = angle == 90 ? j : angle == 180 ? height - 1 - i : width - 1 - j;
          const uint64_t col = angle == 90 ? height - 1 - i : angle == 180 ? width - 1 - j : i;
          ASSERT_EQ(dst.data()[k * planeBytes + row * kFarStride + col], PatternByte(k, i, j))
              << "plane " << k << " pixel " << i << "," << j;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vmx
