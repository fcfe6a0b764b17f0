// The plane turns' vector kernels, one set per instruction set (rotate_sse2.cc, rotate_neon.cc).
#pragma once

#include <stdint.h>

namespace vmx {

// The whole 16 x 16 blocks of the band of 16 source rows from row |i0|, turned a quarter
// clockwise (source pixel (i, j) to dst[j x dPitch + dstWidth - 1 - i]); returns the first column
// not done.
using RotateBand90Row = int32_t (*)(uint8_t* dst, const uint8_t* src, int32_t dstWidth,
                                    int64_t dPitch, int32_t srcWidth, int64_t sPitch, int32_t i0);
int32_t RotateBand90_SSE2(uint8_t* dst, const uint8_t* src, int32_t dstWidth, int64_t dPitch,
                          int32_t srcWidth, int64_t sPitch, int32_t i0);
int32_t RotateBand90_NEON(uint8_t* dst, const uint8_t* src, int32_t dstWidth, int64_t dPitch,
                          int32_t srcWidth, int64_t sPitch, int32_t i0);

// The same turned three quarters (source pixel (i, j) to dst[(srcWidth - 1 - j) x dPitch + i]).
using RotateBand270Row = int32_t (*)(uint8_t* dst, const uint8_t* src, int64_t dPitch,
                                     int32_t srcWidth, int64_t sPitch, int32_t i0);
int32_t RotateBand270_SSE2(uint8_t* dst, const uint8_t* src, int64_t dPitch, int32_t srcWidth,
                           int64_t sPitch, int32_t i0);
int32_t RotateBand270_NEON(uint8_t* dst, const uint8_t* src, int64_t dPitch, int32_t srcWidth,
                           int64_t sPitch, int32_t i0);

// The whole blocks of 16 bytes of |row| reversed, ending at |dstRowEnd|; returns the bytes done.
using RotateRow180Row = int32_t (*)(uint8_t* dstRowEnd, const uint8_t* row, int32_t srcWidth);
int32_t RotateRow180_SSE2(uint8_t* dstRowEnd, const uint8_t* row, int32_t srcWidth);
int32_t RotateRow180_NEON(uint8_t* dstRowEnd, const uint8_t* row, int32_t srcWidth);

}  // namespace vmx
