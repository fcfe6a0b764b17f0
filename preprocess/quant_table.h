// The quantisation table of whole bytes and the arithmetic forms a table can take: the range
// rule FloatToTfN quantises by, the table it gives for bytes, and the stretches (a multiply and a
// shift) the vector kernels compute a table as instead of looking it up. Each form is checked
// against all 256 entries before it is used.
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

// A table that is a stretch of the bytes: table[v] = min(255, (v x mul + add) >> shift) for every
// v, with v x mul + add below 2^32.
struct ByteStretch {
  uint32_t mul;
  uint32_t add;
  int32_t shift;
};

// Finds the stretch the quantisation table of whole bytes with maximum m is (255 / m, rounded
// half up) and checks it against all 256 entries; false when |table| is no such stretch.
bool StretchForTable(const uint8_t table[256], ByteStretch* stretch);

// A stretch in 16-bit lanes: table[v] = (floor(min(v, top) x 256 x mul / 2^16) + add) >> shift
// for every v, the sum below 2^16 and at most 255 after the shift.
struct NarrowStretch {
  uint8_t top;
  uint16_t mul;
  uint16_t add;
  int32_t shift;
};

// Finds such a stretch for |table| (every maximum of the pipeline's but a few has one) and checks
// it against all 256 entries; false when there is none.
bool NarrowStretchForTable(const uint8_t table[256], NarrowStretch* stretch);

// Over a range [0, M] with M a whole number, the table is round(255 v / M): v x 255 + half, times
// reciprocal, plus 1/510, truncated (see TableIsStretch).
struct QuantStretch {
  float half;
  float reciprocal;
};

// Finds the stretch by (half, reciprocal) for a table over a range [0, span] with span a whole
// number, checked against all 256 entries; false when |table| is no such stretch.
bool TableIsStretch(const uint8_t* table, double span, QuantStretch* stretch);

}  // namespace vmx
