#include "preprocess/net_input.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "preprocess/net_input_rows.h"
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

bool ValidQuantArgs(uint8_t* out, const float* in, uint64_t count, int32_t bitWidth) {
  if ((count > 0 && (out == nullptr || in == nullptr)) || (bitWidth != 8 && bitWidth != 16)) {
    VLOGE_AS("FloatToTfN", kLogInvalidParamOutInBitWidth, static_cast<void*>(out),
             static_cast<const void*>(in), bitWidth);
    return false;
  }
  return true;
}

// The encoding range [lo, lo + span] for the data's minimum and maximum, widened so that 0.0
// falls on a step. False, after the error line, when it is narrower than 0.01.
bool EncodingRange(float minValue, float maxValue, double levels, double* lo, double* span) {
  double hi;
  if (minValue > 0.0f) {
    *lo = 0.0;
    hi = maxValue;
  } else {
    const double step = static_cast<double>(maxValue - minValue) / levels;
    const double zero = -static_cast<double>(minValue) / step;
    const double zeroStep = round(zero);
    if (zero == zeroStep) {
      *lo = minValue;
      hi = maxValue;
    } else {
      // Widen the range so that 0.0 is exactly representable.
      *lo = step * (0.0 - zeroStep);
      hi = step * (levels - zeroStep);
    }
  }
  *span = hi - *lo;
  if (*span < 0.01) {
    VLOGE_AS("FloatToTfN", kLogExpectTheEncodingRangeTo, 0.01, *span);
    return false;
  }
  return true;
}

inline double QuantiseValue(float value, double lo, double span, double levels) {
  double q = round((levels * (static_cast<double>(value) - lo)) / span);
  // NaN, which has no step, becomes 0 rather than an undefined conversion.
  if (!(q >= 0.0)) {
    q = 0.0;
  } else if (q > levels) {
    q = levels;
  }
  return q;
}

void QuantiseValues(uint8_t* out, const float* in, uint64_t count, int32_t bitWidth, double lo,
                    double span, double levels) {
  for (uint64_t n = 0; n < count; ++n) {
    const double q = QuantiseValue(in[n], lo, span, levels);
    if (bitWidth == 8) {
      out[n] = static_cast<uint8_t>(q);
    } else {
      const uint16_t value = static_cast<uint16_t>(q);
      memcpy(out + 2 * n, &value, sizeof(value));
    }
  }
}

// Minimum and maximum as the plain scan finds them: a NaN never replaces either.
struct Extent {
  float minValue;
  float maxValue;
};

Extent ScanExtent(const float* in, uint64_t count) {
  Extent e{FLT_MAX, FLT_MIN};
  uint64_t n = 0;
#if defined(__x86_64__)
  if (UseAvx2() && count >= 32) {
    ScanExtent_AVX2(in, count, &e.minValue, &e.maxValue);
    n = count - count % 32;
  } else if (UseSimd() && count >= 16) {
    // minps(x, m) keeps m when x is NaN or not smaller, exactly the scalar comparison; ties of
    // 0.0 and -0.0 may resolve differently, which no step of the range can tell apart. Four
    // accumulators each keep their own chain, so the scan is not bound by their latency.
    __m128 vmin[4], vmax[4];
    for (int k = 0; k < 4; ++k) {
      vmin[k] = _mm_set1_ps(FLT_MAX);
      vmax[k] = _mm_set1_ps(FLT_MIN);
    }
    for (; n + 16 <= count; n += 16) {
      const __m128 v0 = _mm_loadu_ps(in + n);
      const __m128 v1 = _mm_loadu_ps(in + n + 4);
      const __m128 v2 = _mm_loadu_ps(in + n + 8);
      const __m128 v3 = _mm_loadu_ps(in + n + 12);
      vmin[0] = _mm_min_ps(v0, vmin[0]);
      vmin[1] = _mm_min_ps(v1, vmin[1]);
      vmin[2] = _mm_min_ps(v2, vmin[2]);
      vmin[3] = _mm_min_ps(v3, vmin[3]);
      vmax[0] = _mm_max_ps(v0, vmax[0]);
      vmax[1] = _mm_max_ps(v1, vmax[1]);
      vmax[2] = _mm_max_ps(v2, vmax[2]);
      vmax[3] = _mm_max_ps(v3, vmax[3]);
    }
    for (int k = 0; k < 4; ++k) {
      float mins[4], maxs[4];
      _mm_storeu_ps(mins, vmin[k]);
      _mm_storeu_ps(maxs, vmax[k]);
      for (int l = 0; l < 4; ++l) {
        if (mins[l] < e.minValue) e.minValue = mins[l];
        if (maxs[l] > e.maxValue) e.maxValue = maxs[l];
      }
    }
  }
#elif defined(__aarch64__)
  if (UseSimd() && count >= 16) {
    // fmin and fmax would let a NaN through, so the comparisons pick the lanes themselves.
    float32x4_t vmin[4], vmax[4];
    for (int k = 0; k < 4; ++k) {
      vmin[k] = vdupq_n_f32(FLT_MAX);
      vmax[k] = vdupq_n_f32(FLT_MIN);
    }
    for (; n + 16 <= count; n += 16) {
      const float32x4_t v0 = vld1q_f32(in + n);
      const float32x4_t v1 = vld1q_f32(in + n + 4);
      const float32x4_t v2 = vld1q_f32(in + n + 8);
      const float32x4_t v3 = vld1q_f32(in + n + 12);
      vmin[0] = vbslq_f32(vcltq_f32(v0, vmin[0]), v0, vmin[0]);
      vmin[1] = vbslq_f32(vcltq_f32(v1, vmin[1]), v1, vmin[1]);
      vmin[2] = vbslq_f32(vcltq_f32(v2, vmin[2]), v2, vmin[2]);
      vmin[3] = vbslq_f32(vcltq_f32(v3, vmin[3]), v3, vmin[3]);
      vmax[0] = vbslq_f32(vcgtq_f32(v0, vmax[0]), v0, vmax[0]);
      vmax[1] = vbslq_f32(vcgtq_f32(v1, vmax[1]), v1, vmax[1]);
      vmax[2] = vbslq_f32(vcgtq_f32(v2, vmax[2]), v2, vmax[2]);
      vmax[3] = vbslq_f32(vcgtq_f32(v3, vmax[3]), v3, vmax[3]);
    }
    for (int k = 0; k < 4; ++k) {
      float mins[4], maxs[4];
      vst1q_f32(mins, vmin[k]);
      vst1q_f32(maxs, vmax[k]);
      for (int l = 0; l < 4; ++l) {
        if (mins[l] < e.minValue) e.minValue = mins[l];
        if (maxs[l] > e.maxValue) e.maxValue = maxs[l];
      }
    }
  }
#endif
  for (; n < count; ++n) {
    const float v = in[n];
    if (v < e.minValue) e.minValue = v;
    if (v > e.maxValue) e.maxValue = v;
  }
  return e;
}

#if defined(__x86_64__)
// Over a range [0, M] with M a whole number, the table is round(255 v / M), which is
// floor((255 v + floor(M / 2)) / M). In single precision that numerator is exact, and
// multiplying by 1/M with a bias of 1/510 lands on the right side of every integer (the nearest
// quotient below an integer is 1/M below it, the rounding errors are near 1e-5). The caller checks
// the result against every table entry before it relies on it, so a frame where this would not
// hold goes through the table instead.
struct Stretch {
  float half;
  float reciprocal;
};

inline float StretchValue(float v, const Stretch& s) {
  return ((v * 255.0f + s.half) * s.reciprocal) + (1.0f / 510.0f);
}

bool TableIsStretch(const uint8_t* table, double span, Stretch* s) {
  if (!(span >= 1.0 && span <= 255.0) || span != static_cast<double>(static_cast<uint32_t>(span))) {
    return false;
  }
  const uint32_t top = static_cast<uint32_t>(span);
  s->half = static_cast<float>(top / 2);
  s->reciprocal = 1.0f / static_cast<float>(top);
  // Above M the stretch passes 255, where the packs saturate as the quantiser limits.
  for (uint32_t v = 0; v < 256; ++v) {
    const int32_t q = static_cast<int32_t>(StretchValue(static_cast<float>(v), *s));
    if ((q > 255 ? 255 : q) != table[v]) return false;
  }
  return true;
}
#endif

// Values known to lie in [0, 255]: a run of 16 whole numbers is quantised by the table entries
// that the exact formula gives for them; any other run takes the formula itself.
void QuantiseBytes(uint8_t* out, const float* in, uint64_t count, const uint8_t* table,
                   bool identity, double lo, double span, double levels) {
  uint64_t n = 0;
#if defined(__x86_64__)
  Stretch stretchBy{0.0f, 0.0f};
  const bool stretch = !identity && TableIsStretch(table, span, &stretchBy);
  const __m128 vScale = _mm_set1_ps(255.0f);
  const __m128 vHalf = _mm_set1_ps(stretchBy.half);
  const __m128 vReciprocal = _mm_set1_ps(stretchBy.reciprocal);
  const __m128 vBias = _mm_set1_ps(1.0f / 510.0f);
  auto stretch4 = [&](__m128 v) {
    return _mm_cvttps_epi32(
        _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(v, vScale), vHalf), vReciprocal), vBias));
  };
  if ((identity || stretch) && UseAvx2()) {
    // Up to the first run with a fraction or a NaN; the loop below takes the rest.
    n = QuantiseWhole_AVX2(out, in, count, identity, stretchBy.half, stretchBy.reciprocal);
  }
  if (!identity && !stretch && UseAvx2()) {
    // Runs that stop the vector lookup (a fraction, a NaN) go through the loop below, 16 values
    // at a time, before the lookup takes over again.
    while (n < count) {
      n += QuantiseBytes_AVX2(out + n, in + n, count - n, table);
      if (n + 32 > count) break;
      const uint64_t stop = n + 32;
      for (; n < stop; ++n) {
        const float v = in[n];
        const int32_t whole = v >= 0.0f && v <= 255.0f ? static_cast<int32_t>(v) : -1;
        if (whole >= 0 && static_cast<float>(whole) == v) {
          out[n] = table[whole];
        } else {
          QuantiseValues(out + n, in + n, 1, 8, lo, span, levels);
        }
      }
    }
  }
  for (; n + 16 <= count; n += 16) {
    const __m128 f0 = _mm_loadu_ps(in + n), f1 = _mm_loadu_ps(in + n + 4);
    const __m128 f2 = _mm_loadu_ps(in + n + 8), f3 = _mm_loadu_ps(in + n + 12);
    const __m128i a = _mm_cvttps_epi32(f0), b = _mm_cvttps_epi32(f1);
    const __m128i c = _mm_cvttps_epi32(f2), d = _mm_cvttps_epi32(f3);
    const __m128 whole = _mm_and_ps(
        _mm_and_ps(_mm_cmpeq_ps(_mm_cvtepi32_ps(a), f0), _mm_cmpeq_ps(_mm_cvtepi32_ps(b), f1)),
        _mm_and_ps(_mm_cmpeq_ps(_mm_cvtepi32_ps(c), f2), _mm_cmpeq_ps(_mm_cvtepi32_ps(d), f3)));
    if (_mm_movemask_ps(whole) != 0xF) {
      QuantiseValues(out + n, in + n, 16, 8, lo, span, levels);
      continue;
    }
    if (stretch) {
      const __m128i ab = _mm_packs_epi32(stretch4(f0), stretch4(f1));
      const __m128i cd = _mm_packs_epi32(stretch4(f2), stretch4(f3));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_packus_epi16(ab, cd));
      continue;
    }
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    if (identity) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), bytes);
    } else {
      alignas(16) uint8_t index[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(index), bytes);
      for (int k = 0; k < 16; ++k) out[n + k] = table[index[k]];
    }
  }
#elif defined(__aarch64__)
  uint8x16x4_t quarters[4];
  for (int q = 0; q < 4; ++q) quarters[q] = vld1q_u8_x4(table + 64 * q);
  for (; n + 16 <= count; n += 16) {
    const float32x4_t f0 = vld1q_f32(in + n), f1 = vld1q_f32(in + n + 4);
    const float32x4_t f2 = vld1q_f32(in + n + 8), f3 = vld1q_f32(in + n + 12);
    const uint32x4_t a = vcvtq_u32_f32(f0), b = vcvtq_u32_f32(f1);
    const uint32x4_t c = vcvtq_u32_f32(f2), d = vcvtq_u32_f32(f3);
    const uint32x4_t whole =
        vandq_u32(vandq_u32(vceqq_f32(vcvtq_f32_u32(a), f0), vceqq_f32(vcvtq_f32_u32(b), f1)),
                  vandq_u32(vceqq_f32(vcvtq_f32_u32(c), f2), vceqq_f32(vcvtq_f32_u32(d), f3)));
    if (vminvq_u32(whole) != 0xFFFFFFFFu) {
      QuantiseValues(out + n, in + n, 16, 8, lo, span, levels);
      continue;
    }
    const uint16x8_t ab = vcombine_u16(vmovn_u32(a), vmovn_u32(b));
    const uint16x8_t cd = vcombine_u16(vmovn_u32(c), vmovn_u32(d));
    const uint8x16_t bytes = vcombine_u8(vmovn_u16(ab), vmovn_u16(cd));
    if (identity) {
      vst1q_u8(out + n, bytes);
    } else {
      // Four 64-byte quarters of the table: tbl gives 0 for an index past its quarter, tbx
      // keeps what is there.
      uint8x16_t value = vqtbl4q_u8(quarters[0], bytes);
      value = vqtbx4q_u8(value, quarters[1], vsubq_u8(bytes, vdupq_n_u8(64)));
      value = vqtbx4q_u8(value, quarters[2], vsubq_u8(bytes, vdupq_n_u8(128)));
      value = vqtbx4q_u8(value, quarters[3], vsubq_u8(bytes, vdupq_n_u8(192)));
      vst1q_u8(out + n, value);
    }
  }
#endif
  for (; n < count; ++n) {
    const float v = in[n];
    const int32_t whole = v >= 0.0f && v <= 255.0f ? static_cast<int32_t>(v) : -1;
    if (whole >= 0 && static_cast<float>(whole) == v) {
      out[n] = table[whole];
    } else {
      QuantiseValues(out + n, in + n, 1, 8, lo, span, levels);
    }
  }
}

}  // namespace

bool ArrangeNetInput_C(int32_t nnVersion, const uint8_t* rgbPlanes, float* netInput,
                       size_t planePixels) {
  if (nnVersion != 1 && nnVersion != 2) return false;
  const uint8_t* planeR = rgbPlanes;
  const uint8_t* planeG = rgbPlanes + planePixels;
  const uint8_t* planeB = rgbPlanes + 2 * planePixels;
  if (nnVersion == 1) {
    for (size_t k = 0; k < planePixels; ++k) netInput[3 * k] = planeB[k];
    for (size_t k = 0; k < planePixels; ++k) netInput[3 * k + 1] = planeG[k];
    for (size_t k = 0; k < planePixels; ++k) netInput[3 * k + 2] = planeR[k];
  } else {
    float* outB = netInput;
    float* outG = netInput + planePixels;
    float* outR = netInput + 2 * planePixels;
    for (size_t k = 0; k < planePixels; ++k) outB[k] = planeB[k];
    for (size_t k = 0; k < planePixels; ++k) outG[k] = planeG[k];
    for (size_t k = 0; k < planePixels; ++k) outR[k] = planeR[k];
  }
  return true;
}

namespace {

// Bytes to floats, one plane.
void PlaneToFloat(const uint8_t* src, float* dst, size_t count) {
  size_t k = 0;
#if defined(__x86_64__)
  if (UseAvx2()) k = PlaneToFloat_AVX2(src, dst, count);
  const __m128i zero = _mm_setzero_si128();
  for (; k + 16 <= count; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    const __m128i lo = _mm_unpacklo_epi8(v, zero);
    const __m128i hi = _mm_unpackhi_epi8(v, zero);
    _mm_storeu_ps(dst + k, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
    _mm_storeu_ps(dst + k + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
    _mm_storeu_ps(dst + k + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
    _mm_storeu_ps(dst + k + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
  }
#elif defined(__aarch64__)
  for (; k + 16 <= count; k += 16) {
    const uint8x16_t v = vld1q_u8(src + k);
    const uint16x8_t lo = vmovl_u8(vget_low_u8(v));
    const uint16x8_t hi = vmovl_u8(vget_high_u8(v));
    vst1q_f32(dst + k, vcvtq_f32_u32(vmovl_u16(vget_low_u16(lo))));
    vst1q_f32(dst + k + 4, vcvtq_f32_u32(vmovl_u16(vget_high_u16(lo))));
    vst1q_f32(dst + k + 8, vcvtq_f32_u32(vmovl_u16(vget_low_u16(hi))));
    vst1q_f32(dst + k + 12, vcvtq_f32_u32(vmovl_u16(vget_high_u16(hi))));
  }
#endif
  for (; k < count; ++k) dst[k] = src[k];
}

// B, G, R bytes of one pixel after another into interleaved floats, in one pass.
void InterleaveToFloat(const uint8_t* planeB, const uint8_t* planeG, const uint8_t* planeR,
                       float* dst, size_t count) {
  size_t k = 0;
#if defined(__x86_64__)
  if (UseAvx2()) k = InterleaveToFloat_AVX2(planeB, planeG, planeR, dst, count);
  const __m128i zero = _mm_setzero_si128();
  // Four pixels' B, G and R floats into twelve interleaved ones.
  auto store4 = [](float* out, __m128 b, __m128 g, __m128 r) {
    const __m128 bgLo = _mm_unpacklo_ps(b, g);                             // b0 g0 b1 g1
    const __m128 bgHi = _mm_unpackhi_ps(b, g);                             // b2 g2 b3 g3
    const __m128 r0b1 = _mm_shuffle_ps(r, b, _MM_SHUFFLE(1, 1, 0, 0));     // r0 r0 b1 b1
    const __m128 g1r1 = _mm_shuffle_ps(g, r, _MM_SHUFFLE(1, 1, 1, 1));     // g1 g1 r1 r1
    const __m128 r2b3 = _mm_shuffle_ps(r, bgHi, _MM_SHUFFLE(2, 2, 2, 2));  // r2 r2 b3 b3
    const __m128 g3r3 = _mm_shuffle_ps(bgHi, r, _MM_SHUFFLE(3, 3, 3, 3));  // g3 g3 r3 r3
    _mm_storeu_ps(out, _mm_shuffle_ps(bgLo, r0b1, _MM_SHUFFLE(2, 0, 1, 0)));
    _mm_storeu_ps(out + 4, _mm_shuffle_ps(g1r1, bgHi, _MM_SHUFFLE(1, 0, 2, 0)));
    _mm_storeu_ps(out + 8, _mm_shuffle_ps(r2b3, g3r3, _MM_SHUFFLE(2, 0, 2, 0)));
  };
  auto quarter = [&](__m128i bytes16, int q) {  // pixels 4q..4q+3 of sixteen, as floats
    const __m128i words =
        q < 2 ? _mm_unpacklo_epi8(bytes16, zero) : _mm_unpackhi_epi8(bytes16, zero);
    return _mm_cvtepi32_ps(q % 2 == 0 ? _mm_unpacklo_epi16(words, zero)
                                      : _mm_unpackhi_epi16(words, zero));
  };
  for (; k + 16 <= count; k += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planeB + k));
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planeG + k));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planeR + k));
    store4(dst + 3 * k, quarter(b, 0), quarter(g, 0), quarter(r, 0));
    store4(dst + 3 * k + 12, quarter(b, 1), quarter(g, 1), quarter(r, 1));
    store4(dst + 3 * k + 24, quarter(b, 2), quarter(g, 2), quarter(r, 2));
    store4(dst + 3 * k + 36, quarter(b, 3), quarter(g, 3), quarter(r, 3));
  }
#elif defined(__aarch64__)
  for (; k + 8 <= count; k += 8) {
    const uint16x8_t b = vmovl_u8(vld1_u8(planeB + k));
    const uint16x8_t g = vmovl_u8(vld1_u8(planeG + k));
    const uint16x8_t r = vmovl_u8(vld1_u8(planeR + k));
    float32x4x3_t lo, hi;
    lo.val[0] = vcvtq_f32_u32(vmovl_u16(vget_low_u16(b)));
    lo.val[1] = vcvtq_f32_u32(vmovl_u16(vget_low_u16(g)));
    lo.val[2] = vcvtq_f32_u32(vmovl_u16(vget_low_u16(r)));
    hi.val[0] = vcvtq_f32_u32(vmovl_u16(vget_high_u16(b)));
    hi.val[1] = vcvtq_f32_u32(vmovl_u16(vget_high_u16(g)));
    hi.val[2] = vcvtq_f32_u32(vmovl_u16(vget_high_u16(r)));
    vst3q_f32(dst + 3 * k, lo);
    vst3q_f32(dst + 3 * k + 12, hi);
  }
#endif
  for (; k < count; ++k) {
    dst[3 * k] = planeB[k];
    dst[3 * k + 1] = planeG[k];
    dst[3 * k + 2] = planeR[k];
  }
}

}  // namespace

bool ArrangeNetInput(int32_t nnVersion, const uint8_t* rgbPlanes, float* netInput,
                     size_t planePixels) {
  if (!UseSimd()) return ArrangeNetInput_C(nnVersion, rgbPlanes, netInput, planePixels);
  if (nnVersion != 1 && nnVersion != 2) return false;
  const uint8_t* planeR = rgbPlanes;
  const uint8_t* planeG = rgbPlanes + planePixels;
  const uint8_t* planeB = rgbPlanes + 2 * planePixels;
  if (nnVersion == 1) {
    InterleaveToFloat(planeB, planeG, planeR, netInput, planePixels);
  } else {
    PlaneToFloat(planeB, netInput, planePixels);
    PlaneToFloat(planeG, netInput + planePixels, planePixels);
    PlaneToFloat(planeR, netInput + 2 * planePixels, planePixels);
  }
  return true;
}

int32_t FloatToTfN_C(uint8_t* out, const float* in, uint64_t count, int32_t bitWidth) {
  if (!ValidQuantArgs(out, in, count, bitWidth)) return 1;
  const double levels = ldexp(1.0, bitWidth) - 1.0;

  // The maximum starts at the smallest positive normal float, not at the lowest float, so an
  // all-zero input has an empty range; NaN compares false and is skipped.
  float minValue = 0.0f;
  float maxValue = FLT_MIN;
  if (count > 0) {
    minValue = FLT_MAX;
    for (uint64_t n = 0; n < count; ++n) {
      if (in[n] < minValue) minValue = in[n];
      if (in[n] > maxValue) maxValue = in[n];
    }
  }
  double lo;
  double span;
  if (!EncodingRange(minValue, maxValue, levels, &lo, &span)) return 1;
  QuantiseValues(out, in, count, bitWidth, lo, span, levels);
  return 0;
}

int32_t FloatToTfN(uint8_t* out, const float* in, uint64_t count, int32_t bitWidth) {
  if (!UseSimd()) return FloatToTfN_C(out, in, count, bitWidth);
  if (!ValidQuantArgs(out, in, count, bitWidth)) return 1;
  const double levels = ldexp(1.0, bitWidth) - 1.0;
  Extent e{0.0f, FLT_MIN};
  if (count > 0) e = ScanExtent(in, count);
  double lo;
  double span;
  if (!EncodingRange(e.minValue, e.maxValue, levels, &lo, &span)) return 1;
  // Every value in [0, 255] (NaN fails both tests): whole values can go through a table.
  if (bitWidth != 8 || !(e.minValue >= 0.0f && e.maxValue <= 255.0f)) {
    QuantiseValues(out, in, count, bitWidth, lo, span, levels);
    return 0;
  }
  uint8_t table[256];
  bool identity = true;
  for (int v = 0; v < 256; ++v) {
    table[v] = static_cast<uint8_t>(QuantiseValue(static_cast<float>(v), lo, span, levels));
    identity = identity && table[v] == v;
  }
  QuantiseBytes(out, in, count, table, identity, lo, span, levels);
  return 0;
}

bool QuantTableForBytes(uint32_t maxByte, uint8_t table[256]) {
  const double levels = 255.0;
  // Over whole bytes the minimum is never negative, so the range is [0, maximum] whatever the
  // minimum; the maximum starts at the smallest normal float, so an all-zero frame has no range.
  const float maxValue = maxByte > 0 ? static_cast<float>(maxByte) : FLT_MIN;
  double lo;
  double span;
  if (!EncodingRange(0.0f, maxValue, levels, &lo, &span)) return false;
  for (int v = 0; v < 256; ++v) {
    table[v] = static_cast<uint8_t>(QuantiseValue(static_cast<float>(v), lo, span, levels));
  }
  return true;
}

}  // namespace vmx
