#include "preprocess/resize_rows.h"

#include <string.h>

#include <algorithm>

#include "support/cpu_features.h"

namespace vmx {

namespace {

// One destination row from the source rows row0 and row1 through the per-byte tables, the plain
// way; also the tail of the vector versions.
void BlendRowTabled(const uint8_t* row0, const uint8_t* row1, const ResizeRowTaps& taps, double fy,
                    uint8_t* dst, int32_t from, int32_t count) {
  const double ay = 1.0 - fy;
  for (int32_t j = from; j < count; ++j) {
    const double fx = taps.fx[j];
    const double ax = 1.0 - fx;
    const int32_t a = taps.offset0[j], b = taps.offset1[j];
    const int sum = static_cast<int>((ax * ay) * row0[a]) + static_cast<int>((ax * fy) * row1[a]) +
                    static_cast<int>((fx * ay) * row0[b]) + static_cast<int>((fx * fy) * row1[b]);
    dst[j] = static_cast<uint8_t>(sum);
  }
}

// The vector kernels this frame's rows may use, or null for the tabled loop alone.
BlendPairsRow ChooseBlendPairs() {
#if defined(__x86_64__)
  if (UseAvx2()) return BlendPairs_AVX2;
  if (UseSimd()) return BlendPairs_SSE2;
#elif defined(__aarch64__)
  if (UseSimd()) return BlendPairs_NEON;
#endif
  return nullptr;
}

// Byte shuffles of any width need AVX2's.
BlendShuffledRow ChooseBlendShuffled() {
#if defined(__x86_64__)
  if (UseAvx2()) return BlendShuffled_AVX2;
#endif
  return nullptr;
}

void BlendRow(const uint8_t* row0, const uint8_t* row1, const ResizeRowTaps& taps,
              const ResizeShuffles& shuffles, int32_t shuffledGroups,
              BlendShuffledRow blendShuffled, BlendPairsRow blendPairs, double fy, uint8_t* dst,
              int32_t count, int32_t safe) {
  int32_t done = 0;
  if (blendShuffled != nullptr && shuffledGroups > 0) {
    blendShuffled(row0, row1, shuffles, taps.fx, fy, dst, shuffledGroups);
    done = 4 * shuffledGroups;
  }
  if (blendPairs != nullptr && safe > done) {
    // The taps' bytes are fetched with plain loads into two small arrays first: a vector gather
    // costs more than the loads it replaces.
    uint32_t pairs0[kMaxTabledWidth], pairs1[kMaxTabledWidth];
    for (int32_t j = done; j < safe; ++j) {
      memcpy(&pairs0[j], row0 + taps.offset0[j], 4);
      memcpy(&pairs1[j], row1 + taps.offset0[j], 4);
    }
    done += blendPairs(pairs0 + done, pairs1 + done, taps.fx + done, taps.step, fy, dst + done,
                       safe - done);
  }
  BlendRowTabled(row0, row1, taps, fy, dst, done, count);
}

// Fills the shuffle masks of the leading groups of four bytes whose taps lie in one 16-byte
// window that ends inside the row's used bytes; returns how many groups qualify.
int32_t ShuffleGroups(const ResizeRowTaps& taps, int32_t count, int32_t srcWidth, uint8_t* masks,
                      int32_t* base) {
  int32_t g = 0;
  for (; 4 * g + 4 <= count; ++g) {
    const int32_t j = 4 * g;
    int32_t first = taps.offset0[j], last = first;
    for (int k = 0; k < 4; ++k) {
      first = std::min(first, std::min(taps.offset0[j + k], taps.offset1[j + k]));
      last = std::max(last, std::max(taps.offset0[j + k], taps.offset1[j + k]));
    }
    if (last - first >= 16 || first + 16 > srcWidth) break;
    base[g] = first;
    uint8_t* mask = masks + 32 * g;
    memset(mask, 0x80, 32);  // a set top bit shuffles in a zero
    for (int k = 0; k < 4; ++k) {
      mask[4 * k] = static_cast<uint8_t>(taps.offset0[j + k] - first);
      mask[16 + 4 * k] = static_cast<uint8_t>(taps.offset1[j + k] - first);
    }
  }
  return g;
}

}  // namespace

// The column taps are the same for every row: computed once per frame, with the same arithmetic
// as per pixel, so every weight and product is bit for bit the plain one's.
ResizeRows::ResizeRows(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                       int32_t dstWidth, int32_t dstHeight)
    : src_(src),
      srcWidth_(srcWidth),
      srcHeight_(srcHeight),
      stride_(srcStride),
      dstWidth_(dstWidth) {
  const double scaleX = static_cast<double>(srcWidth) / dstWidth;
  scaleY_ = static_cast<double>(srcHeight) / dstHeight;
  cyMax_ = srcHeight / 2 - 1;
  const int32_t cxMax = srcWidth / 2 - 1;
  for (int32_t j = 0; j < dstWidth; ++j) {
    const ResizeTap tx = LumaTapAt(scaleX * j, srcWidth - 1);
    lumaFx_[j] = tx.f;
    lumaOffset0_[j] = tx.i0;
    lumaOffset1_[j] = tx.i1;
  }
  // Chroma bytes j (U) and j + 1 (V) share the pair position of j / 2.
  for (int32_t j = 0; j < dstWidth; j += 2) {
    const ResizeTap tcx = ChromaTapAt(scaleX * (j / 2), cxMax);
    chromaFx_[j] = chromaFx_[j + 1] = tcx.f;
    chromaOffset0_[j] = 2 * tcx.i0;
    chromaOffset0_[j + 1] = 2 * tcx.i0 + 1;
    chromaOffset1_[j] = 2 * tcx.i1;
    chromaOffset1_[j + 1] = 2 * tcx.i1 + 1;
  }
  // The leading columns whose 4-byte read stays inside the row's used bytes. (Chroma offsets
  // are not monotonic when enlarging: V of one pair lies after U of the next.)
  lumaSafe_ = 0;
  chromaSafe_ = 0;
  while (lumaSafe_ < dstWidth && lumaOffset0_[lumaSafe_] + 4 <= srcWidth) ++lumaSafe_;
  while (chromaSafe_ < dstWidth && chromaOffset0_[chromaSafe_] + 4 <= srcWidth) ++chromaSafe_;

  // With AVX2, groups of four bytes whose taps fit one 16-byte window of the row take byte
  // shuffles instead of one load per pixel; the leading run of such groups is used.
  lumaGroups_ = 0;
  chromaGroups_ = 0;
  blendPairs_ = ChooseBlendPairs();
  blendShuffled_ = ChooseBlendShuffled();
  if (blendShuffled_ != nullptr) {
    lumaGroups_ = ShuffleGroups(LumaTaps(), dstWidth, srcWidth, lumaMasks_, lumaBase_);
    chromaGroups_ = ShuffleGroups(ChromaTaps(), dstWidth, srcWidth, chromaMasks_, chromaBase_);
  }
}

void ResizeRows::LumaRow(int32_t i, uint8_t* dst) const {
  const ResizeTap ty = LumaTapAt(scaleY_ * i, srcHeight_ - 1);
  const ResizeShuffles shuffles{lumaMasks_, lumaBase_};
  BlendRow(src_ + ty.i0 * stride_, src_ + ty.i1 * stride_, LumaTaps(), shuffles, lumaGroups_,
           blendShuffled_, blendPairs_, ty.f, dst, dstWidth_, lumaSafe_);
}

void ResizeRows::PrefetchRowPair(int32_t i) const {
  const uint8_t* rows[6];
  for (int r = 0; r < 2; ++r) {
    const ResizeTap ty = LumaTapAt(scaleY_ * (i + r), srcHeight_ - 1);
    rows[2 * r] = src_ + ty.i0 * stride_;
    rows[2 * r + 1] = src_ + ty.i1 * stride_;
  }
  const uint8_t* srcChroma = src_ + stride_ * srcHeight_;
  const ResizeTap tcy = ChromaTapAt(scaleY_ * (i / 2), cyMax_);
  rows[4] = srcChroma + tcy.i0 * stride_;
  rows[5] = srcChroma + tcy.i1 * stride_;
  for (const uint8_t* row : rows) {
    for (int32_t x = 0; x < srcWidth_; x += 64) __builtin_prefetch(row + x);
  }
}

void ResizeRows::ChromaRow(int32_t ci, uint8_t* dst) const {
  const uint8_t* srcChroma = src_ + stride_ * srcHeight_;
  const ResizeTap tcy = ChromaTapAt(scaleY_ * ci, cyMax_);
  const ResizeShuffles shuffles{chromaMasks_, chromaBase_};
  BlendRow(srcChroma + tcy.i0 * stride_, srcChroma + tcy.i1 * stride_, ChromaTaps(), shuffles,
           chromaGroups_, blendShuffled_, blendPairs_, tcy.f, dst, dstWidth_, chromaSafe_);
}

}  // namespace vmx
