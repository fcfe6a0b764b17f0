// SSE2 kernels of the mask's way back: bytes to floats, and rows of the turn four pixels at
// a time with the same single-precision operations in the same order as the scalar loop.
#include <emmintrin.h>

#include "postprocess/derotate_row.h"

namespace vmx {
namespace {

constexpr int kSide = kNetOutputSide;
constexpr float kCentre = kDerotateCentre;

template <typename Source>
int DerotateRowOf(const Source* source, float* out, float saDi, float caDi, float ca, float sa) {
  const __m128 centre = _mm_set1_ps(kCentre);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 minusHalf = _mm_set1_ps(-0.5f);
  const __m128i side = _mm_set1_epi32(kSide);
  const __m128i minusOne = _mm_set1_epi32(-1);
  const __m128 vSaDi = _mm_set1_ps(saDi), vCaDi = _mm_set1_ps(caDi);
  const __m128 vCa = _mm_set1_ps(ca), vSa = _mm_set1_ps(sa);
  int j = 0;
  for (; j + 4 <= kSide; j += 4) {
    const __m128 dj = _mm_sub_ps(_mm_cvtepi32_ps(_mm_setr_epi32(j, j + 1, j + 2, j + 3)), centre);
    const __m128 x = _mm_add_ps(_mm_add_ps(vSaDi, _mm_mul_ps(vCa, dj)), centre);
    const __m128 y = _mm_add_ps(_mm_sub_ps(vCaDi, _mm_mul_ps(vSa, dj)), centre);
    __m128i sx = _mm_cvttps_epi32(x);
    __m128i sy = _mm_cvttps_epi32(y);
    const __m128 fx = _mm_sub_ps(x, _mm_cvtepi32_ps(sx));
    const __m128 fy = _mm_sub_ps(y, _mm_cvtepi32_ps(sy));
    // A compare's true lanes are -1: subtracting one rounds up, adding one rounds down.
    sx = _mm_add_epi32(_mm_sub_epi32(sx, _mm_castps_si128(_mm_cmpge_ps(fx, half))),
                       _mm_castps_si128(_mm_cmple_ps(fx, minusHalf)));
    sy = _mm_add_epi32(_mm_sub_epi32(sy, _mm_castps_si128(_mm_cmpge_ps(fy, half))),
                       _mm_castps_si128(_mm_cmple_ps(fy, minusHalf)));
    const __m128i inside =
        _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(sx, minusOne), _mm_cmplt_epi32(sx, side)),
                      _mm_and_si128(_mm_cmpgt_epi32(sy, minusOne), _mm_cmplt_epi32(sy, side)));
    // sy x 122 = sy x 128 - sy x 4 - sy x 2, without SSE4.1's 32-bit multiply.
    const __m128i rowStart = _mm_sub_epi32(
        _mm_sub_epi32(_mm_slli_epi32(sy, 7), _mm_slli_epi32(sy, 2)), _mm_slli_epi32(sy, 1));
    alignas(16) int32_t at[4];
    alignas(16) int32_t keep[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at),
                    _mm_and_si128(_mm_add_epi32(rowStart, sx), inside));
    _mm_store_si128(reinterpret_cast<__m128i*>(keep), inside);
    for (int k = 0; k < 4; ++k) {
      out[j + k] = keep[k] != 0 ? static_cast<float>(source[at[k]]) : 0.0f;
    }
  }
  return j;
}

}  // namespace

size_t BytesToFloats_SSE2(const uint8_t* bytes, float* floats, size_t count) {
  size_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i lo = _mm_unpacklo_epi8(b, zero);
    const __m128i hi = _mm_unpackhi_epi8(b, zero);
    const __m128i words[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                              _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
    for (int q = 0; q < 4; ++q) _mm_storeu_ps(floats + i + 4 * q, _mm_cvtepi32_ps(words[q]));
  }
  return i;
}

int DerotateRow_SSE2(const float* source, float* out, float saDi, float caDi, float ca, float sa) {
  return DerotateRowOf(source, out, saDi, caDi, ca, sa);
}

int DerotateRow_SSE2(const uint8_t* source, float* out, float saDi, float caDi, float ca,
                     float sa) {
  return DerotateRowOf(source, out, saDi, caDi, ca, sa);
}

}  // namespace vmx
