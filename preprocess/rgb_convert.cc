#include "preprocess/rgb_convert.h"

#include "preprocess/rgb_convert_row.h"

#include "support/cpu_features.h"
#include "support/log.h"
#include "support/log_texts.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace vmx {

namespace {

// Fixed point with 10 fractional bits: a negative sum is black, the rest saturates at 255.
inline uint8_t ToChannel(int32_t sum) {
  if (sum < 0) return 0;
  const int32_t value = sum / 1024;
  return static_cast<uint8_t>(value > 255 ? 255 : value);
}

bool ValidConvertArgs(const uint8_t* inFrame, uint8_t* outFrame, int32_t width, int32_t height) {
  if (inFrame == nullptr || outFrame == nullptr || width % 2 != 0 || height % 2 != 0) {
    VLOGE_AS("ConvertNV12ToRGB", kLogInvalidParamInFrameOutFrameHeight, "ConvertNV12ToRGB",
             static_cast<const void*>(inFrame), static_cast<void*>(outFrame), height, width);
    return false;
  }
  return true;
}

// The largest of |count| bytes at |p|, or |top| if larger.
uint8_t MaxByteOf(const uint8_t* p, int64_t count, uint8_t top) {
  int64_t k = 0;
#if defined(__x86_64__)
  if (UseSimd()) {
    __m128i acc = _mm_set1_epi8(static_cast<char>(top));
    for (; k + 16 <= count; k += 16) {
      acc = _mm_max_epu8(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
    }
    alignas(16) uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    for (const uint8_t lane : lanes) top = lane > top ? lane : top;
  }
#elif defined(__aarch64__)
  if (UseSimd()) {
    uint8x16_t acc = vdupq_n_u8(top);
    for (; k + 16 <= count; k += 16) acc = vmaxq_u8(acc, vld1q_u8(p + k));
    top = vmaxvq_u8(acc);
  }
#endif
  for (; k < count; ++k) top = p[k] > top ? p[k] : top;
  return top;
}

// Columns j = from, from + 2, ... < width of one row pair, the plain way.
void ConvertBlocks(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv, uint8_t* outR,
                   uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1, int32_t from,
                   int32_t width) {
  for (int32_t j = from; j < width; j += 2) {
    const int32_t u = uv[j] - 128;
    const int32_t v = uv[j + 1] - 128;
    const int32_t termR = 1434 * v;
    const int32_t termG = -348 * u - 727 * v;
    const int32_t termB = 1813 * u;
    const int64_t at[4] = {out0 + j, out0 + j + 1, out1 + j, out1 + j + 1};
    const uint8_t y[4] = {luma0[j], luma0[j + 1], luma1[j], luma1[j + 1]};
    for (int p = 0; p < 4; ++p) {
      const int32_t base = 1024 * y[p];
      outR[at[p]] = ToChannel(base + termR);
      outG[at[p]] = ToChannel(base + termG);
      outB[at[p]] = ToChannel(base + termB);
    }
  }
}

// Since 1024 x Y is a whole multiple of 1024, (1024 Y + t) / 1024 clamped to [0, 255] equals
// Y + floor(t / 1024) clamped: the chroma terms shrink to 16 bits once per pair, and a saturating
// pack does both limits.
#if defined(__x86_64__)
int32_t ConvertRowPairSse2(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                           uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1,
                           int32_t width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(128);
  // Factors of (U, V) for one madd per pair.
  const __m128i coefR = _mm_setr_epi16(0, 1434, 0, 1434, 0, 1434, 0, 1434);
  const __m128i coefG = _mm_setr_epi16(-348, -727, -348, -727, -348, -727, -348, -727);
  const __m128i coefB = _mm_setr_epi16(1813, 0, 1813, 0, 1813, 0, 1813, 0);
  int32_t j = 0;
  for (; j + 16 <= width; j += 16) {
    const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + j));
    const __m128i uvLo = _mm_sub_epi16(_mm_unpacklo_epi8(pairs, zero), bias);
    const __m128i uvHi = _mm_sub_epi16(_mm_unpackhi_epi8(pairs, zero), bias);
    const __m128i coefs[3] = {coefR, coefG, coefB};
    __m128i termLo[3], termHi[3];
    for (int c = 0; c < 3; ++c) {
      const __m128i t = _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(uvLo, coefs[c]), 10),
                                        _mm_srai_epi32(_mm_madd_epi16(uvHi, coefs[c]), 10));
      termLo[c] = _mm_unpacklo_epi16(t, t);  // one term for both pixels of a pair
      termHi[c] = _mm_unpackhi_epi16(t, t);
    }
    const uint8_t* rows[2] = {luma0 + j, luma1 + j};
    const int64_t outs[2] = {out0 + j, out1 + j};
    uint8_t* planes[3] = {outR, outG, outB};
    for (int r = 0; r < 2; ++r) {
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r]));
      const __m128i yLo = _mm_unpacklo_epi8(y, zero);
      const __m128i yHi = _mm_unpackhi_epi8(y, zero);
      for (int c = 0; c < 3; ++c) {
        const __m128i value =
            _mm_packus_epi16(_mm_add_epi16(yLo, termLo[c]), _mm_add_epi16(yHi, termHi[c]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[c] + outs[r]), value);
      }
    }
  }
  return j;
}
#elif defined(__aarch64__)
// The chroma term T = floor(t / 1024) of a channel lies in [-227, 227]: Y + T clamped to
// [0, 255] is Y plus max(T, 0) saturating at 255, less max(-T, 0) saturating at 0, since one of
// the two is 0. Both parts fit a byte, so each pixel takes two saturating byte operations. The
// parts come per pair and are doubled for its two pixels.
struct ByteTerm {
  uint8x16_t addLo, addHi, subLo, subHi;  // max(T, 0) and max(-T, 0) of 32 pixels
};

inline ByteTerm SplitTerm(int16x8_t lo, int16x8_t hi) {
  const uint8x16_t add = vqmovun_high_s16(vqmovun_s16(lo), hi);
  const uint8x16_t sub = vqmovun_high_s16(vqmovun_s16(vnegq_s16(lo)), vnegq_s16(hi));
  return {vzip1q_u8(add, add), vzip2q_u8(add, add), vzip1q_u8(sub, sub), vzip2q_u8(sub, sub)};
}

// One channel of 32 pixels of both rows into |row0| and |row1|; returns the larger of |top| and
// their bytes when kMax.
template <bool kMax>
__attribute__((always_inline)) inline uint8x16_t ApplyTerm(const ByteTerm& t, uint8x16x2_t y0,
                                                           uint8x16x2_t y1, uint8_t* row0,
                                                           uint8_t* row1, uint8x16_t top) {
  uint8x16x2_t value;
  value.val[0] = vqsubq_u8(vqaddq_u8(y0.val[0], t.addLo), t.subLo);
  value.val[1] = vqsubq_u8(vqaddq_u8(y0.val[1], t.addHi), t.subHi);
  vst1q_u8_x2(row0, value);
  if (kMax) top = vmaxq_u8(top, vmaxq_u8(value.val[0], value.val[1]));
  value.val[0] = vqsubq_u8(vqaddq_u8(y1.val[0], t.addLo), t.subLo);
  value.val[1] = vqsubq_u8(vqaddq_u8(y1.val[1], t.addHi), t.subHi);
  vst1q_u8_x2(row1, value);
  if (kMax) top = vmaxq_u8(top, vmaxq_u8(value.val[0], value.val[1]));
  return top;
}

// Where a row pair's columns come from and go to.
struct RowPairAt {
  const uint8_t* luma0;
  const uint8_t* luma1;
  const uint8_t* uv;
  uint8_t* out[3][2];  // R, G, B; first and second row
};

// Columns j .. j + 31 of the row pair.
template <bool kMax>
__attribute__((always_inline)) inline uint8x16_t ConvertBlock32(const RowPairAt& at, int32_t j,
                                                                uint8x16_t top) {
  const uint8x16x2_t pairs = vld2q_u8(at.uv + j);  // 16 U, 16 V
  const uint8x16_t bias = vdupq_n_u8(128);
  const int16x8_t uLo =
      vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(pairs.val[0]), vget_low_u8(bias)));
  const int16x8_t uHi = vreinterpretq_s16_u16(vsubl_high_u8(pairs.val[0], bias));
  const int16x8_t vLo =
      vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(pairs.val[1]), vget_low_u8(bias)));
  const int16x8_t vHi = vreinterpretq_s16_u16(vsubl_high_u8(pairs.val[1], bias));
  const uint8x16x2_t y0 = vld1q_u8_x2(at.luma0 + j);
  const uint8x16x2_t y1 = vld1q_u8_x2(at.luma1 + j);
  // floor(1434 v / 1024) = v + floor(410 v / 1024), and sqdmulh by 410 x 32 is exactly
  // floor(2 x 13120 v / 65536); likewise 1813 = 1024 + 789 for blue. No product saturates.
  const ByteTerm red = SplitTerm(vaddq_s16(vLo, vqdmulhq_n_s16(vLo, 13120)),
                                 vaddq_s16(vHi, vqdmulhq_n_s16(vHi, 13120)));
  top = ApplyTerm<kMax>(red, y0, y1, at.out[0][0] + j, at.out[0][1] + j, top);
  // Green's two products need 32 bits before the shift.
  const int32x4_t g0 = vmlal_n_s16(vmull_n_s16(vget_low_s16(uLo), -348), vget_low_s16(vLo), -727);
  const int32x4_t g1 = vmlal_high_n_s16(vmull_high_n_s16(uLo, -348), vLo, -727);
  const int32x4_t g2 = vmlal_n_s16(vmull_n_s16(vget_low_s16(uHi), -348), vget_low_s16(vHi), -727);
  const int32x4_t g3 = vmlal_high_n_s16(vmull_high_n_s16(uHi, -348), vHi, -727);
  const ByteTerm green = SplitTerm(vshrn_high_n_s32(vshrn_n_s32(g0, 10), g1, 10),
                                   vshrn_high_n_s32(vshrn_n_s32(g2, 10), g3, 10));
  top = ApplyTerm<kMax>(green, y0, y1, at.out[1][0] + j, at.out[1][1] + j, top);
  const ByteTerm blue = SplitTerm(vaddq_s16(uLo, vqdmulhq_n_s16(uLo, 25248)),
                                  vaddq_s16(uHi, vqdmulhq_n_s16(uHi, 25248)));
  return ApplyTerm<kMax>(blue, y0, y1, at.out[2][0] + j, at.out[2][1] + j, top);
}

// 32 columns at a time, the last block ending with the row (over columns already written, with
// the same bytes) when the row has at least 32; returns the columns done and, with kMax, the
// largest byte written or |*top| into |*top|.
template <bool kMax>
int32_t ConvertRowPairNeon(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                           uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1,
                           int32_t width, uint8_t* top) {
  if (width < 32) return 0;
  const RowPairAt at{
      luma0,
      luma1,
      uv,
      {{outR + out0, outR + out1}, {outG + out0, outG + out1}, {outB + out0, outB + out1}}};
  uint8x16_t largest = vdupq_n_u8(kMax ? *top : 0);
  int32_t j = 0;
  for (; j + 32 <= width; j += 32) largest = ConvertBlock32<kMax>(at, j, largest);
  // The width is even, so the last block starts on a pair.
  if (j < width) largest = ConvertBlock32<kMax>(at, width - 32, largest);
  if (kMax) *top = vmaxvq_u8(largest);
  return width;
}
#endif

}  // namespace

void ConvertRowPair_C(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv, uint8_t* outR,
                      uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1, int32_t width) {
  ConvertBlocks(luma0, luma1, uv, outR, outG, outB, out0, out1, 0, width);
}

namespace {

// The vector row kernels, each with the plain blocks as its tail.
#if defined(__x86_64__)
void ConvertRowPairWithAvx2(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                            uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1,
                            int32_t width) {
  int32_t done = ConvertRowPair_AVX2(luma0, luma1, uv, outR, outG, outB, out0, out1, width);
  done += ConvertRowPairSse2(luma0 + done, luma1 + done, uv + done, outR + done, outG + done,
                             outB + done, out0, out1, width - done);
  ConvertBlocks(luma0, luma1, uv, outR, outG, outB, out0, out1, done, width);
}

void ConvertRowPairWithSse2(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                            uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1,
                            int32_t width) {
  const int32_t done = ConvertRowPairSse2(luma0, luma1, uv, outR, outG, outB, out0, out1, width);
  ConvertBlocks(luma0, luma1, uv, outR, outG, outB, out0, out1, done, width);
}
#elif defined(__aarch64__)
void ConvertRowPairWithNeon(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                            uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1,
                            int32_t width) {
  const int32_t done =
      ConvertRowPairNeon<false>(luma0, luma1, uv, outR, outG, outB, out0, out1, width, nullptr);
  ConvertBlocks(luma0, luma1, uv, outR, outG, outB, out0, out1, done, width);
}
#endif

// The largest byte of both rows of the three planes, or |top| if larger.
uint8_t RowPairMax(const uint8_t* outR, const uint8_t* outG, const uint8_t* outB, int64_t out0,
                   int64_t out1, int32_t width, uint8_t top) {
  const uint8_t* const planes[3] = {outR, outG, outB};
  for (const uint8_t* plane : planes) {
    if (out1 == out0 + width) {  // tight rows: one run of both
      top = MaxByteOf(plane + out0, 2 * int64_t{width}, top);
    } else {
      top = MaxByteOf(plane + out1, width, MaxByteOf(plane + out0, width, top));
    }
  }
  return top;
}

// The conversion, then the largest byte over what it wrote.
template <ConvertRowPairRow kConvert>
uint8_t ConvertRowPairThenMax(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                              uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                              int64_t out1, int32_t width, uint8_t top) {
  kConvert(luma0, luma1, uv, outR, outG, outB, out0, out1, width);
  return RowPairMax(outR, outG, outB, out0, out1, width, top);
}

#if defined(__x86_64__)
// The largest byte is taken while the pixels are in registers.
uint8_t ConvertRowPairMaxWithAvx2(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                                  uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                                  int64_t out1, int32_t width, uint8_t top) {
  if (ConvertRowPairMax_AVX2(luma0, luma1, uv, outR, outG, outB, out0, out1, width, &top) ==
      width) {
    return top;
  }
  return ConvertRowPairThenMax<ConvertRowPairWithAvx2>(luma0, luma1, uv, outR, outG, outB, out0,
                                                       out1, width, top);
}
#endif

#if defined(__aarch64__)
// The largest byte is taken while the pixels are in registers.
uint8_t ConvertRowPairMaxWithNeon(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                                  uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                                  int64_t out1, int32_t width, uint8_t top) {
  const int32_t done =
      ConvertRowPairNeon<true>(luma0, luma1, uv, outR, outG, outB, out0, out1, width, &top);
  if (done == width) return top;
  ConvertBlocks(luma0, luma1, uv, outR, outG, outB, out0, out1, done, width);
  return RowPairMax(outR, outG, outB, out0, out1, width, top);
}
#endif

}  // namespace

uint8_t ConvertRowPairMax_C(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                            uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1,
                            int32_t width, uint8_t top) {
  return ConvertRowPairThenMax<ConvertRowPair_C>(luma0, luma1, uv, outR, outG, outB, out0, out1,
                                                 width, top);
}

ConvertRowPairMaxRow ChooseConvertRowPairMax() {
#if defined(__x86_64__)
  if (UseAvx2()) return ConvertRowPairMaxWithAvx2;
  if (UseSimd()) return ConvertRowPairThenMax<ConvertRowPairWithSse2>;
#elif defined(__aarch64__)
  if (UseSimd()) return ConvertRowPairMaxWithNeon;
#endif
  return ConvertRowPairMax_C;
}

ConvertRowPairRow ChooseConvertRowPair() {
#if defined(__x86_64__)
  if (UseAvx2()) return ConvertRowPairWithAvx2;
  if (UseSimd()) return ConvertRowPairWithSse2;
#elif defined(__aarch64__)
  if (UseSimd()) return ConvertRowPairWithNeon;
#endif
  return ConvertRowPair_C;
}

void ConvertRowPair(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv, uint8_t* outR,
                    uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1, int32_t width) {
  ChooseConvertRowPair()(luma0, luma1, uv, outR, outG, outB, out0, out1, width);
}

bool ConvertNV12ToRGB_C(const uint8_t* inFrame, uint8_t* outFrame, int32_t width, int32_t height,
                        int32_t stride) {
  if (!ValidConvertArgs(inFrame, outFrame, width, height)) return false;
  if (height < 2) return true;
  const int64_t pitch = stride;
  const int64_t planeBytes = static_cast<int64_t>(width) * height;
  uint8_t* outR = outFrame;
  uint8_t* outG = outFrame + planeBytes;
  uint8_t* outB = outFrame + 2 * planeBytes;
  const uint8_t* chroma = inFrame + pitch * height;
  for (int32_t i = 0; i < height - 1; i += 2) {
    const uint8_t* luma0 = inFrame + pitch * i;
    const int64_t out0 = static_cast<int64_t>(width) * i;
    ConvertBlocks(luma0, luma0 + pitch, chroma + pitch * (i / 2), outR, outG, outB, out0,
                  out0 + width, 0, width);
  }
  return true;
}

bool ConvertNV12ToRGB(const uint8_t* inFrame, uint8_t* outFrame, int32_t width, int32_t height,
                      int32_t stride) {
  if (!UseSimd()) return ConvertNV12ToRGB_C(inFrame, outFrame, width, height, stride);
  if (!ValidConvertArgs(inFrame, outFrame, width, height)) return false;
  if (height < 2) return true;
  const int64_t pitch = stride;
  const int64_t planeBytes = static_cast<int64_t>(width) * height;
  uint8_t* outR = outFrame;
  uint8_t* outG = outFrame + planeBytes;
  uint8_t* outB = outFrame + 2 * planeBytes;
  const uint8_t* chroma = inFrame + pitch * height;
  const ConvertRowPairRow convertRowPair = ChooseConvertRowPair();
  for (int32_t i = 0; i < height - 1; i += 2) {
    const uint8_t* luma0 = inFrame + pitch * i;
    const uint8_t* luma1 = luma0 + pitch;
    const uint8_t* uv = chroma + pitch * (i / 2);
    const int64_t out0 = static_cast<int64_t>(width) * i;
    convertRowPair(luma0, luma1, uv, outR, outG, outB, out0, out0 + width, width);
  }
  return true;
}

}  // namespace vmx
