// SSE2 kernels of the network input's layout and quantisation (the base set of x86-64).
#include <emmintrin.h>
#include <float.h>

#include "preprocess/net_input_row.h"

namespace vmx {

uint64_t ScanExtent_SSE2(const float* in, uint64_t count, float* minValue, float* maxValue) {
  uint64_t n = 0;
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
      if (mins[l] < *minValue) *minValue = mins[l];
      if (maxs[l] > *maxValue) *maxValue = maxs[l];
    }
  }
  return n;
}

uint64_t QuantiseBlocks_SSE2(uint8_t* out, const float* in, uint64_t count, const uint8_t* table,
                             bool identity, const QuantStretch* stretchBy) {
  const bool stretch = stretchBy != nullptr;
  const __m128 vScale = _mm_set1_ps(255.0f);
  const __m128 vHalf = _mm_set1_ps(stretch ? stretchBy->half : 0.0f);
  const __m128 vReciprocal = _mm_set1_ps(stretch ? stretchBy->reciprocal : 0.0f);
  const __m128 vBias = _mm_set1_ps(1.0f / 510.0f);
  auto stretch4 = [&](__m128 v) {
    return _mm_cvttps_epi32(
        _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(v, vScale), vHalf), vReciprocal), vBias));
  };
  uint64_t n = 0;
  for (; n + 16 <= count; n += 16) {
    const __m128 f0 = _mm_loadu_ps(in + n), f1 = _mm_loadu_ps(in + n + 4);
    const __m128 f2 = _mm_loadu_ps(in + n + 8), f3 = _mm_loadu_ps(in + n + 12);
    const __m128i a = _mm_cvttps_epi32(f0), b = _mm_cvttps_epi32(f1);
    const __m128i c = _mm_cvttps_epi32(f2), d = _mm_cvttps_epi32(f3);
    const __m128 whole = _mm_and_ps(
        _mm_and_ps(_mm_cmpeq_ps(_mm_cvtepi32_ps(a), f0), _mm_cmpeq_ps(_mm_cvtepi32_ps(b), f1)),
        _mm_and_ps(_mm_cmpeq_ps(_mm_cvtepi32_ps(c), f2), _mm_cmpeq_ps(_mm_cvtepi32_ps(d), f3)));
    if (_mm_movemask_ps(whole) != 0xF) {
      return n;  // not all whole bytes: the caller takes these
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
  return n;
}

uint64_t PlaneToFloat_SSE2(const uint8_t* src, float* dst, uint64_t count) {
  uint64_t k = 0;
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
  return k;
}

uint64_t InterleaveToFloat_SSE2(const uint8_t* planeB, const uint8_t* planeG, const uint8_t* planeR,
                                float* dst, uint64_t count) {
  uint64_t k = 0;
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
  return k;
}

}  // namespace vmx
