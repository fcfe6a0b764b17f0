#include "preprocess/rotate.h"

#include "preprocess/rotate_row.h"
#include "support/cpu_features.h"
#include "support/log.h"
#include "support/log_texts.h"

namespace vmx {

namespace {

// Rows are taken 16 at a time so that a quarter turn writes 16 neighbouring bytes of one
// destination row per source column; the rows left over go one by one.
constexpr int32_t kBandRows = 16;

// Bytes of a rectangle of a plane, one at a time: rows [i0, i1), columns [j0, j1). Where a
// destination byte lands is the kernel's own mapping, given as a functor.
template <typename Place>
inline void MoveRect(const uint8_t* src, int64_t sPitch, int32_t i0, int32_t i1, int32_t j0,
                     int32_t j1, Place place) {
  for (int32_t i = i0; i < i1; ++i) {
    const uint8_t* row = src + i * sPitch;
    for (int32_t j = j0; j < j1; ++j) *place(i, j) = row[j];
  }
}

}  // namespace

void RotatePlane90_C(uint8_t* dst, const uint8_t* src, int32_t dstWidth, int32_t dstStride,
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

void RotatePlane180_C(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcWidth,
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

void RotatePlane270_C(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcWidth,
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

namespace {

// The vector kernels the switches allow now, or null for the plain ones.
RotateBand90Row ChooseRotateBand90() {
#if defined(__x86_64__)
  if (UseSimd()) return RotateBand90_SSE2;
#elif defined(__aarch64__)
  if (UseSimd()) return RotateBand90_NEON;
#endif
  return nullptr;
}

RotateBand270Row ChooseRotateBand270() {
#if defined(__x86_64__)
  if (UseSimd()) return RotateBand270_SSE2;
#elif defined(__aarch64__)
  if (UseSimd()) return RotateBand270_NEON;
#endif
  return nullptr;
}

RotateRow180Row ChooseRotateRow180() {
#if defined(__x86_64__)
  if (UseSimd()) return RotateRow180_SSE2;
#elif defined(__aarch64__)
  if (UseSimd()) return RotateRow180_NEON;
#endif
  return nullptr;
}

}  // namespace

// The vector kernels move each band of 16 rows as 16 x 16 blocks transposed in registers; the
// columns and rows that do not fill a block go byte by byte.
void RotatePlane90(uint8_t* dst, const uint8_t* src, int32_t dstWidth, int32_t dstStride,
                   int32_t srcWidth, int32_t srcHeight, int32_t srcStride) {
  const RotateBand90Row rotateBand90 = ChooseRotateBand90();
  if (rotateBand90 != nullptr && srcWidth > 0 && srcHeight > 0) {
    const int64_t sPitch = srcStride;
    const int64_t dPitch = dstStride;
    auto place = [&](int32_t i, int32_t j) { return dst + j * dPitch + (dstWidth - 1 - i); };
    int32_t i = 0;
    for (; i + kBandRows <= srcHeight; i += kBandRows) {
      const int32_t done = rotateBand90(dst, src, dstWidth, dPitch, srcWidth, sPitch, i);
      MoveRect(src, sPitch, i, i + kBandRows, done, srcWidth, place);
    }
    MoveRect(src, sPitch, i, srcHeight, 0, srcWidth, place);
    return;
  }
  RotatePlane90_C(dst, src, dstWidth, dstStride, srcWidth, srcHeight, srcStride);
}

void RotatePlane180(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcWidth,
                    int32_t srcHeight, int32_t srcStride) {
  const RotateRow180Row rotateRow180 = ChooseRotateRow180();
  if (rotateRow180 != nullptr && srcWidth > 0 && srcHeight > 0) {
    const int64_t sPitch = srcStride;
    const int64_t dPitch = dstStride;
    auto place = [&](int32_t i, int32_t j) {
      return dst + (srcHeight - 1 - i) * dPitch + (srcWidth - 1 - j);
    };
    for (int32_t i = 0; i < srcHeight; ++i) {
      const int32_t done = rotateRow180(dst + (srcHeight - 1 - i) * dPitch + (srcWidth - 1),
                                        src + i * sPitch, srcWidth);
      MoveRect(src, sPitch, i, i + 1, done, srcWidth, place);
    }
    return;
  }
  RotatePlane180_C(dst, src, dstStride, srcWidth, srcHeight, srcStride);
}

void RotatePlane270(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcWidth,
                    int32_t srcHeight, int32_t srcStride) {
  const RotateBand270Row rotateBand270 = ChooseRotateBand270();
  if (rotateBand270 != nullptr && srcWidth > 0 && srcHeight > 0) {
    const int64_t sPitch = srcStride;
    const int64_t dPitch = dstStride;
    auto place = [&](int32_t i, int32_t j) { return dst + (srcWidth - 1 - j) * dPitch + i; };
    int32_t i = 0;
    for (; i + kBandRows <= srcHeight; i += kBandRows) {
      const int32_t done = rotateBand270(dst, src, dPitch, srcWidth, sPitch, i);
      MoveRect(src, sPitch, i, i + kBandRows, done, srcWidth, place);
    }
    MoveRect(src, sPitch, i, srcHeight, 0, srcWidth, place);
    return;
  }
  RotatePlane270_C(dst, src, dstStride, srcWidth, srcHeight, srcStride);
}

void RotateRGB(int32_t angle, uint8_t* pDst, const uint8_t* pSrc, int32_t dstWidth,
               int32_t dstStride, int32_t srcWidth, int32_t srcHeight, int32_t srcStride) {
  if (pDst == nullptr || pSrc == nullptr) {
    VLOGE(kLogPDstOrPSrcIsNull, static_cast<void*>(pDst), static_cast<const void*>(pSrc));
    return;
  }
  if (angle != 90 && angle != 180 && angle != 270) {
    VLOGE(kLogTheAngleIsNotSupport, __func__);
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
