// The caller's buffers placed flush against an inaccessible page, after their last byte and before
// their first, so that any read or write outside them faults in every build, not only under the
// sanitizers: a camera service hands over buffers of exactly the size the descriptor names.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "interface/algo_handle.h"
#include "interface/stage_calls.h"
#include "interface/velmorandix.h"
#include "postprocess/derotate.h"
#include "tests/common/log_capture.h"
#include "tests/common/digest.h"
#include "tests/common/frames.h"
#include "tests/reliability/quiet_adapter.h"

namespace {

// |bytes| of read-write memory between two inaccessible pages, starting right after the first
// (|flushEnd| false) or ending right before the second (true).
class GuardedBuffer {
 public:
  GuardedBuffer(size_t bytes, bool flushEnd) : bytes_(bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t dataPages = (bytes + page - 1) / page;
    mappedBytes_ = (dataPages + 2) * page;
    void* map =
        mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(map);
    mprotect(base_, page, PROT_NONE);
    mprotect(base_ + (dataPages + 1) * page, page, PROT_NONE);
    data_ = flushEnd ? base_ + (dataPages + 1) * page - bytes : base_ + page;
  }
  ~GuardedBuffer() {
    if (base_ != nullptr) munmap(base_, mappedBytes_);
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return bytes_; }

 private:
  size_t bytes_;
  size_t mappedBytes_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

struct BoundsCase {
  const char* name;
  uint32_t width, height, stride, scanline;
  int32_t angle;
  int32_t nnVersion;
};

void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

class FrameBoundsTest : public ::testing::TestWithParam<std::tuple<BoundsCase, bool>> {};

TEST_P(FrameBoundsTest, TheFrameStaysInsideTheCallersBuffers) {
  const BoundsCase& c = std::get<0>(GetParam());
  const bool flushEnd = std::get<1>(GetParam());
  vmxtest::ModelFile model;
  LogCapture log;
  SegHandle handle = vmxtest::MakeHandle(model.path(), c.nnVersion);
  ASSERT_NE(handle, nullptr);

  // The same pixels and outputs as a frame in ordinary vectors, copied into guarded buffers.
  vmxtest::Frame frame(c.width, c.height, c.stride, c.scanline, c.angle);
  GuardedBuffer pixels(frame.pixels.size(), flushEnd);
  GuardedBuffer rgb(frame.rgb.size(), flushEnd);
  GuardedBuffer mask(frame.mask.size() * sizeof(float), flushEnd);
  ASSERT_NE(pixels.data(), nullptr);
  ASSERT_NE(rgb.data(), nullptr);
  ASSERT_NE(mask.data(), nullptr);
  memcpy(pixels.data(), frame.pixels.data(), pixels.size());
  frame.in.imageBuffer.ptr = pixels.data();
  frame.rgbImage.imageBuffer.ptr = rgb.data();
  frame.maskImage.imageBuffer.ptr = mask.data();

  EXPECT_EQ(frame.Process(handle), 0);
  EXPECT_EQ(log.Count("[E]"), 0u);
  SegDestroy(&handle);
}

const BoundsCase kBoundsCases[] = {
    {"dense_320x240", 320, 240, 320, 240, 0, 1},
    {"dense_322x242", 322, 242, 322, 242, 90, 2},
    {"dense_200x150", 200, 150, 200, 150, 180, 1},
    {"dense_100x2", 100, 2, 100, 2, 270, 2},
    {"dense_2x2", 2, 2, 2, 2, 0, 1},
    {"dense_3x487", 3, 487, 3, 487, 90, 1},
    {"dense_487x3", 487, 3, 487, 3, 0, 2},
    {"dense_488x488", 488, 488, 488, 488, 0, 1},
    {"dense_489x489", 489, 489, 489, 489, 180, 2},
    {"dense_640x480", 640, 480, 640, 480, 270, 1},
    {"dense_976x488", 976, 488, 976, 488, 90, 2},
    {"dense_1280x720", 1280, 720, 1280, 720, 0, 1},
    {"padded_480x480", 480, 480, 512, 496, 90, 1},
    {"padded_321x243", 321, 243, 336, 256, 180, 2},
    {"padded_1920x1080", 1920, 1080, 1920, 1088, 0, 2},
};

INSTANTIATE_TEST_SUITE_P(Frames, FrameBoundsTest,
                         ::testing::Combine(::testing::ValuesIn(kBoundsCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<BoundsCase, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_flush_end" : "_flush_start");
                         });

// What a caller states about its buffers' sizes, and buffers really as long as it states, ending
// flush against an inaccessible page. A stated size below what the frame or the mask needs is
// refused before anything is touched; 0 is not stated and keeps the call as it always was.
enum class Stated { kFrame, kMask };

struct StatedSizeCase {
  const char* name;
  uint32_t width, height, stride, scanline;
  int32_t angle;
  int32_t nnVersion;
  Stated buffer;
  uint64_t (*size)(uint64_t need, const SegImage& in);  // the size stated, from what is needed
  bool refused;
};

void PrintTo(const StatedSizeCase& c, std::ostream* os) { *os << c.name; }

uint64_t OneShort(uint64_t need, const SegImage&) { return need - 1; }
uint64_t Half(uint64_t need, const SegImage&) { return need / 2; }
uint64_t TightOfPadded(uint64_t, const SegImage& in) {
  return uint64_t{in.width} * in.height * 3 / 2;
}
uint64_t Exact(uint64_t need, const SegImage&) { return need; }
uint64_t Unstated(uint64_t, const SegImage&) { return 0; }
uint64_t Huge(uint64_t, const SegImage&) { return UINT64_MAX; }
uint64_t Bytes400(uint64_t, const SegImage&) { return 400; }

struct Digests {
  uint64_t pixels, mask, rgb;
  bool operator==(const Digests& o) const {
    return pixels == o.pixels && mask == o.mask && rgb == o.rgb;
  }
};

Digests DigestsOf(const void* pixels, size_t pixelBytes, const void* mask, size_t maskBytes,
                  const void* rgb) {
  return {vmxtest::Fnv1aAltBasis(pixels, pixelBytes), vmxtest::Fnv1aAltBasis(mask, maskBytes),
          vmxtest::Fnv1aAltBasis(rgb, vmx::kRgbBytes)};
}

Digests DigestsOf(const vmxtest::Frame& frame) {
  return DigestsOf(frame.pixels.data(), frame.pixels.size(), frame.mask.data(),
                   vmx::kMaskFloatBytes, frame.rgb.data());
}

std::string Pointer(const void* p) {
  char text[32];
  snprintf(text, sizeof(text), "%p", p);
  return text;
}

std::vector<std::string> ErrorLines(const LogCapture& log) {
  std::vector<std::string> errors;
  for (const std::string& line : log.TextsWithoutLines()) {
    if (line.rfind("[E]", 0) == 0) errors.push_back(line);
  }
  return errors;
}

class StatedSizeTest : public ::testing::TestWithParam<StatedSizeCase> {};

TEST_P(StatedSizeTest, ShortSizesAreRefusedBeforeAnyByteIsTouched) {
  const StatedSizeCase& c = GetParam();
  vmxtest::ModelFile model;
  SegHandle handle = vmxtest::MakeHandle(model.path(), c.nnVersion);
  ASSERT_NE(handle, nullptr);
  vmxtest::Frame reference(c.width, c.height, c.stride, c.scanline, c.angle);
  ASSERT_EQ(reference.Process(handle), 0);

  vmxtest::Frame frame(c.width, c.height, c.stride, c.scanline, c.angle);
  const bool onFrame = c.buffer == Stated::kFrame;
  const uint64_t need = onFrame ? frame.pixels.size() : vmx::kMaskFloatBytes;
  const uint64_t stated = c.size(need, frame.in);
  const size_t held = stated != 0 && stated < need ? static_cast<size_t>(stated) : need;
  GuardedBuffer pixels(onFrame ? held : frame.pixels.size(), true);
  GuardedBuffer mask(onFrame ? vmx::kMaskFloatBytes : held, true);
  ASSERT_NE(pixels.data(), nullptr);
  ASSERT_NE(mask.data(), nullptr);
  memcpy(pixels.data(), frame.pixels.data(), pixels.size());
  memcpy(mask.data(), frame.mask.data(), mask.size());
  frame.in.imageBuffer.ptr = pixels.data();
  frame.in.imageBuffer.size = onFrame ? stated : pixels.size();
  frame.maskImage.imageBuffer.ptr = mask.data();
  frame.maskImage.imageBuffer.size = onFrame ? mask.size() : stated;
  const Digests before =
      DigestsOf(pixels.data(), pixels.size(), mask.data(), mask.size(), frame.rgb.data());

  LogCapture log;
  const int32_t result = frame.Process(handle);
  const Digests after =
      DigestsOf(pixels.data(), pixels.size(), mask.data(), mask.size(), frame.rgb.data());
  if (!c.refused) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ErrorLines(log), std::vector<std::string>());
    EXPECT_TRUE(after == DigestsOf(reference)) << "not the frame's usual output";
    SegDestroy(&handle);
    return;
  }
  EXPECT_EQ(result, -1);
  const std::string line = onFrame ? "[E] SegProcess : invalid inBuffer(" + Pointer(pixels.data()) +
                                         "), size:" + std::to_string(stated) +
                                         ", need:" + std::to_string(need)
                                   : "[E] SegProcess : invalid pOut1Buffer(" +
                                         Pointer(mask.data()) + "), size:" + std::to_string(stated);
  EXPECT_EQ(ErrorLines(log), std::vector<std::string>{line});
  EXPECT_EQ(log.Count("TIMECOST"), 0u);
  EXPECT_TRUE(after == before) << "a refused frame changed the caller's buffers";
  EXPECT_TRUE(frame.DescriptorsUntouched());

  // The caller's retry with whole buffers: the refused call left nothing behind in the handle.
  frame.in.imageBuffer.ptr = frame.pixels.data();
  frame.in.imageBuffer.size = frame.pixels.size();
  frame.maskImage.imageBuffer.ptr = frame.mask.data();
  frame.maskImage.imageBuffer.size = vmx::kMaskFloatBytes;
  EXPECT_EQ(frame.Process(handle), 0);
  EXPECT_TRUE(DigestsOf(frame) == DigestsOf(reference)) << "the retry's output differs";
  SegDestroy(&handle);
}

const StatedSizeCase kStatedSizeCases[] = {
    {"frame_tight_one_short", 320, 240, 320, 240, 0, 1, Stated::kFrame, OneShort, true},
    {"frame_tight_half", 320, 240, 320, 240, 90, 2, Stated::kFrame, Half, true},
    {"frame_tight_exact", 320, 240, 320, 240, 0, 1, Stated::kFrame, Exact, false},
    {"frame_tight_unstated", 320, 240, 320, 240, 180, 2, Stated::kFrame, Unstated, false},
    {"frame_padded_one_short", 480, 480, 512, 496, 90, 1, Stated::kFrame, OneShort, true},
    {"frame_padded_half", 480, 480, 512, 496, 270, 2, Stated::kFrame, Half, true},
    {"frame_padded_tight_size", 480, 480, 512, 496, 0, 1, Stated::kFrame, TightOfPadded, true},
    {"frame_padded_exact", 480, 480, 512, 496, 90, 2, Stated::kFrame, Exact, false},
    {"frame_padded_unstated", 480, 480, 512, 496, 180, 1, Stated::kFrame, Unstated, false},
    // An odd height has height / 2 chroma rows, as many as the compaction keeps.
    {"frame_odd_padded_one_short", 321, 243, 336, 256, 180, 2, Stated::kFrame, OneShort, true},
    {"frame_odd_padded_tight_size", 321, 243, 336, 256, 90, 1, Stated::kFrame, TightOfPadded, true},
    {"frame_odd_padded_exact", 321, 243, 336, 256, 270, 1, Stated::kFrame, Exact, false},
    {"frame_odd_tight_one_short", 3, 487, 3, 487, 90, 1, Stated::kFrame, OneShort, true},
    {"frame_odd_tight_exact", 3, 487, 3, 487, 0, 2, Stated::kFrame, Exact, false},
    {"frame_huge", 200, 150, 224, 160, 0, 2, Stated::kFrame, Huge, false},
    {"mask_400", 320, 240, 320, 240, 0, 1, Stated::kMask, Bytes400, true},
    {"mask_half", 480, 480, 512, 496, 90, 2, Stated::kMask, Half, true},
    {"mask_one_short_v1", 320, 240, 320, 240, 0, 1, Stated::kMask, OneShort, true},
    {"mask_one_short_v2", 480, 480, 512, 496, 270, 2, Stated::kMask, OneShort, true},
    {"mask_exact", 320, 240, 320, 240, 90, 2, Stated::kMask, Exact, false},
    {"mask_unstated", 480, 480, 512, 496, 0, 1, Stated::kMask, Unstated, false},
    // Above what the bounded copies accept as a destination size: held to their limit.
    {"mask_huge_v1", 320, 240, 320, 240, 0, 1, Stated::kMask, Huge, false},
    {"mask_huge_v2", 320, 240, 320, 240, 0, 2, Stated::kMask, Huge, false},
};

INSTANTIATE_TEST_SUITE_P(Sizes, StatedSizeTest, ::testing::ValuesIn(kStatedSizeCases),
                         [](const ::testing::TestParamInfo<StatedSizeCase>& info) {
                           return std::string(info.param.name);
                         });

// A frame whose stride x (scanline + height / 2) passes 64 bits fits no buffer: with any size
// stated, even the largest, it is refused without a read.
TEST(StatedSizeTest, AFrameBeyondSixtyFourBitsIsRefusedWhateverItsStatedSize) {
  vmxtest::ModelFile model;
  SegHandle handle = vmxtest::MakeHandle(model.path(), 1);
  ASSERT_NE(handle, nullptr);
  for (uint64_t stated : {uint64_t{4096}, UINT64_MAX}) {
    vmxtest::Frame frame(2, 2, 2, 2, 0);
    GuardedBuffer pixels(4096, true);
    ASSERT_NE(pixels.data(), nullptr);
    memset(pixels.data(), 0x5A, pixels.size());
    frame.in.width = 2;
    frame.in.height = 0x7fffffff;
    frame.in.stride = 0xffffffff;
    frame.in.scanline = 0xffffffff;
    frame.in.imageBuffer.ptr = pixels.data();
    frame.in.imageBuffer.size = stated;
    LogCapture log;
    EXPECT_EQ(frame.Process(handle), -1);
    EXPECT_EQ(ErrorLines(log), std::vector<std::string>{"[E] SegProcess : invalid inBuffer(" +
                                                        Pointer(pixels.data()) +
                                                        "), size:" + std::to_string(stated) +
                                                        ", need:18446744073709551615"});
    EXPECT_TRUE(frame.MaskUntouched());
    EXPECT_TRUE(frame.RgbUntouched());
  }
  SegDestroy(&handle);
}

// The mask stage on its own, given a bound below the mask: the planar layout's de-rotation writes
// the caller's buffer directly, so the bound is judged before any path writes.
TEST(StatedSizeTest, TheMaskStageRefusesABoundBelowTheMask) {
  std::vector<float> direct(vmx::kMaskCount, 255.0f), rotate(vmx::kMaskCount, 0.0f);
  for (int32_t nnVersion : {1, 2}) {
    for (int32_t angle : {0, 90}) {
      SCOPED_TRACE("nnVersion " + std::to_string(nnVersion) + ", angle " + std::to_string(angle));
      vmx::AlgoHandle handle;
      handle.nnVersion = nnVersion;
      handle.netOutDirectFloat = direct.data();
      handle.netOutRotateFloat = rotate.data();
      GuardedBuffer mask(vmx::kMaskFloatBytes - 1, true);
      ASSERT_NE(mask.data(), nullptr);
      memset(mask.data(), 0x5A, mask.size());
      LogCapture log;
      EXPECT_EQ(vmx::DerotateOutputMask(&handle, angle, reinterpret_cast<float*>(mask.data()),
                                        mask.size()),
                -1);
      const std::string line = "[E] SegProcess : SegProcess invalid mask output: pOut1Buffer(" +
                               Pointer(mask.data()) + "), size:59535";
      EXPECT_EQ(ErrorLines(log), std::vector<std::string>{line});
      bool untouched = true;
      for (size_t i = 0; i < mask.size(); ++i) untouched &= mask.data()[i] == 0x5A;
      EXPECT_TRUE(untouched);
    }
  }
}

// A padded frame refused for its RGB buffer is left as it came, not compacted: the caller's retry
// with a valid buffer gives the frame's own output (a frame compacted twice would not).
struct RgbRefusalCase {
  const char* name;
  uint32_t width, height, stride, scanline;
  int32_t angle;
  int32_t nnVersion;
  bool null;        // no buffer at all
  uint64_t stated;  // the size stated, and held when there is a buffer
};

void PrintTo(const RgbRefusalCase& c, std::ostream* os) { *os << c.name; }

class RgbRefusalTest : public ::testing::TestWithParam<RgbRefusalCase> {};

TEST_P(RgbRefusalTest, TheRetryWithAValidBufferGivesTheFramesOutput) {
  const RgbRefusalCase& c = GetParam();
  vmxtest::ModelFile model;
  SegHandle handle = vmxtest::MakeHandle(model.path(), c.nnVersion);
  ASSERT_NE(handle, nullptr);
  vmxtest::Frame reference(c.width, c.height, c.stride, c.scanline, c.angle);
  ASSERT_EQ(reference.Process(handle), 0);

  vmxtest::Frame frame(c.width, c.height, c.stride, c.scanline, c.angle);
  GuardedBuffer rgb(c.null ? 1 : c.stated, true);
  ASSERT_NE(rgb.data(), nullptr);
  memset(rgb.data(), vmxtest::kRgbSentinel, rgb.size());
  frame.rgbImage.imageBuffer.ptr = c.null ? nullptr : rgb.data();
  frame.rgbImage.imageBuffer.size = c.stated;
  const uint64_t pixels = vmxtest::Fnv1aAltBasis(frame.pixels.data(), frame.pixels.size());
  const uint64_t held = vmxtest::Fnv1aAltBasis(rgb.data(), rgb.size());
  LogCapture log;
  EXPECT_EQ(frame.Process(handle), -1);
  EXPECT_EQ(ErrorLines(log), std::vector<std::string>{"[E] SegProcess : invalid pOut2Buffer(" +
                                                      Pointer(frame.rgbImage.imageBuffer.ptr) +
                                                      "), size:" + std::to_string(c.stated)});
  EXPECT_EQ(vmxtest::Fnv1aAltBasis(frame.pixels.data(), frame.pixels.size()), pixels)
      << "input written";
  EXPECT_EQ(vmxtest::Fnv1aAltBasis(rgb.data(), rgb.size()), held) << "RGB buffer written";
  EXPECT_TRUE(frame.MaskUntouched());
  EXPECT_TRUE(frame.DescriptorsUntouched());

  frame.rgbImage.imageBuffer.ptr = frame.rgb.data();
  frame.rgbImage.imageBuffer.size = frame.rgb.size();
  EXPECT_EQ(frame.Process(handle), 0);
  EXPECT_TRUE(DigestsOf(frame) == DigestsOf(reference)) << "the retry's output differs";
  SegDestroy(&handle);
}

const RgbRefusalCase kRgbRefusalCases[] = {
    {"padded_null", 480, 480, 512, 496, 90, 1, true, vmx::kRgbBytes},
    {"padded_one_short", 480, 480, 512, 496, 0, 2, false, vmx::kRgbBytes - 1},
    {"odd_padded_null", 321, 243, 336, 256, 270, 2, true, 0},
    {"odd_padded_half", 321, 243, 336, 256, 180, 1, false, vmx::kRgbBytes / 2},
};

INSTANTIATE_TEST_SUITE_P(Buffers, RgbRefusalTest, ::testing::ValuesIn(kRgbRefusalCases),
                         [](const ::testing::TestParamInfo<RgbRefusalCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
