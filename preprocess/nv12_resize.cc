#include "preprocess/nv12_resize.h"

#include <string.h>

#include <algorithm>

#include "support/log.h"

namespace vmx {

bool CompactNV12(uint8_t* frame, uint32_t width, uint32_t height, uint32_t stride,
                 uint32_t scanline) {
  if (frame == nullptr || width > stride || height > scanline) {
    VLOGE("[E] %s : %d %s() Invalid param: frame(%p), width(%u) height(%u) stride(%u) scanline(%u)",
          __func__, static_cast<void*>(frame), width, height, stride, scanline);
    return false;
  }
  if (width == stride && height == scanline) return true;

  // 64-bit throughout: a large sensor's padded frame runs past 2^32 bytes of offset.
  const uint64_t rowsInMemory = static_cast<uint64_t>(1.5 * static_cast<double>(scanline));
  const uint64_t chromaEnd =
      static_cast<uint64_t>(static_cast<double>(scanline) + 0.5 * static_cast<double>(height));
  uint64_t write = 0;
  for (uint64_t k = 0; k < rowsInMemory; ++k) {
    const bool kept = k < height || (k >= scanline && k < chromaEnd);
    if (!kept) continue;
    const uint64_t read = k * stride;
    // The write position never passes the read position, so a forward move is safe in place.
    if (write != read) memmove(frame + write, frame + read, width);
    write += width;
  }
  return true;
}

bool CompactNV12(const SegImage& inImg) {
  return CompactNV12(static_cast<uint8_t*>(inImg.imageBuffer.ptr), inImg.width, inImg.height,
                     inImg.stride, inImg.scanline);
}

namespace {

// One bilinear sample: each weight times its pixel is truncated on its own before the sum, so the
// result can fall up to 3 below the exact weighted value.
inline uint8_t Blend(double fx, double fy, uint8_t p00, uint8_t p01, uint8_t p10, uint8_t p11) {
  const double w00 = (1.0 - fx) * (1.0 - fy);
  const double w01 = (1.0 - fx) * fy;
  const double w10 = fx * (1.0 - fy);
  const double w11 = fx * fy;
  const int sum = static_cast<int>(w00 * p00) + static_cast<int>(w01 * p01) +
                  static_cast<int>(w10 * p10) + static_cast<int>(w11 * p11);
  return static_cast<uint8_t>(sum);
}

struct LumaTap {
  int32_t i0;
  int32_t i1;
  double f;
};

// Source position |pos| in double, limited to [0, last].
inline LumaTap LumaTapAt(double pos, int32_t last) {
  pos = std::min(std::max(pos, 0.0), static_cast<double>(last));
  LumaTap tap;
  tap.i0 = static_cast<int32_t>(pos);
  tap.f = pos - tap.i0;
  tap.i1 = std::min(tap.i0 + 1, last);
  tap.i0 = std::min(tap.i0, last);
  return tap;
}

// The chroma grid position goes through single precision before its fraction is taken.
inline LumaTap ChromaTapAt(double pos, int32_t last) {
  float p = static_cast<float>(pos);
  p = std::min(std::max(p, 0.0f), static_cast<float>(last));
  LumaTap tap;
  tap.i0 = static_cast<int32_t>(p);
  const float f = p - static_cast<float>(tap.i0);
  tap.f = static_cast<double>(f);
  tap.i1 = std::min(tap.i0 + 1, last);
  tap.i0 = std::min(tap.i0, last);
  return tap;
}

}  // namespace

bool ResizeNV12(const uint8_t* src, uint8_t* dst, int32_t srcWidth, int32_t srcHeight,
                int32_t srcStride, int32_t dstWidth, int32_t dstHeight) {
  if (src == nullptr || dst == nullptr || srcWidth < 2 || srcHeight < 2 || srcStride < srcWidth ||
      (dstWidth > 0 && dstWidth % 2 != 0) || (dstHeight > 0 && dstHeight % 2 != 0)) {
    VLOGE("[E] %s : %d %s() Invalid param: src(%p), dst(%p), srcWidth(%d) srcHeight(%d) "
          "srcStride(%d) dstWidth(%d) dstHeight(%d)",
          __func__, static_cast<const void*>(src), static_cast<void*>(dst), srcWidth, srcHeight,
          srcStride, dstWidth, dstHeight);
    return false;
  }
  if (dstWidth < 1 || dstHeight < 1) return true;

  const double scaleX = static_cast<double>(srcWidth) / dstWidth;
  const double scaleY = static_cast<double>(srcHeight) / dstHeight;
  const int64_t stride = srcStride;
  const uint8_t* srcChroma = src + stride * srcHeight;
  uint8_t* dstChroma = dst + static_cast<int64_t>(dstWidth) * dstHeight;
  const int32_t cyMax = srcHeight / 2 - 1;
  const int32_t cxMax = srcWidth / 2 - 1;

  for (int32_t i = 0; i < dstHeight; ++i) {
    const LumaTap ty = LumaTapAt(scaleY * i, srcHeight - 1);
    const uint8_t* row0 = src + ty.i0 * stride;
    const uint8_t* row1 = src + ty.i1 * stride;
    uint8_t* dstRow = dst + static_cast<int64_t>(i) * dstWidth;
    for (int32_t j = 0; j < dstWidth; ++j) {
      const LumaTap tx = LumaTapAt(scaleX * j, srcWidth - 1);
      dstRow[j] = Blend(tx.f, ty.f, row0[tx.i0], row1[tx.i0], row0[tx.i1], row1[tx.i1]);
    }
    if (i % 2 != 0) continue;

    const int32_t ci = i / 2;
    const LumaTap tcy = ChromaTapAt(scaleY * ci, cyMax);
    const uint8_t* crow0 = srcChroma + tcy.i0 * stride;
    const uint8_t* crow1 = srcChroma + tcy.i1 * stride;
    uint8_t* dstChromaRow = dstChroma + static_cast<int64_t>(ci) * dstWidth;
    for (int32_t j = 0; j < dstWidth; j += 2) {
      const LumaTap tcx = ChromaTapAt(scaleX * (j / 2), cxMax);
      const int64_t u0 = 2 * static_cast<int64_t>(tcx.i0);
      const int64_t u1 = 2 * static_cast<int64_t>(tcx.i1);
      dstChromaRow[j] = Blend(tcx.f, tcy.f, crow0[u0], crow1[u0], crow0[u1], crow1[u1]);
      dstChromaRow[j + 1] =
          Blend(tcx.f, tcy.f, crow0[u0 + 1], crow1[u0 + 1], crow0[u1 + 1], crow1[u1 + 1]);
    }
  }
  return true;
}

}  // namespace vmx
