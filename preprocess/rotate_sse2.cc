// SSE2 kernels of the plane turns: 16 x 16 blocks transposed in registers.
#include <emmintrin.h>

#include "preprocess/rotate_blocks.h"
#include "preprocess/rotate_row.h"

namespace vmx {
namespace {

struct Ops {
  using Vec = __m128i;
  static Vec Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store(uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static Vec Lo8(Vec a, Vec b) { return _mm_unpacklo_epi8(a, b); }
  static Vec Hi8(Vec a, Vec b) { return _mm_unpackhi_epi8(a, b); }
  static Vec Lo16(Vec a, Vec b) { return _mm_unpacklo_epi16(a, b); }
  static Vec Hi16(Vec a, Vec b) { return _mm_unpackhi_epi16(a, b); }
  static Vec Lo32(Vec a, Vec b) { return _mm_unpacklo_epi32(a, b); }
  static Vec Hi32(Vec a, Vec b) { return _mm_unpackhi_epi32(a, b); }
  static Vec Lo64(Vec a, Vec b) { return _mm_unpacklo_epi64(a, b); }
  static Vec Hi64(Vec a, Vec b) { return _mm_unpackhi_epi64(a, b); }
  static Vec Reverse(Vec v) {
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)),
                            _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  }
};

}  // namespace

int32_t RotateBand90_SSE2(uint8_t* dst, const uint8_t* src, int32_t dstWidth, int64_t dPitch,
                          int32_t srcWidth, int64_t sPitch, int32_t i0) {
  return Band90<Ops>(dst, src, dstWidth, dPitch, srcWidth, sPitch, i0);
}

int32_t RotateBand270_SSE2(uint8_t* dst, const uint8_t* src, int64_t dPitch, int32_t srcWidth,
                           int64_t sPitch, int32_t i0) {
  return Band270<Ops>(dst, src, dPitch, srcWidth, sPitch, i0);
}

int32_t RotateRow180_SSE2(uint8_t* dstRowEnd, const uint8_t* row, int32_t srcWidth) {
  return Row180<Ops>(dstRowEnd, row, srcWidth);
}

}  // namespace vmx
