// The resize's row kernels: one destination row of bytes from two source rows, through per-byte
// column tables computed once per frame.
#pragma once

#include <stdint.h>

namespace vmx {

// Destination byte j blends source bytes offset0[j] and offset1[j] of both rows with the column
// fraction fx[j]; the same tables serve luma and (with U and V listed apart) chroma rows. Away
// from a clamped edge offset1[j] = offset0[j] + step (1 for luma, 2 for interleaved chroma).
struct ResizeRowTaps {
  const double* fx;
  const int32_t* offset0;
  const int32_t* offset1;
  int32_t step;
};

// Groups of four destination bytes whose taps all lie within 16 bytes from base[g] of a row: the
// first and the second pixel of each tap are picked from one 16-byte load by byte shuffles
// (masks: 32 bytes per group, first pixels then second pixels, each into the low byte of a lane).
struct ResizeShuffles {
  const uint8_t* masks;
  const int32_t* base;
};

#if defined(__x86_64__)
// Both in their own translation unit, built with -mavx2; call them only when the CPU has AVX2.

// Destination bytes [0, 4 x groups) by byte shuffles (AVX2 has them); every one of those groups
// must be shuffleable.
void BlendShuffled_AVX2(const uint8_t* row0, const uint8_t* row1, const ResizeShuffles& shuffles,
                        const double* fx, double fy, uint8_t* dst, int32_t groups);

// pairs0[j] and pairs1[j]: the four bytes from offset0[j] of each source row, the tap's first
// pixel in the low byte and its second |step| bytes above. Where a tap is clamped to one pixel
// its fraction is 0.0, so whatever its neighbour holds is multiplied by 0.0 and does not count.
// Writes whole groups of eight destination bytes, count - count % 8 of them.
void BlendPairs_AVX2(const uint32_t* pairs0, const uint32_t* pairs1, const double* fx,
                     int32_t step, double fy, uint8_t* dst, int32_t count);
#endif

}  // namespace vmx
