#include "preprocess/arrange_quantise.h"

#include <string.h>

#include <algorithm>

#include "preprocess/arrange_quantise_row.h"
#include "preprocess/quant_table.h"
#include "preprocess/rotate.h"
#include "support/cpu_features.h"
#include "support/log.h"
#include "support/log_texts.h"

namespace vmx {
namespace {

// The band buffer lives on the stack, so the turned width the pass takes is bounded.
constexpr int32_t kMaxTurnedWidth = 512;

// The turn works on bands of this many destination rows (48 KB for all three planes), so that the
// layout reads them back from a near cache and each source cache line of a quarter turn serves
// two bands instead of four.
constexpr int32_t kBandRows = 32;

// A quarter turn (90 or 270) swaps the sides; 0 and 180 keep them.
bool QuarterTurn(int32_t angle) { return angle == 90 || angle == 270; }

bool ValidArrangeArgs(int32_t angle, int32_t nnVersion, const uint8_t* rgbPlanes, int32_t srcWidth,
                      int32_t srcHeight, int32_t srcStride, const uint8_t* table, uint8_t* out) {
  const bool angleKnown = angle == 0 || angle == 90 || angle == 180 || angle == 270;
  const int32_t dstWidth = QuarterTurn(angle) ? srcHeight : srcWidth;
  if (rgbPlanes == nullptr || table == nullptr || out == nullptr || !angleKnown ||
      (nnVersion != 1 && nnVersion != 2) || srcWidth < 1 || srcHeight < 1 || srcStride < srcWidth ||
      dstWidth > kMaxTurnedWidth) {
    VLOGE_AS("RotateArrangeQuantise", kLogInvalidParamRgbPlanesTableOut, "RotateArrangeQuantise",
             static_cast<const void*>(rgbPlanes), static_cast<const void*>(table),
             static_cast<void*>(out), angle, nnVersion, srcWidth, srcHeight, srcStride);
    return false;
  }
  return true;
}

// The vector kernels of the second pass the switches allow now; null for none.
struct ArrangeQuantiseKernels {
  bool simd;  // any vector kernel may run (else the plain twin runs)
  TurnArrangeQuantiseRow turnArrangeQuantise;
  TurnArrangeBlocksRow turnArrangeBlocks;
  LookupBytesRow lookup;
  LookupTriplesRow lookupInterleave;
  uint32_t stretchForms;  // the StretchForm the kernels compute a table in
};

ArrangeQuantiseKernels ChooseArrangeQuantiseKernels() {
  ArrangeQuantiseKernels k{UseSimd(), nullptr, nullptr, nullptr, nullptr, 0};
#if defined(__x86_64__)
  if (UseAvx2()) {
    k.turnArrangeQuantise = TurnArrangeQuantise_AVX2;
    k.stretchForms = kStretchByte | kStretchNarrow;
  }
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
  const TableStretch stretch = StretchForTable(table, kernels.stretchForms);
  const bool identity = stretch.identity;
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
    const uint8_t* bgr[3] = {rgbPlanes + 2 * planeBytes, rgbPlanes + planeBytes, rgbPlanes};
    if (kernels.turnArrangeQuantise(angle, nnVersion, bgr, pitch, srcWidth, srcHeight, table,
                                    identity, stretch.Narrow(), stretch.Byte(), out)) {
      return true;
    }
  }
  alignas(64) uint8_t band[3][kBandRows * kMaxTurnedWidth];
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
