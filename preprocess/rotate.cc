#include "preprocess/rotate.h"

#include "support/log.h"

namespace vmx {

namespace {

// Rows are taken 16 at a time so that a quarter turn writes 16 neighbouring bytes of one
// destination row per source column; the rows left over go one by one.
constexpr int32_t kBandRows = 16;

}  // namespace

void RotatePlane90(uint8_t* dst, const uint8_t* src, int32_t dstWidth, int32_t dstStride,
                   int32_t srcWidth, int32_t srcHeight, int32_t srcStride) {
  if (srcWidth <= 0 || srcHeight <= 0) return;
  const int64_t sPitch = srcStride;
  const int64_t dPitch = dstStride;
  int32_t i = 0;
  for (; i + kBandRows <= srcHeight; i += kBandRows) {
    const uint8_t* band = src + i * sPitch;
    // Source row i + r lands in destination column dstWidth - 1 - i - r.
    uint8_t* dstRight = dst + (dstWidth - 1 - i);
    for (int32_t j = 0; j < srcWidth; ++j) {
      uint8_t* out = dstRight + j * dPitch;
      for (int32_t r = 0; r < kBandRows; ++r) out[-r] = band[r * sPitch + j];
    }
  }
  for (; i < srcHeight; ++i) {
    const uint8_t* row = src + i * sPitch;
    uint8_t* out = dst + (dstWidth - 1 - i);
    for (int32_t j = 0; j < srcWidth; ++j) out[j * dPitch] = row[j];
  }
}

void RotatePlane180(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcWidth,
                    int32_t srcHeight, int32_t srcStride) {
  if (srcWidth <= 0 || srcHeight <= 0) return;
  const int64_t sPitch = srcStride;
  const int64_t dPitch = dstStride;
  int32_t i = 0;
  for (; i + kBandRows <= srcHeight; i += kBandRows) {
    const uint8_t* band = src + i * sPitch;
    uint8_t* dstBottom = dst + (srcHeight - 1 - i) * dPitch + (srcWidth - 1);
    for (int32_t j = 0; j < srcWidth; ++j) {
      for (int32_t r = 0; r < kBandRows; ++r) dstBottom[-r * dPitch - j] = band[r * sPitch + j];
    }
  }
  for (; i < srcHeight; ++i) {
    const uint8_t* row = src + i * sPitch;
    uint8_t* out = dst + (srcHeight - 1 - i) * dPitch + (srcWidth - 1);
    for (int32_t j = 0; j < srcWidth; ++j) out[-j] = row[j];
  }
}

void RotatePlane270(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcWidth,
                    int32_t srcHeight, int32_t srcStride) {
  if (srcWidth <= 0 || srcHeight <= 0) return;
  const int64_t sPitch = srcStride;
  const int64_t dPitch = dstStride;
  int32_t i = 0;
  for (; i + kBandRows <= srcHeight; i += kBandRows) {
    const uint8_t* band = src + i * sPitch;
    for (int32_t j = 0; j < srcWidth; ++j) {
      uint8_t* out = dst + (srcWidth - 1 - j) * dPitch + i;
      for (int32_t r = 0; r < kBandRows; ++r) out[r] = band[r * sPitch + j];
    }
  }
  for (; i < srcHeight; ++i) {
    const uint8_t* row = src + i * sPitch;
    uint8_t* out = dst + i;
    for (int32_t j = 0; j < srcWidth; ++j) out[(srcWidth - 1 - j) * dPitch] = row[j];
  }
}

void RotateRGB(int32_t angle, uint8_t* pDst, const uint8_t* pSrc, int32_t dstWidth,
               int32_t dstStride, int32_t srcWidth, int32_t srcHeight, int32_t srcStride) {
  if (pDst == nullptr || pSrc == nullptr) {
    VLOGE("[E] %s : %d pDst %p or pSrc %p is null.", static_cast<void*>(pDst),
          static_cast<const void*>(pSrc));
    return;
  }
  if (angle != 90 && angle != 180 && angle != 270) {
    VLOGE("[E] %s : %d %s the angle is not support", __func__);
    return;
  }
  const int64_t planeBytes = static_cast<int64_t>(srcStride) * srcHeight;
  for (int64_t k = 0; k < 3; ++k) {
    uint8_t* dst = pDst + k * planeBytes;
    const uint8_t* src = pSrc + k * planeBytes;
    if (angle == 90) {
      RotatePlane90(dst, src, dstWidth, dstStride, srcWidth, srcHeight, srcStride);
    } else if (angle == 180) {
      RotatePlane180(dst, src, dstStride, srcWidth, srcHeight, srcStride);
    } else {
      RotatePlane270(dst, src, dstStride, srcWidth, srcHeight, srcStride);
    }
  }
}

}  // namespace vmx
