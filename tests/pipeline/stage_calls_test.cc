// The driver's stage calls that take the handle or the input descriptor, over the stages' kernels.
#include "interface/stage_calls.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

#include "postprocess/derotate.h"
#include "tests/common/log_capture.h"
#include "tests/common/random.h"

namespace vmx {
namespace {

using vmxtest::PatternByte;

// ---------------------------------------------------------------------------------------------
// Compaction of the input descriptor

struct CompactCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  uint32_t scanline;
  uint32_t tightRows;  // luma rows plus chroma rows of the tight frame
};

// Googletest finds this overload by argument-dependent lookup and prints the case name in
// failures; without it the parameter would show up as raw bytes.
void PrintTo(const CompactCase& c, std::ostream* os) { *os << c.name; }

class CompactNV12Test : public ::testing::TestWithParam<CompactCase> {};

// The buffer is exactly as large as the contract asks (stride x (scanline + height / 2)), so a
// read past it is caught by the sanitizer build.
TEST_P(CompactNV12Test, KeepsEveryUsedByteInOrder) {
  const CompactCase& c = GetParam();
  // One luma row for each scanline, then height / 2 chroma rows, all a full stride wide. For
  // oddHeight that is 8 * (8 + 5 / 2) = 8 * 10 = 80 bytes.
  const size_t bufferBytes = static_cast<size_t>(c.stride) * (c.scanline + c.height / 2);
  std::vector<uint8_t> frame(bufferBytes);
  for (size_t k = 0; k < bufferBytes / c.stride; ++k) {
    for (size_t l = 0; l < c.stride; ++l) frame[k * c.stride + l] = PatternByte(k, l);
  }
  // CompactNV12 rewrites the frame in place, so the expected bytes have to be gathered from the
  // padded frame before the call.
  std::vector<uint8_t> expected;
  for (uint32_t r = 0; r < c.height; ++r) {
    expected.insert(expected.end(), frame.begin() + r * c.stride,
                    frame.begin() + r * c.stride + c.width);
  }
  for (uint32_t r = 0; r < c.height / 2; ++r) {
    // Chroma starts after scanline rows, not after height rows. In oddHeight the first chroma row
    // is at 8 * 8 = 64, although luma row 4, the last used one, starts at 32.
    const size_t row = (c.scanline + r) * static_cast<size_t>(c.stride);
    expected.insert(expected.end(), frame.begin() + row, frame.begin() + row + c.width);
  }
  // Checks the gathered rows against the table's own count, for oddHeight 6 * 7 = 42 bytes. It has
  // to be fatal, because the size serves as the offset into the frame for the tail appended next.
  ASSERT_EQ(expected.size(), static_cast<size_t>(c.width) * c.tightRows);
  // Past the tight frame the old padded contents stay.
  expected.insert(expected.end(), frame.begin() + expected.size(), frame.end());

  SegImage inImg = {};
  inImg.width = c.width;
  inImg.height = c.height;
  inImg.stride = c.stride;
  inImg.scanline = c.scanline;
  inImg.format = 1;
  inImg.imageBuffer.ptr = frame.data();
  inImg.imageBuffer.size = bufferBytes;
  LogCapture log;
  EXPECT_TRUE(CompactNV12(inImg));
  EXPECT_TRUE(log.Texts().empty());
  ASSERT_EQ(frame.size(), expected.size());
  // Comparing byte by byte and stopping at the first mismatch gives its offset, where comparing
  // whole vectors of a few megabytes would bury it.
  for (size_t n = 0; n < frame.size(); ++n) {
    ASSERT_EQ(frame[n], expected[n]) << "first difference at byte " << n;
  }
}

// No name generator is passed, so the test names end in the case's index; the readable name comes
// from PrintTo.
INSTANTIATE_TEST_SUITE_P(
    Table, CompactNV12Test,
    ::testing::Values(
        // Scanline padding only: luma rows 1080..1087 and chroma rows 1628..1631 are dropped.
        CompactCase{"hd1080Scanline1088", 1920, 1080, 1920, 1088, 1620},
        // Row padding only: the last 128 bytes of every row are dropped.
        CompactCase{"hd1080Stride2048", 1920, 1080, 2048, 1080, 1620},
        CompactCase{"hd1080BothPaddings", 1920, 1080, 2048, 1088, 1620},
        CompactCase{"vga480Stride512Scanline496", 480, 480, 512, 496, 720},
        // An odd height keeps height / 2 chroma rows, rounded down.
        CompactCase{"oddHeight", 6, 5, 8, 8, 7},
        CompactCase{"rowsNarrowerThanTheirPadding", 3, 4, 64, 4, 6}));

// ---------------------------------------------------------------------------------------------
// De-rotation into the caller's mask

constexpr int kSide = kNetOutputSide;
using Grid = std::vector<float>;

// Every value distinct and non-zero, so a wrong sample or a 0.0 fill shows.
Grid NumberedGrid() {
  Grid grid(kMaskCount);
  for (uint32_t i = 0; i < kMaskCount; ++i) grid[i] = static_cast<float>(i + 1);
  return grid;
}

// A handle with only the two mask buffers, the source numbered and the rotate buffer pre-filled.
struct StageFixture {
  // The handle holds raw pointers into this object's own vectors, so a fixture must not be copied,
  // nor its grids resized, while the handle is in use. The fills -3 and -4 differ from each other
  // and from the positive source values, so a test can tell which buffer was left alone.
  explicit StageFixture(int32_t nnVersion)
      : direct(NumberedGrid()), rotate(kMaskCount, -3.0f), out(kMaskCount, -4.0f) {
    handle.nnVersion = nnVersion;
    handle.netOutDirectFloat = direct.data();
    handle.netOutRotateFloat = rotate.data();
  }
  AlgoHandle handle;
  Grid direct;
  Grid rotate;
  Grid out;
};

TEST(DerotateOutputMaskTest, BothVersionsGiveTheSameMask) {
  // Besides the quarter turns the list holds a full turn, a negative angle and angles that are no
  // multiple of 90; all of them must return 0 without logging.
  for (int32_t angle : {0, 90, 180, 270, 360, 45, -90, 7}) {
    SCOPED_TRACE(testing::Message() << "angle " << angle);
    LogCapture log;
    StageFixture v1(1);
    StageFixture v2(2);
    ASSERT_EQ(DerotateOutputMask(&v1.handle, angle, v1.out.data()), 0);
    ASSERT_EQ(DerotateOutputMask(&v2.handle, angle, v2.out.data()), 0);
    EXPECT_TRUE(log.Texts().empty());

    // Angle 0 must give an exact copy of the source. For every other angle, 360 included, the
    // reference is the DerotateMask kernel called directly, so this test checks the routing
    // between buffers and not the rotation itself.
    Grid expected(kMaskCount);
    if (angle == 0) {
      expected = v1.direct;
    } else {
      DerotateMask(v1.direct.data(), expected.data(), angle);
    }
    EXPECT_EQ(v1.out, expected);
    EXPECT_EQ(v2.out, expected);
    // The two versions differ in their route: version 1 leaves the result in the rotate buffer as
    // well as in the output, version 2 leaves the rotate buffer at its fill.
    EXPECT_EQ(v1.rotate, expected) << "version 1 goes through netOutRotateFloat";
    EXPECT_EQ(v2.rotate, Grid(kMaskCount, -3.0f)) << "version 2 wrote netOutRotateFloat";
    EXPECT_EQ(v1.direct, NumberedGrid());
    EXPECT_EQ(v2.direct, NumberedGrid());
  }
}

TEST(DerotateOutputMaskTest, Angle0CopyFailureVersion1) {
  // netOutRotateFloat overlapping netOutDirectFloat makes the bounded copy refuse with 182.
  Grid shared(2 * kMaskCount, 1.0f);
  StageFixture f(1);
  f.handle.netOutDirectFloat = shared.data();
  // Source and destination ranges start 100 floats apart, so they overlap; the doubled vector
  // keeps the shifted range inside the allocation.
  f.handle.netOutRotateFloat = shared.data() + 100;
  LogCapture log;
  EXPECT_EQ(DerotateOutputMask(&f.handle, 0, f.out.data()), -1);
  EXPECT_EQ(
      log.TextsWithoutLines(),
      std::vector<std::string>{
          "[E] SegProcess : SegProcess algoHandle->netOutRotateFloat memcpy failed, err = 182\n"});
  EXPECT_EQ(f.out, Grid(kMaskCount, -4.0f)) << "version 1 leaves the output untouched";
}

TEST(DerotateOutputMaskTest, Angle0CopyFailureVersion2) {
  Grid shared(2 * kMaskCount, 1.0f);
  StageFixture f(2);
  f.handle.netOutDirectFloat = shared.data();
  LogCapture log;
  // Version 2 copies from the source straight to the caller's output at angle 0, so here the
  // output has to overlap the source to provoke the refusal.
  EXPECT_EQ(DerotateOutputMask(&f.handle, 0, shared.data() + 100), -1);
  EXPECT_EQ(log.TextsWithoutLines(),
            std::vector<std::string>{
                "[E] SegProcess : SegProcess "
                "static_cast<float*>(out1->imageBuffer.ptr) memcpy failed, err = 182\n"});
  // As the failed bounded copy leaves it: its whole bound cleared, nothing beyond.
  for (uint32_t i = 0; i < 2 * kMaskCount; ++i) {
    // The cleared range also covers the source from element 100 on, so after this failure the
    // handle's direct mask is no longer intact. Elements 0 to 99 keep their 1.0.
    ASSERT_EQ(shared[i], i >= 100 && i < 100 + kMaskCount ? 0.0f : 1.0f) << i;
  }
  EXPECT_EQ(f.rotate, Grid(kMaskCount, -3.0f));
}

TEST(DerotateOutputMaskTest, FinalCopyFailureVersion1) {
  // The output overlapping netOutRotateFloat: the rotation succeeds, the copy out refuses.
  Grid shared(2 * kMaskCount, 1.0f);
  StageFixture f(1);
  // The source stays in the fixture's own vector, so the rotation into shared meets no overlap.
  // Only the second step, from shared to shared + 50, does.
  f.handle.netOutRotateFloat = shared.data();
  LogCapture log;
  EXPECT_EQ(DerotateOutputMask(&f.handle, 90, shared.data() + 50), -1);
  EXPECT_EQ(log.TextsWithoutLines(),
            std::vector<std::string>{
                "[E] SegProcess : SegProcess "
                "static_cast<float*>(out1->imageBuffer.ptr) memcpy failed, err = 182\n"});
}

TEST(DerotateOutputMaskTest, RefusesNullOutputAndHandle) {
  for (int32_t version : {1, 2}) {
    // Angle 0 and angle 90 take different paths, a copy and a rotation, and both must refuse
    // before touching a buffer.
    for (int32_t angle : {0, 90}) {
      StageFixture f(version);
      LogCapture log;
      EXPECT_EQ(DerotateOutputMask(&f.handle, angle, nullptr), -1);
      EXPECT_EQ(DerotateOutputMask(nullptr, angle, f.out.data()), -1);
      const std::vector<std::string> lines = log.TextsWithoutLines();
      // One line for each of the two refused calls.
      ASSERT_EQ(lines.size(), 2u);
      for (const std::string& line : lines) {
        // rfind with position 0 can match only at the start of the line, which makes this a prefix
        // test; the values printed after the bracket are not compared.
        EXPECT_EQ(line.rfind("[E] SegProcess : SegProcess invalid mask output: algoHandle(", 0), 0u)
            << line;
      }
      EXPECT_EQ(f.out, Grid(kMaskCount, -4.0f));
      EXPECT_EQ(f.rotate, Grid(kMaskCount, -3.0f));
    }
  }
}

TEST(DerotateOutputMaskTest, OtherVersionWritesNothing) {
  // The values just below and just above the accepted versions 1 and 2.
  for (int32_t version : {0, 3}) {
    StageFixture f(version);
    LogCapture log;
    EXPECT_EQ(DerotateOutputMask(&f.handle, 90, f.out.data()), -1);
    EXPECT_EQ(log.TextsWithoutLines(),
              std::vector<std::string>{"[E] SegProcess : SegProcess nnVersion error, nnVersion = " +
                                       std::to_string(version) + "\n"});
    EXPECT_EQ(f.out, Grid(kMaskCount, -4.0f));
    EXPECT_EQ(f.rotate, Grid(kMaskCount, -3.0f));
  }
}

// A 0/255 mask with blobs and noise, so that every turn moves something.
std::vector<uint8_t> ByteMask(uint32_t seed) {
  std::vector<uint8_t> mask(kMaskCount);
  uint32_t x = seed;
  for (uint32_t i = 0; i < kMaskCount; ++i) {
    // A linear congruential step in unsigned arithmetic, which wraps modulo 2^32 by definition, so
    // a seed gives the same mask on every platform.
    x = x * 1103515245u + 12345u;
    const int row = static_cast<int>(i) / kSide, column = static_cast<int>(i) % kSide;
    // A disc around row 40, column 70, of the pixels less than 30 away. Outside it a pixel is set
    // when the top four bits of x are zero, roughly one in sixteen.
    const bool blob = (row - 40) * (row - 40) + (column - 70) * (column - 70) < 900;
    mask[i] = blob || (x >> 28) == 0 ? 255 : 0;
  }
  return mask;
}

TEST(DerotateBytesToOutputMaskTest, GivesWhatTheWayThroughTheHandleGives) {
  for (int32_t version : {1, 2}) {
    for (int32_t angle : {0, 90, 180, 270, 360, 45, -90, 7}) {
      SCOPED_TRACE(testing::Message() << "nnVersion " << version << " angle " << angle);
      // Gives each pair of version and angle its own mask; the smallest seed is -90 + 1000 = 910,
      // so the cast never sees a negative number.
      const std::vector<uint8_t> mask = ByteMask(static_cast<uint32_t>(angle + 1000 * version));
      StageFixture f(version);
      // Replaces the numbered source behind handle.netOutDirectFloat, so that the next call leaves
      // the reference result in f.out.
      U8MaskToFloat(mask.data(), f.direct.data(), kMaskCount);
      ASSERT_EQ(DerotateOutputMask(&f.handle, angle, f.out.data()), 0);
      // A stated size above the mask's: exactly the mask is written, nothing after it.
      Grid out(kMaskCount + 4, -4.0f);
      LogCapture log;
      ASSERT_TRUE(DerotateBytesToOutputMask(version, mask.data(), angle, out.data(),
                                            kMaskFloatBytes + 4 * sizeof(float)));
      EXPECT_TRUE(log.Texts().empty());
      EXPECT_EQ(Grid(out.begin(), out.begin() + kMaskCount), f.out);
      EXPECT_EQ(Grid(out.begin() + kMaskCount, out.end()), Grid(4, -4.0f));
    }
  }
}

TEST(DerotateBytesToOutputMaskTest, RefusesBeforeWriting) {
  const std::vector<uint8_t> mask = ByteMask(5);
  // Each row of the table breaks one precondition and keeps the others, so the logged line shows
  // which check refused. The first row is one byte short of a full mask.
  struct Refusal {
    int32_t version;
    bool nullMask, nullOut;
    size_t bytes;
    const char* line;  // the start of the error line
  };
  const Refusal kRefusals[] = {
      {1, false, false, kMaskFloatBytes - 1,
       "[E] SegProcess : SegProcess invalid mask output: pOut1Buffer("},
      {2, false, false, 4, "[E] SegProcess : SegProcess invalid mask output: pOut1Buffer("},
      {1, true, false, kMaskFloatBytes,
       "[E] SegProcess : SegProcess invalid mask output: connMask("},
      {2, false, true, kMaskFloatBytes,
       "[E] SegProcess : SegProcess invalid mask output: connMask("},
      {0, false, false, kMaskFloatBytes,
       "[E] SegProcess : SegProcess nnVersion error, nnVersion = 0\n"},
      {3, false, false, kMaskFloatBytes,
       "[E] SegProcess : SegProcess nnVersion error, nnVersion = 3\n"},
  };
  for (const Refusal& r : kRefusals) {
    for (int32_t angle : {0, 90}) {
      SCOPED_TRACE(testing::Message() << r.line << " angle " << angle);
      Grid out(kMaskCount, -4.0f);
      LogCapture log;
      EXPECT_FALSE(DerotateBytesToOutputMask(r.version, r.nullMask ? nullptr : mask.data(), angle,
                                             r.nullOut ? nullptr : out.data(), r.bytes));
      const std::vector<std::string> lines = log.TextsWithoutLines();
      // Exactly one line: the first failed check must end the call.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].rfind(r.line, 0), 0u) << lines[0];
      EXPECT_EQ(out, Grid(kMaskCount, -4.0f));
    }
  }
}

}  // namespace
}  // namespace vmx
