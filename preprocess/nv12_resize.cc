#include "preprocess/nv12_resize.h"

#include <string.h>

#include <algorithm>

#include "preprocess/nv12_resize_row.h"
#include "support/cpu_features.h"
#include "support/log.h"
#include "support/log_texts.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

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

#if defined(__x86_64__)
// Two destination bytes' sums (in the low lanes) from their pixels and column fractions.
inline __m128i Sum2(__m128i p00, __m128i p01, __m128i p10, __m128i p11, __m128d x, __m128d vay,
                    __m128d vfy) {
  const __m128d ax = _mm_sub_pd(_mm_set1_pd(1.0), x);
  __m128i s = _mm_cvttpd_epi32(_mm_mul_pd(_mm_mul_pd(ax, vay), _mm_cvtepi32_pd(p00)));
  s = _mm_add_epi32(s, _mm_cvttpd_epi32(_mm_mul_pd(_mm_mul_pd(ax, vfy), _mm_cvtepi32_pd(p01))));
  s = _mm_add_epi32(s, _mm_cvttpd_epi32(_mm_mul_pd(_mm_mul_pd(x, vay), _mm_cvtepi32_pd(p10))));
  s = _mm_add_epi32(s, _mm_cvttpd_epi32(_mm_mul_pd(_mm_mul_pd(x, vfy), _mm_cvtepi32_pd(p11))));
  return s;
}

int32_t BlendPairsSse2(const uint32_t* pairs0, const uint32_t* pairs1, const double* fx,
                       int32_t step, double fy, uint8_t* dst, int32_t count) {
  const __m128d vfy = _mm_set1_pd(fy);
  const __m128d vay = _mm_set1_pd(1.0 - fy);
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i shift = _mm_cvtsi32_si128(8 * step);
  int32_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const __m128i g0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs0 + j));
    const __m128i g1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs1 + j));
    const __m128i q00 = _mm_and_si128(g0, low);
    const __m128i q01 = _mm_and_si128(g1, low);
    const __m128i q10 = _mm_and_si128(_mm_srl_epi32(g0, shift), low);
    const __m128i q11 = _mm_and_si128(_mm_srl_epi32(g1, shift), low);
    const __m128i first = Sum2(q00, q01, q10, q11, _mm_loadu_pd(fx + j), vay, vfy);
    const __m128i second =
        Sum2(_mm_srli_si128(q00, 8), _mm_srli_si128(q01, 8), _mm_srli_si128(q10, 8),
             _mm_srli_si128(q11, 8), _mm_loadu_pd(fx + j + 2), vay, vfy);
    // Every sum is 0 to 255.
    const __m128i four = _mm_unpacklo_epi64(first, second);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(four, four), _mm_setzero_si128());
    const uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
    memcpy(dst + j, &word, 4);
  }
  return j;
}
#elif defined(__aarch64__)
// fcvtzu truncates toward zero like the scalar conversion; every product is 0 to 255.
inline uint32x2_t Sum2(uint32x2_t p00, uint32x2_t p01, uint32x2_t p10, uint32x2_t p11,
                       float64x2_t x, float64x2_t vay, float64x2_t vfy) {
  const float64x2_t ax = vsubq_f64(vdupq_n_f64(1.0), x);
  uint64x2_t s = vcvtq_u64_f64(vmulq_f64(vmulq_f64(ax, vay), vcvtq_f64_u64(vmovl_u32(p00))));
  s = vaddq_u64(s, vcvtq_u64_f64(vmulq_f64(vmulq_f64(ax, vfy), vcvtq_f64_u64(vmovl_u32(p01)))));
  s = vaddq_u64(s, vcvtq_u64_f64(vmulq_f64(vmulq_f64(x, vay), vcvtq_f64_u64(vmovl_u32(p10)))));
  s = vaddq_u64(s, vcvtq_u64_f64(vmulq_f64(vmulq_f64(x, vfy), vcvtq_f64_u64(vmovl_u32(p11)))));
  return vmovn_u64(s);
}

int32_t BlendPairsNeon(const uint32_t* pairs0, const uint32_t* pairs1, const double* fx,
                       int32_t step, double fy, uint8_t* dst, int32_t count) {
  const float64x2_t vfy = vdupq_n_f64(fy);
  const float64x2_t vay = vdupq_n_f64(1.0 - fy);
  const uint32x4_t low = vdupq_n_u32(0xFF);
  const int32x4_t shift = vdupq_n_s32(-8 * step);
  int32_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const uint32x4_t g0 = vld1q_u32(pairs0 + j);
    const uint32x4_t g1 = vld1q_u32(pairs1 + j);
    const uint32x4_t q00 = vandq_u32(g0, low);
    const uint32x4_t q01 = vandq_u32(g1, low);
    const uint32x4_t q10 = vandq_u32(vshlq_u32(g0, shift), low);
    const uint32x4_t q11 = vandq_u32(vshlq_u32(g1, shift), low);
    const uint32x2_t first = Sum2(vget_low_u32(q00), vget_low_u32(q01), vget_low_u32(q10),
                                  vget_low_u32(q11), vld1q_f64(fx + j), vay, vfy);
    const uint32x2_t second = Sum2(vget_high_u32(q00), vget_high_u32(q01), vget_high_u32(q10),
                                   vget_high_u32(q11), vld1q_f64(fx + j + 2), vay, vfy);
    const uint16x4_t words = vmovn_u32(vcombine_u32(first, second));
    const uint8x8_t bytes = vmovn_u16(vcombine_u16(words, words));
    vst1_lane_u32(reinterpret_cast<uint32_t*>(dst + j), vreinterpret_u32_u8(bytes), 0);
  }
  return j;
}
#endif

#if defined(__x86_64__)
// The AVX2 kernel writes whole groups of eight; the rest is left to the tabled tail.
int32_t BlendPairsAvx2(const uint32_t* pairs0, const uint32_t* pairs1, const double* fx,
                       int32_t step, double fy, uint8_t* dst, int32_t count) {
  BlendPairs_AVX2(pairs0, pairs1, fx, step, fy, dst, count);
  return count - count % 8;
}
#endif

// The vector kernel of the gathered pairs this call may use, or null for the tabled loop alone.
BlendPairsRow ChooseBlendPairs() {
#if defined(__x86_64__)
  if (UseAvx2()) return BlendPairsAvx2;
  if (UseSimd()) return BlendPairsSse2;
#elif defined(__aarch64__)
  if (UseSimd()) return BlendPairsNeon;
#endif
  return nullptr;
}

void BlendRow(const uint8_t* row0, const uint8_t* row1, const ResizeRowTaps& taps,
              const ResizeShuffles* shuffles, int32_t shuffledGroups, BlendPairsRow blendPairs,
              double fy, uint8_t* dst, int32_t count, int32_t safe) {
  int32_t done = 0;
#if defined(__x86_64__)
  if (shuffles != nullptr && shuffledGroups > 0) {
    BlendShuffled_AVX2(row0, row1, *shuffles, taps.fx, fy, dst, shuffledGroups);
    done = 4 * shuffledGroups;
  }
#else
  (void)shuffles;
  (void)shuffledGroups;
#endif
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

void ResizeLumaRow_C(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                     int32_t dstWidth, int32_t dstHeight, int32_t i, uint8_t* dstRow) {
  const double scaleX = static_cast<double>(srcWidth) / dstWidth;
  const double scaleY = static_cast<double>(srcHeight) / dstHeight;
  const int64_t stride = srcStride;
  const LumaTap ty = LumaTapAt(scaleY * i, srcHeight - 1);
  const uint8_t* row0 = src + ty.i0 * stride;
  const uint8_t* row1 = src + ty.i1 * stride;
  for (int32_t j = 0; j < dstWidth; ++j) {
    const LumaTap tx = LumaTapAt(scaleX * j, srcWidth - 1);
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
  const LumaTap tcy = ChromaTapAt(scaleY * ci, cyMax);
  const uint8_t* crow0 = srcChroma + tcy.i0 * stride;
  const uint8_t* crow1 = srcChroma + tcy.i1 * stride;
  for (int32_t j = 0; j < dstWidth; j += 2) {
    const LumaTap tcx = ChromaTapAt(scaleX * (j / 2), cxMax);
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
    const LumaTap tx = LumaTapAt(scaleX * j, srcWidth - 1);
    lumaFx_[j] = tx.f;
    lumaOffset0_[j] = tx.i0;
    lumaOffset1_[j] = tx.i1;
  }
  // Chroma bytes j (U) and j + 1 (V) share the pair position of j / 2.
  for (int32_t j = 0; j < dstWidth; j += 2) {
    const LumaTap tcx = ChromaTapAt(scaleX * (j / 2), cxMax);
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
  shuffled_ = UseAvx2();
  if (shuffled_) {
    lumaGroups_ = ShuffleGroups(LumaTaps(), dstWidth, srcWidth, lumaMasks_, lumaBase_);
    chromaGroups_ = ShuffleGroups(ChromaTaps(), dstWidth, srcWidth, chromaMasks_, chromaBase_);
  }
}

void ResizeRows::LumaRow(int32_t i, uint8_t* dst) const {
  const LumaTap ty = LumaTapAt(scaleY_ * i, srcHeight_ - 1);
  const ResizeShuffles shuffles{lumaMasks_, lumaBase_};
  BlendRow(src_ + ty.i0 * stride_, src_ + ty.i1 * stride_, LumaTaps(),
           shuffled_ ? &shuffles : nullptr, lumaGroups_, blendPairs_, ty.f, dst, dstWidth_,
           lumaSafe_);
}

void ResizeRows::PrefetchRowPair(int32_t i) const {
  const uint8_t* rows[6];
  for (int r = 0; r < 2; ++r) {
    const LumaTap ty = LumaTapAt(scaleY_ * (i + r), srcHeight_ - 1);
    rows[2 * r] = src_ + ty.i0 * stride_;
    rows[2 * r + 1] = src_ + ty.i1 * stride_;
  }
  const uint8_t* srcChroma = src_ + stride_ * srcHeight_;
  const LumaTap tcy = ChromaTapAt(scaleY_ * (i / 2), cyMax_);
  rows[4] = srcChroma + tcy.i0 * stride_;
  rows[5] = srcChroma + tcy.i1 * stride_;
  for (const uint8_t* row : rows) {
    for (int32_t x = 0; x < srcWidth_; x += 64) __builtin_prefetch(row + x);
  }
}

void ResizeRows::ChromaRow(int32_t ci, uint8_t* dst) const {
  const uint8_t* srcChroma = src_ + stride_ * srcHeight_;
  const LumaTap tcy = ChromaTapAt(scaleY_ * ci, cyMax_);
  const ResizeShuffles shuffles{chromaMasks_, chromaBase_};
  BlendRow(srcChroma + tcy.i0 * stride_, srcChroma + tcy.i1 * stride_, ChromaTaps(),
           shuffled_ ? &shuffles : nullptr, chromaGroups_, blendPairs_, tcy.f, dst, dstWidth_,
           chromaSafe_);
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
