// AVX2 quantiser for values that are whole numbers from 0 to 255: 32 at a time converted to
// bytes and looked up in the 256-entry table with byte shuffles.
#include <immintrin.h>

#include "preprocess/net_input_row.h"

namespace vmx {

uint64_t QuantiseBytes_AVX2(uint8_t* out, const float* in, uint64_t count, const uint8_t* table) {
  // Sixteen 16-entry slices of the table, each in both lanes.
  __m256i slices[16];
  for (int h = 0; h < 16; ++h) {
    slices[h] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * h)));
  }
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i sixteen = _mm256_set1_epi8(16);
  const __m256i bias = _mm256_set1_epi8(0x70);
  uint64_t n = 0;
  for (; n + 32 <= count; n += 32) {
    const __m256 f0 = _mm256_loadu_ps(in + n), f1 = _mm256_loadu_ps(in + n + 8);
    const __m256 f2 = _mm256_loadu_ps(in + n + 16), f3 = _mm256_loadu_ps(in + n + 24);
    const __m256i a = _mm256_cvttps_epi32(f0), b = _mm256_cvttps_epi32(f1);
    const __m256i c = _mm256_cvttps_epi32(f2), d = _mm256_cvttps_epi32(f3);
    const __m256 whole =
        _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(_mm256_cvtepi32_ps(a), f0, _CMP_EQ_OQ),
                                    _mm256_cmp_ps(_mm256_cvtepi32_ps(b), f1, _CMP_EQ_OQ)),
                      _mm256_and_ps(_mm256_cmp_ps(_mm256_cvtepi32_ps(c), f2, _CMP_EQ_OQ),
                                    _mm256_cmp_ps(_mm256_cvtepi32_ps(d), f3, _CMP_EQ_OQ)));
    // A run with a fraction or a NaN goes back to the caller's exact formula.
    if (_mm256_movemask_ps(whole) != 0xFF) break;
    const __m256i index = _mm256_permutevar8x32_epi32(
        _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d)), order);
    // For slice h, index - 16h lies in 0..15 only for its own entries; the saturating add of
    // 0x70 keeps those below 0x80 and pushes every other to 0x80 or more, which shuffles to 0.
    __m256i value = _mm256_setzero_si256();
    __m256i shifted = index;
    for (int h = 0; h < 16; ++h) {
      value =
          _mm256_or_si256(value, _mm256_shuffle_epi8(slices[h], _mm256_adds_epu8(shifted, bias)));
      shifted = _mm256_sub_epi8(shifted, sixteen);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n), value);
  }
  return n;
}

uint64_t ScanExtent_AVX2(const float* in, uint64_t count, float* minValue, float* maxValue) {
  // vminps(x, m) keeps m when x is NaN or not smaller, like the scalar comparison.
  __m256 vmin0 = _mm256_set1_ps(*minValue), vmin1 = vmin0, vmin2 = vmin0, vmin3 = vmin0;
  __m256 vmax0 = _mm256_set1_ps(*maxValue), vmax1 = vmax0, vmax2 = vmax0, vmax3 = vmax0;
  for (uint64_t n = 0; n + 32 <= count; n += 32) {
    const __m256 v0 = _mm256_loadu_ps(in + n), v1 = _mm256_loadu_ps(in + n + 8);
    const __m256 v2 = _mm256_loadu_ps(in + n + 16), v3 = _mm256_loadu_ps(in + n + 24);
    vmin0 = _mm256_min_ps(v0, vmin0);
    vmin1 = _mm256_min_ps(v1, vmin1);
    vmin2 = _mm256_min_ps(v2, vmin2);
    vmin3 = _mm256_min_ps(v3, vmin3);
    vmax0 = _mm256_max_ps(v0, vmax0);
    vmax1 = _mm256_max_ps(v1, vmax1);
    vmax2 = _mm256_max_ps(v2, vmax2);
    vmax3 = _mm256_max_ps(v3, vmax3);
  }
  alignas(32) float mins[32], maxs[32];
  _mm256_store_ps(mins, vmin0);
  _mm256_store_ps(mins + 8, vmin1);
  _mm256_store_ps(mins + 16, vmin2);
  _mm256_store_ps(mins + 24, vmin3);
  _mm256_store_ps(maxs, vmax0);
  _mm256_store_ps(maxs + 8, vmax1);
  _mm256_store_ps(maxs + 16, vmax2);
  _mm256_store_ps(maxs + 24, vmax3);
  for (int k = 0; k < 32; ++k) {
    if (mins[k] < *minValue) *minValue = mins[k];
    if (maxs[k] > *maxValue) *maxValue = maxs[k];
  }
  return count - count % 32;
}

uint64_t QuantiseWhole_AVX2(uint8_t* out, const float* in, uint64_t count, bool identity,
                            float half, float reciprocal) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256 scale = _mm256_set1_ps(255.0f);
  const __m256 vHalf = _mm256_set1_ps(half);
  const __m256 vReciprocal = _mm256_set1_ps(reciprocal);
  const __m256 bias = _mm256_set1_ps(1.0f / 510.0f);
  uint64_t n = 0;
  for (; n + 32 <= count; n += 32) {
    const __m256 f0 = _mm256_loadu_ps(in + n), f1 = _mm256_loadu_ps(in + n + 8);
    const __m256 f2 = _mm256_loadu_ps(in + n + 16), f3 = _mm256_loadu_ps(in + n + 24);
    const __m256i a = _mm256_cvttps_epi32(f0), b = _mm256_cvttps_epi32(f1);
    const __m256i c = _mm256_cvttps_epi32(f2), d = _mm256_cvttps_epi32(f3);
    const __m256 whole =
        _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(_mm256_cvtepi32_ps(a), f0, _CMP_EQ_OQ),
                                    _mm256_cmp_ps(_mm256_cvtepi32_ps(b), f1, _CMP_EQ_OQ)),
                      _mm256_and_ps(_mm256_cmp_ps(_mm256_cvtepi32_ps(c), f2, _CMP_EQ_OQ),
                                    _mm256_cmp_ps(_mm256_cvtepi32_ps(d), f3, _CMP_EQ_OQ)));
    if (_mm256_movemask_ps(whole) != 0xFF) break;
    __m256i packed;
    if (identity) {
      packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    } else {
      auto stretch = [&](__m256 v) {
        return _mm256_cvttps_epi32(_mm256_add_ps(
            _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(v, scale), vHalf), vReciprocal), bias));
      };
      packed = _mm256_packus_epi16(_mm256_packs_epi32(stretch(f0), stretch(f1)),
                                   _mm256_packs_epi32(stretch(f2), stretch(f3)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n),
                        _mm256_permutevar8x32_epi32(packed, order));
  }
  return n;
}

uint64_t PlaneToFloat_AVX2(const uint8_t* src, float* dst, uint64_t count) {
  uint64_t k = 0;
  for (; k + 16 <= count; k += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    _mm256_storeu_ps(dst + k, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)));
    _mm256_storeu_ps(dst + k + 8,
                     _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8))));
  }
  return k;
}

uint64_t InterleaveToFloat_AVX2(const uint8_t* planeB, const uint8_t* planeG, const uint8_t* planeR,
                                float* dst, uint64_t count) {
  // Byte t of 48 interleaved bytes is channel t % 3 of pixel t / 3: one mask per plane and
  // 16-byte chunk picks its bytes, the others shuffle in zeros.
  alignas(16) uint8_t masks[3][3][16];
  for (int chunk = 0; chunk < 3; ++chunk) {
    for (int plane = 0; plane < 3; ++plane) {
      for (int t = 0; t < 16; ++t) {
        const int k = 16 * chunk + t;
        masks[chunk][plane][t] = k % 3 == plane ? static_cast<uint8_t>(k / 3) : 0x80;
      }
    }
  }
  __m128i m[3][3];
  for (int chunk = 0; chunk < 3; ++chunk) {
    for (int plane = 0; plane < 3; ++plane) {
      m[chunk][plane] = _mm_load_si128(reinterpret_cast<const __m128i*>(masks[chunk][plane]));
    }
  }
  uint64_t k = 0;
  for (; k + 16 <= count; k += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planeB + k));
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planeG + k));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planeR + k));
    float* out = dst + 3 * k;
    for (int chunk = 0; chunk < 3; ++chunk) {
      const __m128i bytes = _mm_or_si128(
          _mm_or_si128(_mm_shuffle_epi8(b, m[chunk][0]), _mm_shuffle_epi8(g, m[chunk][1])),
          _mm_shuffle_epi8(r, m[chunk][2]));
      _mm256_storeu_ps(out + 16 * chunk, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)));
      _mm256_storeu_ps(out + 16 * chunk + 8,
                       _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8))));
    }
  }
  return k;
}

}  // namespace vmx
