// Frames for the planned resize's proofs: sizes, pixel patterns that make products land on and
// next to integers, source buffers that end at an unreadable page, and the reference's bytes.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "preprocess/nv12_resize.h"
#include "preprocess/rgb_convert.h"
#include "tests/common/kernel_twins.h"

namespace vmx {

struct PlanFrameCase {
  int32_t srcWidth, srcHeight, srcStride, dstWidth, dstHeight;
};

inline std::string Describe(const PlanFrameCase& c) {
  return std::to_string(c.srcWidth) + "x" + std::to_string(c.srcHeight) + " stride " +
         std::to_string(c.srcStride) + " to " + std::to_string(c.dstWidth) + "x" +
         std::to_string(c.dstHeight);
}

enum PlanPattern : int {
  kPatternRandom = 0,
  kPatternAll255,
  kPatternMultiplesOf61,  // 61, 122, 183, 244 in turn
  kPatternGradient,       // ramps across and down, chroma the other way
  kPlanPatterns
};

inline const char* PatternName(int pattern) {
  static const char* const names[] = {"random", "all 255", "multiples of 61", "gradient"};
  return names[pattern];
}

// The frame's bytes end exactly where an unreadable page begins, so a read past the last used
// chroma byte faults natively as well as under the sanitizer.
class PlanFrame {
 public:
  PlanFrame(const PlanFrameCase& c, int pattern) {
    bytes_ = static_cast<size_t>(c.srcStride) * (c.srcHeight + c.srcHeight / 2 - 1) + c.srcWidth;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    mapped_ = (bytes_ + page - 1) / page * page + page;
    void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      base_ = nullptr;
      return;
    }
    base_ = static_cast<uint8_t*>(p);
    mprotect(base_ + mapped_ - page, page, PROT_NONE);
    data_ = base_ + (mapped_ - page - bytes_);
    const size_t luma = static_cast<size_t>(c.srcStride) * c.srcHeight;
    uint64_t state =
        0x9E3779B97F4A7C15ull * (static_cast<uint64_t>(c.srcWidth) * 8191 + c.srcHeight);
    for (size_t k = 0; k < bytes_; ++k) {
      const size_t col = k % c.srcStride;
      const size_t row = (k < luma ? k : k - luma) / c.srcStride;
      uint8_t v = 255;
      if (pattern == kPatternRandom) {
        if (k % 8 == 0) {  // xorshift64: eight bytes a step
          state ^= state << 13;
          state ^= state >> 7;
          state ^= state << 17;
        }
        v = static_cast<uint8_t>(state >> (8 * (k % 8)));
      } else if (pattern == kPatternMultiplesOf61) {
        v = static_cast<uint8_t>(61 * (1 + (row + col) % 4));
      } else if (pattern == kPatternGradient) {
        v = static_cast<uint8_t>(k < luma ? col * 255 / c.srcWidth + row : 255 - col % 256);
      }
      data_[k] = v;
    }
  }
  ~PlanFrame() {
    if (base_ != nullptr) munmap(base_, mapped_);
  }
  PlanFrame(const PlanFrame&) = delete;
  PlanFrame& operator=(const PlanFrame&) = delete;
  const uint8_t* Data() const { return data_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t bytes_ = 0, mapped_ = 0;
};

// The reference resize, plain.
inline std::vector<uint8_t> ReferenceNV12(const PlanFrame& frame, const PlanFrameCase& c) {
  std::vector<uint8_t> nv12(static_cast<size_t>(c.dstWidth) * c.dstHeight * 3 / 2);
  ResizeNV12_C(frame.Data(), nv12.data(), c.srcWidth, c.srcHeight, c.srcStride, c.dstWidth,
               c.dstHeight);
  return nv12;
}

// The reference resize and conversion, plain.
inline std::vector<uint8_t> ReferenceRgb(const PlanFrame& frame, const PlanFrameCase& c) {
  const std::vector<uint8_t> nv12 = ReferenceNV12(frame, c);
  std::vector<uint8_t> rgb(3 * static_cast<size_t>(c.dstWidth) * c.dstHeight);
  vmxtest::LevelGuard plain(KernelLevel::kPlain);
  EXPECT_TRUE(ConvertNV12ToRGB(nv12.data(), rgb.data(), c.dstWidth, c.dstHeight, c.dstWidth));
  return rgb;
}

// Common camera sizes in landscape and portrait, multiples of 61, enlargements, odd and padded
// frames, and destinations other than the network's.
inline std::vector<PlanFrameCase> CameraCases() {
  std::vector<PlanFrameCase> cases;
  const int32_t sizes[][2] = {{640, 480},   {1280, 720},  {1920, 1080}, {2048, 1536},
                              {3840, 2160}, {4032, 3024}, {4000, 3000}, {8000, 6000}};
  for (const auto& s : sizes) {
    cases.push_back({s[0], s[1], s[0], 488, 488});
    cases.push_back({s[1], s[0], s[1], 488, 488});
  }
  for (const PlanFrameCase& c :
       {PlanFrameCase{1920, 1080, 2048, 488, 488}, PlanFrameCase{61 * 8, 61 * 5, 61 * 8, 488, 488},
        PlanFrameCase{61 * 31, 61 * 17, 61 * 31 + 3, 488, 488},
        PlanFrameCase{122, 244, 122, 488, 488}, PlanFrameCase{2, 2, 2, 488, 488},
        PlanFrameCase{3, 5, 7, 488, 488}, PlanFrameCase{17, 19, 17, 488, 488},
        PlanFrameCase{1921, 1081, 1923, 488, 488}, PlanFrameCase{1920, 1080, 1920, 512, 510},
        PlanFrameCase{300, 200, 301, 42, 488}, PlanFrameCase{5000, 40, 5001, 488, 32},
        PlanFrameCase{640, 480, 640, 6, 4}}) {
    cases.push_back(c);
  }
  return cases;
}

// Every width and height from 2 to 800 in steps of |step| (starting at 2 + offset), to 488 x 488,
// tight and (every other one) padded.
inline std::vector<PlanFrameCase> SweepCases(int32_t step, int32_t offset) {
  std::vector<PlanFrameCase> cases;
  int k = 0;
  for (int32_t w = 2 + offset; w <= 800; w += step) {
    for (int32_t h = 2 + offset; h <= 800; h += step) {
      cases.push_back({w, h, w + (k++ % 2 == 0 ? 0 : 5), 488, 488});
    }
  }
  return cases;
}

}  // namespace vmx
