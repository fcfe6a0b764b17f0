// Clockwise rotation of 8-bit planes by quarter turns.
#pragma once

#include <stdint.h>

namespace vmx {

// Turns the three planes (R, G, B) at |pSrc| clockwise by |angle| (90, 180 or 270) into |pDst|.
// Plane k starts k x srcStride x srcHeight bytes into both buffers; |dstWidth| (the turned
// plane's width, normally srcHeight) is used by the 90 degree turn only. Null buffers and other
// angles are logged and write nothing.
void RotateRGB(int32_t angle, uint8_t* pDst, const uint8_t* pSrc, int32_t dstWidth,
               int32_t dstStride, int32_t srcWidth, int32_t srcHeight, int32_t srcStride);

// Source pixel (i, j) goes to dst[j x dstStride + dstWidth - 1 - i].
void RotatePlane90(uint8_t* dst, const uint8_t* src, int32_t dstWidth, int32_t dstStride,
                   int32_t srcWidth, int32_t srcHeight, int32_t srcStride);

// Source pixel (i, j) goes to dst[(srcHeight - 1 - i) x dstStride + srcWidth - 1 - j].
void RotatePlane180(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcWidth,
                    int32_t srcHeight, int32_t srcStride);

// Source pixel (i, j) goes to dst[(srcWidth - 1 - j) x dstStride + i].
void RotatePlane270(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcWidth,
                    int32_t srcHeight, int32_t srcStride);

// The plain reference kernels, band by band and byte by byte; the vector kernels above must match
// them byte for byte.
void RotatePlane90_C(uint8_t* dst, const uint8_t* src, int32_t dstWidth, int32_t dstStride,
                     int32_t srcWidth, int32_t srcHeight, int32_t srcStride);
void RotatePlane180_C(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcWidth,
                      int32_t srcHeight, int32_t srcStride);
void RotatePlane270_C(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcWidth,
                      int32_t srcHeight, int32_t srcStride);

}  // namespace vmx
