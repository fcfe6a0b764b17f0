#include "preprocess/fused.h"

#include <string.h>

#include <algorithm>

#include "preprocess/fused_rows.h"
#include "preprocess/quant_table.h"
#include "preprocess/resize_rows.h"
#include "preprocess/resize_plan.h"
#include "preprocess/rgb_convert_row.h"
#include "preprocess/rotate.h"
#include "support/cpu_features.h"
#include "support/log.h"
#include "support/log_texts.h"

namespace vmx {
namespace {

// The row buffers of both kernels live on the stack, so the widths they take are bounded.
constexpr int32_t kMaxFusedWidth = kMaxTabledWidth;

// The turn works on bands of this many destination rows (48 KB for all three planes), so that the
// layout reads them back from a near cache and each source cache line of a quarter turn serves
// two bands instead of four.
constexpr int32_t kBandRows = 32;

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

// A quarter turn (90 or 270) swaps the sides; 0 and 180 keep them.
bool QuarterTurn(int32_t angle) { return angle == 90 || angle == 270; }

bool ValidArrangeArgs(int32_t angle, int32_t nnVersion, const uint8_t* rgbPlanes, int32_t srcWidth,
                      int32_t srcHeight, int32_t srcStride, const uint8_t* table, uint8_t* out) {
  const bool angleKnown = angle == 0 || angle == 90 || angle == 180 || angle == 270;
  const int32_t dstWidth = QuarterTurn(angle) ? srcHeight : srcWidth;
  if (rgbPlanes == nullptr || table == nullptr || out == nullptr || !angleKnown ||
      (nnVersion != 1 && nnVersion != 2) || srcWidth < 1 || srcHeight < 1 || srcStride < srcWidth ||
      dstWidth > kMaxFusedWidth) {
    VLOGE_AS("RotateArrangeQuantise", kLogInvalidParamRgbPlanesTableOut, "RotateArrangeQuantise",
             static_cast<const void*>(rgbPlanes), static_cast<const void*>(table),
             static_cast<void*>(out), angle, nnVersion, srcWidth, srcHeight, srcStride);
    return false;
  }
  return true;
}

}  // namespace

namespace {

// The vector kernels of the second pass the switches allow now; null for none.
struct ArrangeQuantiseKernels {
  bool simd;  // any vector kernel may run (else the plain twin runs)
  TurnArrangeQuantiseRow turnArrangeQuantise;
  TurnArrangeBlocksRow turnArrangeBlocks;
  LookupBytesRow lookup;
  LookupTriplesRow lookupInterleave;
};

ArrangeQuantiseKernels ChooseArrangeQuantiseKernels() {
  ArrangeQuantiseKernels k{UseSimd(), nullptr, nullptr, nullptr, nullptr};
#if defined(__x86_64__)
  if (UseAvx2()) k.turnArrangeQuantise = TurnArrangeQuantise_AVX2;
#elif defined(__aarch64__)
  if (k.simd) {
    k.turnArrangeBlocks = TurnArrangeBlocks_NEON;
    k.lookup = LookupBytes_NEON;
    k.lookupInterleave = LookupInterleave_NEON;
  }
#endif
  return k;
}

void LookupRow_C(const uint8_t* src, uint8_t* dst, int32_t count, const uint8_t* table) {
  for (int32_t k = 0; k < count; ++k) dst[k] = table[src[k]];
}

// The quantised bytes of one row of one plane, straight or through the table.
void LookupRow(const ArrangeQuantiseKernels& kernels, const uint8_t* src, uint8_t* dst,
               int32_t count, const uint8_t* table, bool identity) {
  if (identity) {
    memcpy(dst, src, static_cast<size_t>(count));
    return;
  }
  int32_t k = 0;
  if (kernels.lookup != nullptr) k = kernels.lookup(src, dst, count, table);
  LookupRow_C(src + k, dst + k, count - k, table);
}

// The quantised B, G and R bytes of one row of pixels, one triple after another.
void LookupInterleaveRow(const ArrangeQuantiseKernels& kernels, const uint8_t* planeB,
                         const uint8_t* planeG, const uint8_t* planeR, uint8_t* dst, int32_t count,
                         const uint8_t* table, bool identity) {
  int32_t k = 0;
  if (kernels.lookupInterleave != nullptr) {
    k = kernels.lookupInterleave(planeB, planeG, planeR, dst, count, identity ? nullptr : table);
  }
  for (; k < count; ++k) {
    dst[3 * k] = table[planeB[k]];
    dst[3 * k + 1] = table[planeG[k]];
    dst[3 * k + 2] = table[planeR[k]];
  }
}

// Where source pixel (i, j) of network channel n lands in RotateArrangeQuantise's output.
inline int64_t ArrangedIndex(int32_t angle, int32_t nnVersion, int32_t srcWidth, int32_t srcHeight,
                             int64_t i, int64_t j, int64_t n) {
  const int32_t dstWidth = QuarterTurn(angle) ? srcHeight : srcWidth;
  int64_t r = i, c = j;
  if (angle == 90) {
    r = j;
    c = dstWidth - 1 - i;
  } else if (angle == 180) {
    r = srcHeight - 1 - i;
    c = srcWidth - 1 - j;
  } else if (angle == 270) {
    r = srcWidth - 1 - j;
    c = i;
  }
  const int64_t k = r * dstWidth + c;
  return nnVersion == 1 ? 3 * k + n : n * static_cast<int64_t>(srcWidth) * srcHeight + k;
}

// Source rows [i0, i1) and columns [j0, j1) of RotateArrangeQuantise, pixel by pixel.
void ArrangeRect(int32_t angle, int32_t nnVersion, const uint8_t* const planes[3], int64_t pitch,
                 int32_t srcWidth, int32_t srcHeight, const uint8_t* table, uint8_t* out,
                 int32_t i0, int32_t i1, int32_t j0, int32_t j1) {
  if (i0 >= i1 || j0 >= j1) return;
  for (int64_t n = 0; n < 3; ++n) {
    for (int32_t i = i0; i < i1; ++i) {
      const uint8_t* row = planes[n] + i * pitch;
      for (int32_t j = j0; j < j1; ++j) {
        out[ArrangedIndex(angle, nnVersion, srcWidth, srcHeight, i, j, n)] = table[row[j]];
      }
    }
  }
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

bool RotateArrangeQuantise_C(int32_t angle, int32_t nnVersion, const uint8_t* rgbPlanes,
                             int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                             const uint8_t table[256], uint8_t* out) {
  if (!ValidArrangeArgs(angle, nnVersion, rgbPlanes, srcWidth, srcHeight, srcStride, table, out)) {
    return false;
  }
  const int32_t dstWidth = QuarterTurn(angle) ? srcHeight : srcWidth;
  const int32_t dstHeight = QuarterTurn(angle) ? srcWidth : srcHeight;
  const int64_t pitch = srcStride;
  const int64_t planeBytes = pitch * srcHeight;
  const int64_t pixels = static_cast<int64_t>(dstWidth) * dstHeight;
  // Network channel n (B, G, R) is source plane 2 - n (R, G, B).
  for (int64_t n = 0; n < 3; ++n) {
    const uint8_t* plane = rgbPlanes + (2 - n) * planeBytes;
    for (int64_t r = 0; r < dstHeight; ++r) {
      for (int64_t c = 0; c < dstWidth; ++c) {
        int64_t i = r, j = c;
        if (angle == 90) {
          i = dstWidth - 1 - c;
          j = r;
        } else if (angle == 180) {
          i = srcHeight - 1 - r;
          j = srcWidth - 1 - c;
        } else if (angle == 270) {
          i = c;
          j = srcWidth - 1 - r;
        }
        const int64_t k = r * dstWidth + c;
        out[nnVersion == 1 ? 3 * k + n : n * pixels + k] = table[plane[i * pitch + j]];
      }
    }
  }
  return true;
}

bool RotateArrangeQuantise(int32_t angle, int32_t nnVersion, const uint8_t* rgbPlanes,
                           int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                           const uint8_t table[256], uint8_t* out) {
  const ArrangeQuantiseKernels kernels = ChooseArrangeQuantiseKernels();
  if (!kernels.simd) {
    return RotateArrangeQuantise_C(angle, nnVersion, rgbPlanes, srcWidth, srcHeight, srcStride,
                                   table, out);
  }
  if (!ValidArrangeArgs(angle, nnVersion, rgbPlanes, srcWidth, srcHeight, srcStride, table, out)) {
    return false;
  }
  bool identity = true;
  for (int v = 0; v < 256; ++v) identity = identity && table[v] == v;
  const int32_t dstWidth = QuarterTurn(angle) ? srcHeight : srcWidth;
  const int32_t dstHeight = QuarterTurn(angle) ? srcWidth : srcHeight;
  const int64_t pitch = srcStride;
  const int64_t planeBytes = pitch * srcHeight;
  const int64_t pixels = static_cast<int64_t>(dstWidth) * dstHeight;
  if (kernels.turnArrangeBlocks != nullptr && QuarterTurn(angle)) {
    // Straight from the planes into the layout, 8 x 8 blocks at a time; the columns and rows
    // that fill no block go pixel by pixel.
    const uint8_t* bgr[3] = {rgbPlanes + 2 * planeBytes, rgbPlanes + planeBytes, rgbPlanes};
    kernels.turnArrangeBlocks(angle, nnVersion, bgr, pitch, srcWidth, srcHeight,
                              identity ? nullptr : table, out);
    const int32_t blockRows = srcHeight & ~7, blockCols = srcWidth & ~7;
    ArrangeRect(angle, nnVersion, bgr, pitch, srcWidth, srcHeight, table, out, 0, blockRows,
                blockCols, srcWidth);
    ArrangeRect(angle, nnVersion, bgr, pitch, srcWidth, srcHeight, table, out, blockRows, srcHeight,
                0, srcWidth);
    return true;
  }
  if (kernels.turnArrangeQuantise != nullptr) {
    // The pipeline's tables are stretches, computed with a multiply instead of sixteen shuffles,
    // in 16-bit lanes where that reproduces the table.
    ByteStretch stretchOf{};
    const ByteStretch* stretch =
        !identity && StretchForTable(table, &stretchOf) ? &stretchOf : nullptr;
    NarrowStretch narrowOf{};
    const NarrowStretch* narrow =
        stretch != nullptr && NarrowStretchForTable(table, &narrowOf) ? &narrowOf : nullptr;
    const uint8_t* bgr[3] = {rgbPlanes + 2 * planeBytes, rgbPlanes + planeBytes, rgbPlanes};
    if (kernels.turnArrangeQuantise(angle, nnVersion, bgr, pitch, srcWidth, srcHeight, table,
                                    identity, narrow, stretch, out)) {
      return true;
    }
  }
  alignas(64) uint8_t band[3][kBandRows * kMaxFusedWidth];
  for (int32_t r0 = 0; r0 < dstHeight; r0 += kBandRows) {
    const int32_t rows = std::min(kBandRows, dstHeight - r0);
    // Destination rows [r0, r0 + rows) of each turned plane, from the source rows or columns
    // they come from.
    const uint8_t* bandRows[3];
    int64_t bandPitch = dstWidth;
    for (int p = 0; p < 3; ++p) {
      const uint8_t* plane = rgbPlanes + p * planeBytes;
      bandRows[p] = band[p];
      if (angle == 0) {
        bandRows[p] = plane + r0 * pitch;
        bandPitch = pitch;
      } else if (angle == 180) {
        RotatePlane180(band[p], plane + (srcHeight - r0 - rows) * pitch, dstWidth, srcWidth, rows,
                       srcStride);
      } else {
        // The source columns of these destination rows.
        const uint8_t* strip = plane + (angle == 90 ? r0 : srcWidth - r0 - rows);
        if (angle == 90) {
          RotatePlane90(band[p], strip, dstWidth, dstWidth, rows, srcHeight, srcStride);
        } else {
          RotatePlane270(band[p], strip, dstWidth, rows, srcHeight, srcStride);
        }
      }
    }
    for (int32_t t = 0; t < rows; ++t) {
      const int64_t k = static_cast<int64_t>(r0 + t) * dstWidth;
      const uint8_t* rowR = bandRows[0] + t * bandPitch;
      const uint8_t* rowG = bandRows[1] + t * bandPitch;
      const uint8_t* rowB = bandRows[2] + t * bandPitch;
      if (nnVersion == 1) {
        LookupInterleaveRow(kernels, rowB, rowG, rowR, out + 3 * k, dstWidth, table, identity);
      } else {
        LookupRow(kernels, rowB, out + k, dstWidth, table, identity);
        LookupRow(kernels, rowG, out + pixels + k, dstWidth, table, identity);
        LookupRow(kernels, rowR, out + 2 * pixels + k, dstWidth, table, identity);
      }
    }
  }
  return true;
}

}  // namespace vmx
