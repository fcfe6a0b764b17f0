/*
 * Checks memcpy_s and memset_s on a 32-byte buffer that starts as 0xAB, comparing the return code
 * and the resulting bytes. The two parameterised tests build the expected buffer separately with
 * plain memmove or memset and then compare it whole, so a stray write anywhere in the 32 bytes
 * fails the case. Two further tests fix where overlap begins and ends, with the source just before
 * the destination.
 */
#include "support/bounded_memory.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

namespace vmx {
namespace {

enum class Src { kDisjoint, kNull, kDest, kDestPlus4 };
enum class Dest { kBuffer, kNull };

// Destination starts as 0xAB in every byte; the source holds 1, 2, 3, ...
struct CopyCase {
  // Becomes part of the gtest name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  Dest dest;
  size_t destSize;
  Src src;
  size_t count;
  int32_t code;
  // What the first 16 destination bytes hold afterwards.
  enum { kUntouched, kCopied, kZeroed } after;
  // On a refusal this follows destSize rather than count: overlapAhead asks for 8 bytes, yet 16
  // are zeroed.
  size_t affected;  // bytes copied or zeroed
};

// gtest finds this through the argument's namespace and prints the case by name in failures
// instead of as raw bytes.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class MemcpySTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(MemcpySTest, CodeAndDestination) {
  const CopyCase& c = GetParam();
  // Twice the 16-byte bound that most rows use, so that there are bytes behind the bound to watch.
  std::vector<unsigned char> buffer(32, 0xAB);
  std::vector<unsigned char> source(32);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i + 1);
  unsigned char* dest = c.dest == Dest::kNull ? nullptr : buffer.data();
  const unsigned char* src = c.src == Src::kDisjoint ? source.data()
                             : c.src == Src::kNull   ? nullptr
                             : c.src == Src::kDest   ? buffer.data()
                                                     : buffer.data() + 4;
  const std::vector<unsigned char> before = buffer;
  std::vector<unsigned char> expected = buffer;
  // Must run before the call, because src may point into buffer, which the call can change.
  if (c.after == CopyCase::kCopied) memmove(expected.data(), src, c.affected);
  if (c.after == CopyCase::kZeroed) memset(expected.data(), 0, c.affected);

  EXPECT_EQ(memcpy_s(dest, c.destSize, src, c.count), c.code);
  EXPECT_EQ(buffer, expected);
  // Byte 16 is the first one behind a 16-byte bound; the comparison above covers it too, but this
  // names the failure.
  EXPECT_EQ(buffer[16], before[16]) << "wrote beyond the destination bound";
}

// The rows also fix which error wins when several apply. Size 0 with a null destination gives 34,
// not 22, and a null source with count 16 above size 8 gives 150, not 162. For sizeAtLimit the
// stated size far exceeds the real buffer, so such a row may only expect success or an untouched
// destination: zeroing the stated size would run off the buffer.
INSTANTIATE_TEST_SUITE_P(
    Table, MemcpySTest,
    ::testing::Values(
        CopyCase{"full", Dest::kBuffer, 16, Src::kDisjoint, 16, 0, CopyCase::kCopied, 16},
        CopyCase{"part", Dest::kBuffer, 16, Src::kDisjoint, 5, 0, CopyCase::kCopied, 5},
        CopyCase{"countAboveSize", Dest::kBuffer, 8, Src::kDisjoint, 16, 162, CopyCase::kZeroed, 8},
        CopyCase{"overlapAhead", Dest::kBuffer, 16, Src::kDestPlus4, 8, 182, CopyCase::kZeroed, 16},
        CopyCase{"sameRange", Dest::kBuffer, 16, Src::kDest, 8, 0, CopyCase::kUntouched, 0},
        CopyCase{"nullSrc", Dest::kBuffer, 16, Src::kNull, 4, 150, CopyCase::kZeroed, 16},
        CopyCase{"nullDest", Dest::kNull, 16, Src::kDisjoint, 4, 22, CopyCase::kUntouched, 0},
        CopyCase{"zeroSizeZeroCount", Dest::kBuffer, 0, Src::kDisjoint, 0, 34, CopyCase::kUntouched,
                 0},
        CopyCase{"zeroCount", Dest::kBuffer, 16, Src::kDisjoint, 0, 0, CopyCase::kUntouched, 0},
        CopyCase{"sizeAboveLimit", Dest::kBuffer, 2147483648u, Src::kDisjoint, 4, 34,
                 CopyCase::kUntouched, 0},
        CopyCase{"sizeAtLimit", Dest::kBuffer, 2147483647u, Src::kDisjoint, 4, 0, CopyCase::kCopied,
                 4},
        CopyCase{"badSizeBeforeNullDest", Dest::kNull, 0, Src::kNull, 4, 34, CopyCase::kUntouched,
                 0},
        CopyCase{"nullSrcBeforeCount", Dest::kBuffer, 8, Src::kNull, 16, 150, CopyCase::kZeroed,
                 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemcpySTest, OverlapBehindDestination) {
  // Source starts 4 bytes before the destination: still an overlap, the whole bound is cleared.
  std::vector<unsigned char> buffer(32, 0xAB);
  // The source covers bytes 0 to 7 and the destination 4 to 11, so they share 4 to 7. Clearing
  // follows the size 16, hence bytes 4 to 19.
  EXPECT_EQ(memcpy_s(buffer.data() + 4, 16, buffer.data(), 8), 182);
  for (size_t i = 0; i < 32; ++i) {
    const bool cleared = i >= 4 && i < 20;
    EXPECT_EQ(buffer[i], cleared ? 0 : 0xAB) << "byte " << i;
  }
}

TEST(MemcpySTest, AdjacentRangesAreDisjoint) {
  std::vector<unsigned char> buffer(16);
  for (size_t i = 0; i < 16; ++i) buffer[i] = static_cast<unsigned char>(i);
  // Source bytes 0 to 7 end exactly where the destination starts at 8. Touching ranges must still
  // be copied, so an overlap check that is off by one fails here.
  EXPECT_EQ(memcpy_s(buffer.data() + 8, 8, buffer.data(), 8), 0);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(buffer[8 + i], i);
}

struct SetCase {
  const char* name;
  bool nullDest;
  size_t destSize;
  int value;
  size_t count;
  int32_t code;
  // Can be nonzero on an error as well: countAboveSize returns 162 but still fills its 4 bytes
  // with 7, where memcpy_s would zero them.
  size_t filled;  // bytes set to the low byte of value
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class MemsetSTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(MemsetSTest, CodeAndDestination) {
  const SetCase& c = GetParam();
  std::vector<unsigned char> buffer(32, 0xAB);
  std::vector<unsigned char> expected = buffer;
  // For lowByteOnly, 0x1234 & 0xFF leaves 0x34 in the first 3 bytes.
  memset(expected.data(), c.value & 0xFF, c.filled);
  EXPECT_EQ(memset_s(c.nullDest ? nullptr : buffer.data(), c.destSize, c.value, c.count), c.code);
  EXPECT_EQ(buffer, expected);
}

// Unlike memcpy_s, size 0 with count 0 succeeds here; size 0 with count 1 gives 34.
INSTANTIATE_TEST_SUITE_P(Table, MemsetSTest,
                         ::testing::Values(SetCase{"fill", false, 16, 7, 16, 0, 16},
                                           SetCase{"lowByteOnly", false, 16, 0x1234, 3, 0, 3},
                                           SetCase{"zeroSizeZeroCount", false, 0, 0, 0, 0, 0},
                                           SetCase{"zeroSizeOneByte", false, 0, 0, 1, 34, 0},
                                           SetCase{"countAboveSize", false, 4, 7, 8, 162, 4},
                                           SetCase{"nullDest", true, 16, 7, 4, 22, 0},
                                           SetCase{"sizeAboveLimit", false, 2147483648u, 7, 4, 34,
                                                   0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vmx
