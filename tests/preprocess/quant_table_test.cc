// The quantisation table of whole bytes and the one detector of the forms the vector kernels
// compute a table in: each form found must reproduce the table, by the formula its kernels use.
#include "preprocess/quant_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "preprocess/net_input.h"
#include "tests/common/log_capture.h"
#include "tests/common/random.h"

namespace vmx {
namespace {

using vmxtest::RandomBytes;

// The first byte at which |stretch|'s forms, computed as their kernels compute them, leave
// |table|; -1 when every form found reproduces all 256 entries.
int FirstByteOffTheForms(const std::vector<uint8_t>& table, const TableStretch& stretch) {
  for (uint32_t v = 0; v < 256; ++v) {
    if (const ByteStretch* s = stretch.Byte()) {
      const uint64_t q = (uint64_t{v} * s->mul + s->add) >> s->shift;
      if (uint64_t{v} * s->mul + s->add >= (uint64_t{1} << 32) ||
          std::min<uint64_t>(q, 255) != table[v]) {
        return static_cast<int>(v);
      }
    }
    if (const NarrowStretch* s = stretch.Narrow()) {
      const uint32_t word = ((std::min<uint32_t>(v, s->top) * 256u * s->mul) >> 16) + s->add;
      if (word >= 65536u || (word >> s->shift) != table[v]) return static_cast<int>(v);
    }
    if (const QuantStretch* s = stretch.Float()) {
      const float f =
          ((static_cast<float>(v) * 255.0f + s->half) * s->reciprocal) + (1.0f / 510.0f);
      const int32_t q = static_cast<int32_t>(f);
      if ((q > 255 ? 255 : q) != table[v]) return static_cast<int>(v);
    }
  }
  return -1;
}

std::vector<uint8_t> TableOf(uint32_t maxByte) {
  std::vector<uint8_t> table(256);
  EXPECT_TRUE(QuantTableForBytes(maxByte, table.data()));
  return table;
}

constexpr uint32_t kAllForms = kStretchByte | kStretchNarrow | kStretchFloat;

// Every maximum's table below 255 is a stretch in the 32-bit and the float form, and in the
// 16-bit form for the usual maxima; the maximum 255 gives the identity, which needs no form.
TEST(StretchForTable, EveryMaximumIsAStretch) {
  for (uint32_t maxByte = 1; maxByte < 255; ++maxByte) {
    const std::vector<uint8_t> table = TableOf(maxByte);
    const TableStretch found = StretchForTable(table.data(), kAllForms);
    EXPECT_FALSE(found.identity) << "maximum " << maxByte;
    EXPECT_NE(found.Byte(), nullptr) << "maximum " << maxByte;
    EXPECT_NE(found.Float(), nullptr) << "maximum " << maxByte;
    const bool usual =
        maxByte == 1 || maxByte == 2 || maxByte == 100 || maxByte == 200 || maxByte == 254;
    if (usual) {
      EXPECT_NE(found.Narrow(), nullptr) << "maximum " << maxByte;
    }
    EXPECT_EQ(FirstByteOffTheForms(table, found), -1) << "maximum " << maxByte;
  }
  const TableStretch identity = StretchForTable(TableOf(255).data(), kAllForms);
  EXPECT_TRUE(identity.identity);
  EXPECT_EQ(identity.forms, 0u);
}

// A table that is no stretch has no form, and a form not asked for is not looked for.
TEST(StretchForTable, TablesThatAreNoStretchHaveNoForm) {
  std::vector<uint8_t> offByOne = TableOf(100);
  offByOne[37] ^= 1;
  std::vector<uint8_t> zeroTo255 = TableOf(100);
  zeroTo255[0] = 255;
  struct Case {
    const char* name;
    std::vector<uint8_t> table;
  };
  for (const Case& c :
       {Case{"arbitrary", RandomBytes(256, 31337)}, Case{"no 255", std::vector<uint8_t>(256, 254)},
        Case{"one entry off the stretch", offByOne}, Case{"255 from byte 0", zeroTo255}}) {
    const TableStretch found = StretchForTable(c.table.data(), kAllForms);
    EXPECT_FALSE(found.identity) << c.name;
    EXPECT_EQ(found.forms, 0u) << c.name;
  }
  const std::vector<uint8_t> table = TableOf(200);
  for (uint32_t wanted : {0u, uint32_t{kStretchByte}, uint32_t{kStretchNarrow},
                          uint32_t{kStretchFloat}, uint32_t{kStretchByte | kStretchFloat}}) {
    EXPECT_EQ(StretchForTable(table.data(), wanted).forms, wanted) << "forms " << wanted;
  }
}

// FloatToTfN's tables over ranges that are no whole number (a largest value of 200.5 and the
// like): whatever form is found reproduces the table.
TEST(StretchForTable, FormsFoundForOtherRangesReproduceTheTable) {
  for (double span : {0.75, 1.5, 2.25, 99.9, 100.5, 200.5, 253.7, 254.999}) {
    std::vector<uint8_t> table(256);
    for (int v = 0; v < 256; ++v) {
      table[v] = static_cast<uint8_t>(QuantiseValue(static_cast<float>(v), 0.0, span, 255.0));
    }
    const TableStretch found = StretchForTable(table.data(), kAllForms);
    EXPECT_EQ(FirstByteOffTheForms(table, found), -1) << "span " << span;
  }
}

// The table is what FloatToTfN makes of whole bytes with that maximum, and an all-zero frame is
// refused with FloatToTfN's own line.
TEST(QuantTableForBytes, IsTheQuantiserOnWholeBytes) {
  for (uint32_t maxByte = 1; maxByte < 256; ++maxByte) {
    std::vector<float> values(256);
    for (int v = 0; v < 256; ++v) values[v] = static_cast<float>(std::min<uint32_t>(v, maxByte));
    std::vector<uint8_t> expected(256);
    ASSERT_EQ(FloatToTfN_C(expected.data(), values.data(), 256, 8), 0);
    uint8_t table[256];
    ASSERT_TRUE(QuantTableForBytes(maxByte, table));
    for (uint32_t v = 0; v <= maxByte; ++v) {
      ASSERT_EQ(int{table[v]}, int{expected[v]}) << "maximum " << maxByte << " value " << v;
    }
  }
  const std::vector<float> zeros(16, 0.0f);
  std::vector<uint8_t> unused(16);
  std::vector<std::string> quantiserLines, tableLines;
  {
    LogCapture log;
    EXPECT_EQ(FloatToTfN_C(unused.data(), zeros.data(), 16, 8), 1);
    quantiserLines = log.Texts();
  }
  {
    LogCapture log;
    uint8_t entries[256];
    EXPECT_FALSE(QuantTableForBytes(0, entries));
    tableLines = log.Texts();
  }
  EXPECT_EQ(tableLines, quantiserLines);
  ASSERT_EQ(tableLines.size(), 1u);
  EXPECT_NE(tableLines[0].find("Expect the encoding range to be larger than 0.010000 Got 0.000000"),
            std::string::npos);
}

}  // namespace
}  // namespace vmx
