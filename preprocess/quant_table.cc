#include "preprocess/quant_table.h"

#include <float.h>
#include <math.h>

#include <algorithm>

#include "support/log.h"
#include "support/log_texts.h"

namespace vmx {

// The encoding range [lo, lo + span] for the data's minimum and maximum, widened so that 0.0
// falls on a step. False, after the error line, when it is narrower than 0.01.
bool EncodingRange(float minValue, float maxValue, double levels, double* lo, double* span) {
  double hi;
  if (minValue > 0.0f) {
    *lo = 0.0;
    hi = maxValue;
  } else {
    const double step = static_cast<double>(maxValue - minValue) / levels;
    const double zero = -static_cast<double>(minValue) / step;
    const double zeroStep = round(zero);
    if (zero == zeroStep) {
      *lo = minValue;
      hi = maxValue;
    } else {
      // Widen the range so that 0.0 is exactly representable.
      *lo = step * (0.0 - zeroStep);
      hi = step * (levels - zeroStep);
    }
  }
  *span = hi - *lo;
  if (*span < 0.01) {
    VLOGE_AS("FloatToTfN", kLogExpectTheEncodingRangeTo, 0.01, *span);
    return false;
  }
  return true;
}

bool QuantTableForBytes(uint32_t maxByte, uint8_t table[256]) {
  const double levels = 255.0;
  // Over whole bytes the minimum is never negative, so the range is [0, maximum] whatever the
  // minimum; the maximum starts at the smallest normal float, so an all-zero frame has no range.
  const float maxValue = maxByte > 0 ? static_cast<float>(maxByte) : FLT_MIN;
  double lo;
  double span;
  if (!EncodingRange(0.0f, maxValue, levels, &lo, &span)) return false;
  for (int v = 0; v < 256; ++v) {
    table[v] = static_cast<uint8_t>(QuantiseValue(static_cast<float>(v), lo, span, levels));
  }
  return true;
}

namespace {

// The 32-bit form of the stretch to |top|: 255 / top rounded up, in as many fraction bits as keep
// 255 x mul + add below 2^32; every byte up to top then lands where rounding 255 v / top half up
// puts it (2^shift > 2 top^2 suffices).
bool ByteStretchTo(const uint8_t table[256], int32_t top, ByteStretch* stretch) {
  for (int32_t shift = 24; shift > 0; --shift) {
    const uint64_t mul =
        ((uint64_t{255} << shift) + static_cast<uint64_t>(top) - 1) / static_cast<uint64_t>(top);
    const uint64_t add = uint64_t{1} << (shift - 1);
    if (255 * mul + add >= (uint64_t{1} << 32)) continue;
    for (uint64_t v = 0; v < 256; ++v) {
      const uint64_t q = std::min<uint64_t>(255, (v * mul + add) >> shift);
      if (q != table[v]) return false;
    }
    *stretch = {static_cast<uint32_t>(mul), static_cast<uint32_t>(add), shift};
    return true;
  }
  return false;
}

// The 16-bit form of the stretch to |top|, which clamps at top instead of at 255.
bool NarrowStretchTo(const uint8_t table[256], int32_t top, NarrowStretch* stretch) {
  if (table[0] != 0) return false;
  for (int32_t v = top; v < 256; ++v) {
    if (table[v] != 255) return false;
  }
  // With the clamp, floor((floor(v M / 256) + a) / 2^s) = floor((v M + 256 a) / 2^S) for
  // S = s + 8 and v <= top: each entry bounds M to an interval, the narrower the smaller S is.
  for (int32_t shift = 8; shift >= 0; --shift) {
    const int64_t whole = int64_t{1} << (shift + 8);
    const int64_t add = shift > 0 ? int64_t{1} << (shift - 1) : 0;
    int64_t lo = 1, hi = 65535;
    for (int64_t v = 1; v <= top && lo <= hi; ++v) {
      const int64_t from = table[v] * whole - 256 * add;         // v M >= from
      const int64_t below = (table[v] + 1) * whole - 256 * add;  // v M < below
      lo = std::max(lo, from <= 0 ? int64_t{0} : (from + v - 1) / v);
      hi = std::min(hi, (below - 1) / v);
    }
    if (lo > hi || ((top * lo) >> 8) + add >= 65536) continue;
    const NarrowStretch s{static_cast<uint8_t>(top), static_cast<uint16_t>(lo),
                          static_cast<uint16_t>(add), shift};
    bool exact = true;
    for (uint32_t v = 0; v < 256 && exact; ++v) {
      const uint32_t scaled = std::min<uint32_t>(v, s.top) << 8;
      const uint32_t word = ((scaled * s.mul) >> 16) + s.add;
      exact = word < 65536 && (word >> s.shift) == table[v];
    }
    if (!exact) continue;
    *stretch = s;
    return true;
  }
  return false;
}

// Over a range [0, M] with M a whole number, the table is round(255 v / M), which is
// floor((255 v + floor(M / 2)) / M). In single precision that numerator is exact, and
// multiplying by 1/M with a bias of 1/510 lands on the right side of every integer (the nearest
// quotient below an integer is 1/M below it, the rounding errors are near 1e-5). Checked against
// every entry all the same, so a table where this would not hold goes through a lookup instead.
inline float StretchValue(float v, const QuantStretch& s) {
  return ((v * 255.0f + s.half) * s.reciprocal) + (1.0f / 510.0f);
}

bool FloatStretchTo(const uint8_t table[256], int32_t top, QuantStretch* stretch) {
  const QuantStretch s{static_cast<float>(top / 2), 1.0f / static_cast<float>(top)};
  // Above M the stretch passes 255, where the packs saturate as the quantiser limits.
  for (uint32_t v = 0; v < 256; ++v) {
    const int32_t q = static_cast<int32_t>(StretchValue(static_cast<float>(v), s));
    if ((q > 255 ? 255 : q) != table[v]) return false;
  }
  *stretch = s;
  return true;
}

}  // namespace

TableStretch StretchForTable(const uint8_t table[256], uint32_t wanted) {
  TableStretch found{};
  found.identity = true;
  for (int v = 0; v < 256; ++v) found.identity = found.identity && table[v] == v;
  if (found.identity) return found;
  int32_t top = 0;
  while (top < 256 && table[top] != 255) ++top;
  if (top == 0 || top == 256) return found;
  if ((wanted & kStretchByte) != 0 && ByteStretchTo(table, top, &found.byteForm)) {
    found.forms |= kStretchByte;
  }
  if ((wanted & kStretchNarrow) != 0 && NarrowStretchTo(table, top, &found.narrowForm)) {
    found.forms |= kStretchNarrow;
  }
  if ((wanted & kStretchFloat) != 0 && FloatStretchTo(table, top, &found.floatForm)) {
    found.forms |= kStretchFloat;
  }
  return found;
}

}  // namespace vmx
