// The exact resize, row by row in double precision as the reference computes it, through column
// tables computed once per frame (ResizeRows). It serves ResizeNV12 and the fused pass
// (ResizeNV12ToRGB) wherever the certified plan of resize_plan.h does not: without a plan kept by
// the caller, without vector kernels, or for destinations the plan does not take.
#pragma once

#include <stdint.h>

#include <algorithm>

namespace vmx {

// One bilinear sample as the reference makes it: each weight times its pixel is truncated on its
// own before the sum, so the result can fall up to 3 below the exact weighted value.
inline uint8_t Blend(double fx, double fy, uint8_t p00, uint8_t p01, uint8_t p10, uint8_t p11) {
  const double w00 = (1.0 - fx) * (1.0 - fy);
  const double w01 = (1.0 - fx) * fy;
  const double w10 = fx * (1.0 - fy);
  const double w11 = fx * fy;
  const int sum = static_cast<int>(w00 * p00) + static_cast<int>(w01 * p01) +
                  static_cast<int>(w10 * p10) + static_cast<int>(w11 * p11);
  return static_cast<uint8_t>(sum);
}

// A tap position on the luma or the chroma grid: the two source indices and the fraction between
// them.
struct ResizeTap {
  int32_t i0;
  int32_t i1;
  double f;
};

// Source position |pos| in double, limited to [0, last].
inline ResizeTap LumaTapAt(double pos, int32_t last) {
  pos = std::min(std::max(pos, 0.0), static_cast<double>(last));
  ResizeTap tap;
  tap.i0 = static_cast<int32_t>(pos);
  tap.f = pos - tap.i0;
  tap.i1 = std::min(tap.i0 + 1, last);
  tap.i0 = std::min(tap.i0, last);
  return tap;
}

// The chroma grid position goes through single precision before its fraction is taken.
inline ResizeTap ChromaTapAt(double pos, int32_t last) {
  float p = static_cast<float>(pos);
  p = std::min(std::max(p, 0.0f), static_cast<float>(last));
  ResizeTap tap;
  tap.i0 = static_cast<int32_t>(p);
  const float f = p - static_cast<float>(tap.i0);
  tap.f = static_cast<double>(f);
  tap.i1 = std::min(tap.i0 + 1, last);
  tap.i0 = std::min(tap.i0, last);
  return tap;
}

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

// Blends destination bytes [0, count) from the gathered tap pairs with a vector kernel; returns
// how many it wrote, a leading part. pairs0[j] and pairs1[j]: the four bytes from offset0[j] of
// each source row, the tap's first pixel in the low byte and its second |step| bytes above.
// Where a tap is clamped to one pixel its fraction is 0.0, so whatever its neighbour holds is
// multiplied by 0.0 and does not count.
using BlendPairsRow = int32_t (*)(const uint32_t* pairs0, const uint32_t* pairs1, const double* fx,
                                  int32_t step, double fy, uint8_t* dst, int32_t count);

// Destination bytes [0, 4 x groups) by byte shuffles; every one of those groups must be
// shuffleable.
using BlendShuffledRow = void (*)(const uint8_t* row0, const uint8_t* row1,
                                  const ResizeShuffles& shuffles, const double* fx, double fy,
                                  uint8_t* dst, int32_t groups);

// Destination rows up to this width take the tabled path; its tables live with the caller.
inline constexpr int32_t kMaxTabledWidth = 512;

// One frame's resize row by row, for a caller that consumes each destination row while it is
// still in the cache. Arguments as ResizeNV12 accepts them, with both destination sides at least
// 1 and a destination width of at most kMaxTabledWidth. The rows are exactly ResizeNV12's.
class ResizeRows {
 public:
  ResizeRows(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
             int32_t dstWidth, int32_t dstHeight);
  void LumaRow(int32_t i, uint8_t* dst) const;     // destination luma row i
  void ChromaRow(int32_t ci, uint8_t* dst) const;  // chroma row ci, for luma rows 2ci and 2ci + 1
  // Asks for the source bytes of luma rows i and i + 1 and chroma row i / 2 (i even) ahead of
  // their use: a camera's frame is in no cache, and the rows are not read at an even pitch.
  void PrefetchRowPair(int32_t i) const;

 private:
  ResizeRowTaps LumaTaps() const { return {lumaFx_, lumaOffset0_, lumaOffset1_, 1}; }
  ResizeRowTaps ChromaTaps() const { return {chromaFx_, chromaOffset0_, chromaOffset1_, 2}; }

  const uint8_t* src_;
  int32_t srcWidth_;
  int32_t srcHeight_;
  int64_t stride_;
  int32_t dstWidth_;
  double scaleY_;
  int32_t cyMax_;
  double lumaFx_[kMaxTabledWidth], chromaFx_[kMaxTabledWidth];
  int32_t lumaOffset0_[kMaxTabledWidth], lumaOffset1_[kMaxTabledWidth];
  int32_t chromaOffset0_[kMaxTabledWidth], chromaOffset1_[kMaxTabledWidth];
  int32_t lumaSafe_, chromaSafe_;
  // Chosen once per frame; null when no such vector kernel may run.
  BlendPairsRow blendPairs_;
  BlendShuffledRow blendShuffled_;
  uint8_t lumaMasks_[kMaxTabledWidth / 4 * 32], chromaMasks_[kMaxTabledWidth / 4 * 32];
  int32_t lumaBase_[kMaxTabledWidth / 4], chromaBase_[kMaxTabledWidth / 4];
  int32_t lumaGroups_, chromaGroups_;
};

// The plain per-pixel rows of ResizeNV12_C: luma row |i|, chroma row |ci|.
void ResizeLumaRow_C(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                     int32_t dstWidth, int32_t dstHeight, int32_t i, uint8_t* dstRow);
void ResizeChromaRow_C(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                       int32_t dstWidth, int32_t dstHeight, int32_t ci, uint8_t* dstRow);

// The argument checks of ResizeNV12, with its error line.
bool ValidResizeArgs(const uint8_t* src, uint8_t* dst, int32_t srcWidth, int32_t srcHeight,
                     int32_t srcStride, int32_t dstWidth, int32_t dstHeight);

// Groups of four bytes, two at a time (resize_rows_sse2.cc, _neon.cc) and eight at a time (AVX2,
// built with -mavx2: call it only when the CPU has AVX2), in whole groups.
int32_t BlendPairs_SSE2(const uint32_t* pairs0, const uint32_t* pairs1, const double* fx,
                        int32_t step, double fy, uint8_t* dst, int32_t count);
int32_t BlendPairs_NEON(const uint32_t* pairs0, const uint32_t* pairs1, const double* fx,
                        int32_t step, double fy, uint8_t* dst, int32_t count);
int32_t BlendPairs_AVX2(const uint32_t* pairs0, const uint32_t* pairs1, const double* fx,
                        int32_t step, double fy, uint8_t* dst, int32_t count);

// AVX2 has the byte shuffles; built with -mavx2.
void BlendShuffled_AVX2(const uint8_t* row0, const uint8_t* row1, const ResizeShuffles& shuffles,
                        const double* fx, double fy, uint8_t* dst, int32_t groups);

}  // namespace vmx
