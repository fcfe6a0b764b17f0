#include "preprocess/nv12_resize.h"

#include <string.h>

#include <algorithm>

#include "preprocess/resize_rows.h"
#include "support/cpu_features.h"
#include "support/log.h"
#include "support/log_texts.h"

namespace vmx {

bool CompactNV12(uint8_t* frame, uint32_t width, uint32_t height, uint32_t stride,
                 uint32_t scanline) {
  if (frame == nullptr || width > stride || height > scanline) {
    VLOGE(kLogInvalidParamFrameWidthHeight, __func__, static_cast<void*>(frame), width, height,
          stride, scanline);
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

bool ValidResizeArgs(const uint8_t* src, uint8_t* dst, int32_t srcWidth, int32_t srcHeight,
                     int32_t srcStride, int32_t dstWidth, int32_t dstHeight) {
  if (src == nullptr || dst == nullptr || srcWidth < 2 || srcHeight < 2 || srcStride < srcWidth ||
      (dstWidth > 0 && dstWidth % 2 != 0) || (dstHeight > 0 && dstHeight % 2 != 0)) {
    VLOGE_AS("ResizeNV12", kLogInvalidParamSrcDstSrcWidth, "ResizeNV12",
             static_cast<const void*>(src), static_cast<void*>(dst), srcWidth, srcHeight, srcStride,
             dstWidth, dstHeight);
    return false;
  }
  return true;
}

void ResizeLumaRow_C(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                     int32_t dstWidth, int32_t dstHeight, int32_t i, uint8_t* dstRow) {
  const double scaleX = static_cast<double>(srcWidth) / dstWidth;
  const double scaleY = static_cast<double>(srcHeight) / dstHeight;
  const int64_t stride = srcStride;
  const ResizeTap ty = LumaTapAt(scaleY * i, srcHeight - 1);
  const uint8_t* row0 = src + ty.i0 * stride;
  const uint8_t* row1 = src + ty.i1 * stride;
  for (int32_t j = 0; j < dstWidth; ++j) {
    const ResizeTap tx = LumaTapAt(scaleX * j, srcWidth - 1);
    dstRow[j] = Blend(tx.f, ty.f, row0[tx.i0], row1[tx.i0], row0[tx.i1], row1[tx.i1]);
  }
}

void ResizeChromaRow_C(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                       int32_t dstWidth, int32_t dstHeight, int32_t ci, uint8_t* dstRow) {
  const double scaleX = static_cast<double>(srcWidth) / dstWidth;
  const double scaleY = static_cast<double>(srcHeight) / dstHeight;
  const int64_t stride = srcStride;
  const uint8_t* srcChroma = src + stride * srcHeight;
  const int32_t cyMax = srcHeight / 2 - 1;
  const int32_t cxMax = srcWidth / 2 - 1;
  const ResizeTap tcy = ChromaTapAt(scaleY * ci, cyMax);
  const uint8_t* crow0 = srcChroma + tcy.i0 * stride;
  const uint8_t* crow1 = srcChroma + tcy.i1 * stride;
  for (int32_t j = 0; j < dstWidth; j += 2) {
    const ResizeTap tcx = ChromaTapAt(scaleX * (j / 2), cxMax);
    const int64_t u0 = 2 * static_cast<int64_t>(tcx.i0);
    const int64_t u1 = 2 * static_cast<int64_t>(tcx.i1);
    dstRow[j] = Blend(tcx.f, tcy.f, crow0[u0], crow1[u0], crow0[u1], crow1[u1]);
    dstRow[j + 1] = Blend(tcx.f, tcy.f, crow0[u0 + 1], crow1[u0 + 1], crow0[u1 + 1], crow1[u1 + 1]);
  }
}

void ResizeNV12_C(const uint8_t* src, uint8_t* dst, int32_t srcWidth, int32_t srcHeight,
                  int32_t srcStride, int32_t dstWidth, int32_t dstHeight) {
  uint8_t* dstChroma = dst + static_cast<int64_t>(dstWidth) * dstHeight;
  for (int32_t i = 0; i < dstHeight; ++i) {
    ResizeLumaRow_C(src, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, i,
                    dst + static_cast<int64_t>(i) * dstWidth);
    if (i % 2 != 0) continue;
    ResizeChromaRow_C(src, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, i / 2,
                      dstChroma + static_cast<int64_t>(i / 2) * dstWidth);
  }
}

bool ResizeNV12(const uint8_t* src, uint8_t* dst, int32_t srcWidth, int32_t srcHeight,
                int32_t srcStride, int32_t dstWidth, int32_t dstHeight) {
  if (!ValidResizeArgs(src, dst, srcWidth, srcHeight, srcStride, dstWidth, dstHeight)) {
    return false;
  }
  if (dstWidth < 1 || dstHeight < 1) return true;
  // The column tables are a shortcut; the vector kernels the rows use are chosen apart.
  if (!UseShortcuts() || dstWidth > kMaxTabledWidth) {
    ResizeNV12_C(src, dst, srcWidth, srcHeight, srcStride, dstWidth, dstHeight);
    return true;
  }
  const ResizeRows rows(src, srcWidth, srcHeight, srcStride, dstWidth, dstHeight);
  uint8_t* dstChroma = dst + static_cast<int64_t>(dstWidth) * dstHeight;
  for (int32_t i = 0; i < dstHeight; ++i) {
    rows.LumaRow(i, dst + static_cast<int64_t>(i) * dstWidth);
    if (i % 2 == 0) rows.ChromaRow(i / 2, dstChroma + static_cast<int64_t>(i / 2) * dstWidth);
  }
  return true;
}

}  // namespace vmx
