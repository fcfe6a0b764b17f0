// The caller's buffers placed flush against an inaccessible page, after their last byte and before
// their first, so that any read or write outside them faults in every build, not only under the
// sanitizers: a camera service hands over buffers of exactly the size the descriptor names.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "interface/velmorandix.h"
#include "tests/common/log_capture.h"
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
    void* map = mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameBoundsTest,
    ::testing::Combine(::testing::ValuesIn(kBoundsCases), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<BoundsCase, bool>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_flush_end" : "_flush_start");
    });

}  // namespace
