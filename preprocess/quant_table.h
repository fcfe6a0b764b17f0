// The quantisation table of whole bytes and the arithmetic forms a table can take: the range
// rule FloatToTfN quantises by, the table it gives for bytes, and the one detector of the
// stretches (a multiply and a shift, in 32-bit, 16-bit or float lanes) the vector kernels compute
// a table as instead of looking it up. Each form is checked against all 256 entries before it is
// used.
#pragma once

#include <math.h>
#include <stdint.h>

namespace vmx {

// The encoding range [lo, lo + span] of values in [minValue, maxValue] on |levels| steps, widened
// so that 0.0 falls on a step. False, after FloatToTfN's range line, for a span below 0.01.
bool EncodingRange(float minValue, float maxValue, double levels, double* lo, double* span);

// The step of one value on the range, halves away from zero, limited to [0, levels].
inline double QuantiseValue(float value, double lo, double span, double levels) {
  double q = round((levels * (static_cast<double>(value) - lo)) / span);
  // NaN, which has no step, becomes 0 rather than an undefined conversion.
  if (!(q >= 0.0)) {
    q = 0.0;
  } else if (q > levels) {
    q = levels;
  }
  return q;
}

// The table FloatToTfN (bit width 8) applies to values that are whole bytes whose largest is
// |maxByte|: entry v is the quantised v. For a maxByte of 0 the range is empty: returns false
// after FloatToTfN's range line, as FloatToTfN does for an all-zero input.
bool QuantTableForBytes(uint32_t maxByte, uint8_t table[256]);

// A table that is a stretch of the bytes in 32-bit lanes: table[v] = min(255, (v x mul + add) >>
// shift) for every v, with v x mul + add below 2^32.
struct ByteStretch {
  uint32_t mul;
  uint32_t add;
  int32_t shift;
};

// A stretch in 16-bit lanes: table[v] = (floor(min(v, top) x 256 x mul / 2^16) + add) >> shift
// for every v, the sum below 2^16 and at most 255 after the shift.
struct NarrowStretch {
  uint8_t top;
  uint16_t mul;
  uint16_t add;
  int32_t shift;
};

// A stretch in single precision: table[v] = min(255, trunc((v x 255 + half) x reciprocal +
// 1/510)), which is round(255 v / M) over a range [0, M] with M a whole number.
struct QuantStretch {
  float half;
  float reciprocal;
};

// The forms a kernel can compute a table in; StretchForTable looks only for those asked for.
enum StretchForm : uint32_t {
  kStretchByte = 1u << 0,
  kStretchNarrow = 1u << 1,
  kStretchFloat = 1u << 2,
};

// What StretchForTable found: the identity, or the forms of the stretch that reproduce the table.
struct TableStretch {
  bool identity;   // table[v] == v for every v: nothing to compute, no form looked for
  uint32_t forms;  // StretchForm bits of the forms found
  ByteStretch byteForm;
  NarrowStretch narrowForm;
  QuantStretch floatForm;

  const ByteStretch* Byte() const { return (forms & kStretchByte) != 0 ? &byteForm : nullptr; }
  const NarrowStretch* Narrow() const {
    return (forms & kStretchNarrow) != 0 ? &narrowForm : nullptr;
  }
  const QuantStretch* Float() const { return (forms & kStretchFloat) != 0 ? &floatForm : nullptr; }
};

// The quantisation table of whole bytes with maximum m sends v to round(255 v / m), and m is the
// first byte it sends to 255. Finds whether |table| is the identity and, when it is not, the
// forms among |wanted| (StretchForm bits) that compute the stretch to its m, each checked against
// all 256 entries; a table that is no stretch has none.
TableStretch StretchForTable(const uint8_t table[256], uint32_t wanted);

}  // namespace vmx
