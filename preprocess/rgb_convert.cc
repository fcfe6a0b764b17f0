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
                           uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                           int64_t out1, int32_t width) {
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
        const __m128i value = _mm_packus_epi16(_mm_add_epi16(yLo, termLo[c]),
                                               _mm_add_epi16(yHi, termHi[c]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[c] + outs[r]), value);
      }
    }
  }
  return j;
}
#elif defined(__aarch64__)
int32_t ConvertRowPairNeon(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                           uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                           int64_t out1, int32_t width) {
  int32_t j = 0;
  for (; j + 16 <= width; j += 16) {
    const uint8x8x2_t pairs = vld2_u8(uv + j);  // 8 U, 8 V
    const int16x8_t u = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(pairs.val[0])), vdupq_n_s16(128));
    const int16x8_t v = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(pairs.val[1])), vdupq_n_s16(128));
    int16x8_t terms[3];
    {
      const int32x4_t rLo = vmull_n_s16(vget_low_s16(v), 1434);
      const int32x4_t rHi = vmull_n_s16(vget_high_s16(v), 1434);
      terms[0] = vcombine_s16(vmovn_s32(vshrq_n_s32(rLo, 10)), vmovn_s32(vshrq_n_s32(rHi, 10)));
      const int32x4_t gLo = vmlal_n_s16(vmull_n_s16(vget_low_s16(u), -348), vget_low_s16(v), -727);
      const int32x4_t gHi =
          vmlal_n_s16(vmull_n_s16(vget_high_s16(u), -348), vget_high_s16(v), -727);
      terms[1] = vcombine_s16(vmovn_s32(vshrq_n_s32(gLo, 10)), vmovn_s32(vshrq_n_s32(gHi, 10)));
      const int32x4_t bLo = vmull_n_s16(vget_low_s16(u), 1813);
      const int32x4_t bHi = vmull_n_s16(vget_high_s16(u), 1813);
      terms[2] = vcombine_s16(vmovn_s32(vshrq_n_s32(bLo, 10)), vmovn_s32(vshrq_n_s32(bHi, 10)));
    }
    const uint8_t* rows[2] = {luma0 + j, luma1 + j};
    const int64_t outs[2] = {out0 + j, out1 + j};
    uint8_t* planes[3] = {outR, outG, outB};
    for (int r = 0; r < 2; ++r) {
      const uint8x16_t y = vld1q_u8(rows[r]);
      const int16x8_t yLo = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(y)));
      const int16x8_t yHi = vreinterpretq_s16_u16(vmovl_u8(vget_high_u8(y)));
      for (int c = 0; c < 3; ++c) {
        const int16x8x2_t both = vzipq_s16(terms[c], terms[c]);  // one term for both pixels
        const uint8x16_t value = vcombine_u8(vqmovun_s16(vaddq_s16(yLo, both.val[0])),
                                             vqmovun_s16(vaddq_s16(yHi, both.val[1])));
        vst1q_u8(planes[c] + outs[r], value);
      }
    }
  }
  return j;
}
#endif

}  // namespace

void ConvertRowPair_C(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                      uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1,
                      int32_t width) {
  ConvertBlocks(luma0, luma1, uv, outR, outG, outB, out0, out1, 0, width);
}

namespace {

// The vector row kernels, each with the plain blocks as its tail.
#if defined(__x86_64__)
void ConvertRowPairWithAvx2(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                            uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                            int64_t out1, int32_t width) {
  int32_t done = ConvertRowPair_AVX2(luma0, luma1, uv, outR, outG, outB, out0, out1, width);
  done += ConvertRowPairSse2(luma0 + done, luma1 + done, uv + done, outR + done, outG + done,
                             outB + done, out0, out1, width - done);
  ConvertBlocks(luma0, luma1, uv, outR, outG, outB, out0, out1, done, width);
}

void ConvertRowPairWithSse2(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                            uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                            int64_t out1, int32_t width) {
  const int32_t done =
      ConvertRowPairSse2(luma0, luma1, uv, outR, outG, outB, out0, out1, width);
  ConvertBlocks(luma0, luma1, uv, outR, outG, outB, out0, out1, done, width);
}
#elif defined(__aarch64__)
void ConvertRowPairWithNeon(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                            uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                            int64_t out1, int32_t width) {
  const int32_t done =
      ConvertRowPairNeon(luma0, luma1, uv, outR, outG, outB, out0, out1, width);
  ConvertBlocks(luma0, luma1, uv, outR, outG, outB, out0, out1, done, width);
}
#endif

}  // namespace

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
