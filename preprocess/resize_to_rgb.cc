#include "preprocess/resize_to_rgb.h"

#include "preprocess/resize_plan.h"
#include "preprocess/resize_rows.h"
#include "preprocess/rgb_convert_row.h"
#include "support/log.h"
#include "support/log_texts.h"

namespace vmx {
namespace {

// The row buffers live on the stack and the column tables are sized for them, so the widths the
// pass takes are bounded.
constexpr int32_t kMaxFusedWidth = kMaxTabledWidth;

bool ValidResizeToRgbArgs(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                          int32_t srcStride, uint8_t* outFrame, int32_t dstWidth, int32_t dstHeight,
                          uint8_t* maxByte) {
  if (!ValidResizeArgs(src, outFrame, srcWidth, srcHeight, srcStride, dstWidth, dstHeight)) {
    return false;
  }
  if (maxByte == nullptr || dstWidth < 2 || dstHeight < 2 || dstWidth > kMaxFusedWidth) {
    VLOGE_AS("ResizeNV12ToRGB", kLogInvalidParamMaxByteDstWidthDstHeight, "ResizeNV12ToRGB",
             static_cast<void*>(maxByte), dstWidth, dstHeight);
    return false;
  }
  return true;
}

}  // namespace

bool ResizeNV12ToRGB_C(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                       uint8_t* outFrame, int32_t dstWidth, int32_t dstHeight, uint8_t* maxByte) {
  if (!ValidResizeToRgbArgs(src, srcWidth, srcHeight, srcStride, outFrame, dstWidth, dstHeight,
                            maxByte)) {
    return false;
  }
  const int64_t planeBytes = static_cast<int64_t>(dstWidth) * dstHeight;
  uint8_t* planes[3] = {outFrame, outFrame + planeBytes, outFrame + 2 * planeBytes};
  uint8_t luma0[kMaxFusedWidth], luma1[kMaxFusedWidth], uv[kMaxFusedWidth];
  uint8_t top = 0;
  for (int32_t i = 0; i < dstHeight; i += 2) {
    ResizeLumaRow_C(src, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, i, luma0);
    ResizeLumaRow_C(src, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, i + 1, luma1);
    ResizeChromaRow_C(src, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, i / 2, uv);
    const int64_t out0 = static_cast<int64_t>(i) * dstWidth;
    ConvertRowPair_C(luma0, luma1, uv, planes[0], planes[1], planes[2], out0, out0 + dstWidth,
                     dstWidth);
    for (uint8_t* plane : planes) MaxByte_C(plane + out0, 2 * int64_t{dstWidth}, &top);
  }
  *maxByte = top;
  return true;
}

namespace {

// Asks for the source rows of destination luma rows i and i + 1 and chroma row i / 2 (i even)
// ahead of their use: a camera's frame is in no cache, and the rows are not read at an even pitch.
// Always inlined: as a call of its own, GCC finds it free of effects and drops it.
__attribute__((always_inline)) inline void PrefetchPlannedRows(const ResizePlan& plan,
                                                               const uint8_t* src, int64_t stride,
                                                               int32_t i) {
  const uint8_t* srcChroma = src + stride * plan.srcHeight;
  const uint8_t* luma00 = src + plan.lumaRows.row0[i] * stride;
  const uint8_t* luma01 = src + plan.lumaRows.row1[i] * stride;
  const uint8_t* luma10 = src + plan.lumaRows.row0[i + 1] * stride;
  const uint8_t* luma11 = src + plan.lumaRows.row1[i + 1] * stride;
  const uint8_t* chroma0 = srcChroma + plan.chromaRows.row0[i / 2] * stride;
  const uint8_t* chroma1 = srcChroma + plan.chromaRows.row1[i / 2] * stride;
  // The six rows a line at a time in one loop: one step of loop control for six requests.
  for (int32_t x = 0; x < plan.srcWidth; x += 64) {
    __builtin_prefetch(luma00 + x);
    __builtin_prefetch(luma01 + x);
    __builtin_prefetch(luma10 + x);
    __builtin_prefetch(luma11 + x);
    __builtin_prefetch(chroma0 + x);
    __builtin_prefetch(chroma1 + x);
  }
}

// The conversion of each pair of destination rows |makeRows|(i, luma0, luma1, uv) resizes, while
// they are still in the nearest cache, and the planes' largest byte.
template <typename MakeRows>
void ConvertResizedRows(ConvertRowPairMaxRow convertRowPair, uint8_t* outFrame, int32_t dstWidth,
                        int32_t dstHeight, uint8_t* maxByte, MakeRows makeRows) {
  const int64_t planeBytes = static_cast<int64_t>(dstWidth) * dstHeight;
  uint8_t* planes[3] = {outFrame, outFrame + planeBytes, outFrame + 2 * planeBytes};
  alignas(64) uint8_t luma0[kMaxFusedWidth];
  alignas(64) uint8_t luma1[kMaxFusedWidth];
  alignas(64) uint8_t uv[kMaxFusedWidth];
  uint8_t top = 0;
  for (int32_t i = 0; i < dstHeight; i += 2) {
    makeRows(i, luma0, luma1, uv);
    const int64_t out0 = static_cast<int64_t>(i) * dstWidth;
    top = convertRowPair(luma0, luma1, uv, planes[0], planes[1], planes[2], out0, out0 + dstWidth,
                         dstWidth, top);
  }
  *maxByte = top;
}

}  // namespace

bool ResizeNV12ToRGB(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                     uint8_t* outFrame, int32_t dstWidth, int32_t dstHeight, uint8_t* maxByte,
                     ResizePlan* plan) {
  const ConvertRowPairMaxRow convertRowPair = ChooseConvertRowPairMax();
  if (convertRowPair == ConvertRowPairMax_C) {
    return ResizeNV12ToRGB_C(src, srcWidth, srcHeight, srcStride, outFrame, dstWidth, dstHeight,
                             maxByte);
  }
  if (!ValidResizeToRgbArgs(src, srcWidth, srcHeight, srcStride, outFrame, dstWidth, dstHeight,
                            maxByte)) {
    return false;
  }
  if (plan == nullptr || !PlanApplies(dstWidth, dstHeight)) {
    // The column tables are made for this call alone.
    const ResizeRows rows(src, srcWidth, srcHeight, srcStride, dstWidth, dstHeight);
    ConvertResizedRows(convertRowPair, outFrame, dstWidth, dstHeight, maxByte,
                       [&](int32_t i, uint8_t* luma0, uint8_t* luma1, uint8_t* uv) {
                         if (i + 2 < dstHeight) rows.PrefetchRowPair(i + 2);
                         rows.LumaRow(i, luma0);
                         rows.LumaRow(i + 1, luma1);
                         rows.ChromaRow(i / 2, uv);
                       });
    return true;
  }
  PreparePlan(plan, srcWidth, srcHeight, dstWidth, dstHeight);
  const int64_t stride = srcStride;
  const uint8_t* srcChroma = src + stride * srcHeight;
  const PlanRows& lumaRows = plan->lumaRows;
  const PlanRows& chromaRows = plan->chromaRows;
  ConvertResizedRows(
      convertRowPair, outFrame, dstWidth, dstHeight, maxByte,
      [&](int32_t i, uint8_t* luma0, uint8_t* luma1, uint8_t* uv) {
        if (i + 2 < dstHeight) PrefetchPlannedRows(*plan, src, stride, i + 2);
        PlanRow(plan->lumaColumns, lumaRows, i, src + lumaRows.row0[i] * stride,
                src + lumaRows.row1[i] * stride, luma0);
        PlanRow(plan->lumaColumns, lumaRows, i + 1, src + lumaRows.row0[i + 1] * stride,
                src + lumaRows.row1[i + 1] * stride, luma1);
        PlanRow(plan->chromaColumns, chromaRows, i / 2, srcChroma + chromaRows.row0[i / 2] * stride,
                srcChroma + chromaRows.row1[i / 2] * stride, uv);
      });
  return true;
}

}  // namespace vmx
