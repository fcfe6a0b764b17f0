#include "postprocess/derotate.h"

#include <math.h>

#include "preprocess/rotate.h"
#include "support/cpu_features.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace vmx {
namespace {

constexpr int kSide = kNetOutputSide;
constexpr float kCentre = 60.5f;

}  // namespace

namespace {

// Every byte as a float: exact, whichever way it is converted.
void BytesToFloats(const uint8_t* bytes, float* floats, size_t count) {
  size_t i = 0;
#if defined(__x86_64__)
  if (UseSimd()) {
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      const __m128i lo = _mm_unpacklo_epi8(b, zero);
      const __m128i hi = _mm_unpackhi_epi8(b, zero);
      const __m128i words[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                                _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
      for (int q = 0; q < 4; ++q) _mm_storeu_ps(floats + i + 4 * q, _mm_cvtepi32_ps(words[q]));
    }
  }
#elif defined(__aarch64__)
  if (UseSimd()) {
    for (; i + 16 <= count; i += 16) {
      const uint8x16_t b = vld1q_u8(bytes + i);
      const uint16x8_t lo = vmovl_u8(vget_low_u8(b));
      const uint16x8_t hi = vmovl_high_u8(b);
      float32x4x4_t f;
      f.val[0] = vcvtq_f32_u32(vmovl_u16(vget_low_u16(lo)));
      f.val[1] = vcvtq_f32_u32(vmovl_high_u16(lo));
      f.val[2] = vcvtq_f32_u32(vmovl_u16(vget_low_u16(hi)));
      f.val[3] = vcvtq_f32_u32(vmovl_high_u16(hi));
      vst1q_f32_x4(floats + i, f);
    }
  }
#endif
  for (; i < count; ++i) floats[i] = static_cast<float>(bytes[i]);
}

}  // namespace

void U8MaskToFloat(const uint8_t* connMask, float* netOutDirectFloat, size_t count) {
  BytesToFloats(connMask, netOutDirectFloat, count);
}

namespace {

// The geometry of DerotateMask_C for a source of floats or of mask bytes: a byte source gives the
// floats U8MaskToFloat would have made of it.
template <typename Source>
void DerotatePlain(const Source* source, float* destination, int32_t angle) {
  // 64-bit difference: any int32 angle is accepted, and 360 - angle may not fit 32 bits.
  const float degrees = static_cast<float>(360 - static_cast<int64_t>(angle));
  const float theta = static_cast<float>(static_cast<double>(degrees) * 3.141592653589793 / 180.0);
  const float ca = cosf(theta);
  const float sa = sinf(theta);
  for (int i = 0; i < kSide; ++i) {
    const float di = static_cast<float>(i) - kCentre;
    for (int j = 0; j < kSide; ++j) {
      const float dj = static_cast<float>(j) - kCentre;
      const int32_t sx = static_cast<int32_t>(roundf((sa * di + ca * dj) + kCentre));
      const int32_t sy = static_cast<int32_t>(roundf((ca * di - sa * dj) + kCentre));
      const bool inside = sx >= 0 && sx < kSide && sy >= 0 && sy < kSide;
      destination[i * kSide + j] = inside ? static_cast<float>(source[sy * kSide + sx]) : 0.0f;
    }
  }
}

}  // namespace

void DerotateMask_C(const float* source, float* destination, int32_t angle) {
  DerotatePlain(source, destination, angle);
}

void DerotateMaskBytes_C(const uint8_t* source, float* destination, int32_t angle) {
  DerotatePlain(source, destination, angle);
}

namespace {

// roundf for |x| < 2^23 without the library call: the fraction x - trunc(x) is exact, so halves
// are seen as halves and go away from zero.
inline int32_t RoundHalfAway(float x) {
  int32_t t = static_cast<int32_t>(x);
  const float fraction = x - static_cast<float>(t);
  if (fraction >= 0.5f) {
    ++t;
  } else if (fraction <= -0.5f) {
    --t;
  }
  return t;
}

// Four destination pixels of a row at a time, with the same single-precision operations in the
// same order as the scalar loop; returns the first column left to it.
#if defined(__x86_64__)
template <typename Source>
int DerotateRow(const Source* source, float* out, float saDi, float caDi, float ca, float sa) {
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
#elif defined(__aarch64__)
template <typename Source>
int DerotateRow(const Source* source, float* out, float saDi, float caDi, float ca, float sa) {
  const float32x4_t centre = vdupq_n_f32(kCentre);
  const float32x4_t half = vdupq_n_f32(0.5f);
  const float32x4_t minusHalf = vdupq_n_f32(-0.5f);
  const int32x4_t side = vdupq_n_s32(kSide);
  const int32x4_t zero = vdupq_n_s32(0);
  const int32_t lane[4] = {0, 1, 2, 3};
  const int32x4_t lanes = vld1q_s32(lane);
  int j = 0;
  for (; j + 4 <= kSide; j += 4) {
    const float32x4_t dj = vsubq_f32(vcvtq_f32_s32(vaddq_s32(vdupq_n_s32(j), lanes)), centre);
    const float32x4_t x = vaddq_f32(vaddq_f32(vdupq_n_f32(saDi), vmulq_n_f32(dj, ca)), centre);
    const float32x4_t y = vaddq_f32(vsubq_f32(vdupq_n_f32(caDi), vmulq_n_f32(dj, sa)), centre);
    int32x4_t sx = vcvtq_s32_f32(x);
    int32x4_t sy = vcvtq_s32_f32(y);
    const float32x4_t fx = vsubq_f32(x, vcvtq_f32_s32(sx));
    const float32x4_t fy = vsubq_f32(y, vcvtq_f32_s32(sy));
    sx = vaddq_s32(vsubq_s32(sx, vreinterpretq_s32_u32(vcgeq_f32(fx, half))),
                   vreinterpretq_s32_u32(vcleq_f32(fx, minusHalf)));
    sy = vaddq_s32(vsubq_s32(sy, vreinterpretq_s32_u32(vcgeq_f32(fy, half))),
                   vreinterpretq_s32_u32(vcleq_f32(fy, minusHalf)));
    const uint32x4_t inside = vandq_u32(vandq_u32(vcgeq_s32(sx, zero), vcltq_s32(sx, side)),
                                        vandq_u32(vcgeq_s32(sy, zero), vcltq_s32(sy, side)));
    int32_t at[4];
    uint32_t keep[4];
    vst1q_s32(at, vandq_s32(vmlaq_n_s32(sx, sy, kSide), vreinterpretq_s32_u32(inside)));
    vst1q_u32(keep, inside);
    for (int k = 0; k < 4; ++k) {
      out[j + k] = keep[k] != 0 ? static_cast<float>(source[at[k]]) : 0.0f;
    }
  }
  return j;
}
#else
template <typename Source>
int DerotateRow(const Source*, float*, float, float, float, float) {
  return 0;
}
#endif

template <typename Source>
void DerotateFast(const Source* source, float* destination, int32_t angle) {
  const float degrees = static_cast<float>(360 - static_cast<int64_t>(angle));
  const float theta = static_cast<float>(static_cast<double>(degrees) * 3.141592653589793 / 180.0);
  const float ca = cosf(theta);
  const float sa = sinf(theta);
  // |sa|, |ca| <= 1 and |di|, |dj| <= 60.5 keep every position far inside the exact range.
  for (int i = 0; i < kSide; ++i) {
    const float di = static_cast<float>(i) - kCentre;
    int j = DerotateRow(source, destination + i * kSide, sa * di, ca * di, ca, sa);
    for (; j < kSide; ++j) {
      const float dj = static_cast<float>(j) - kCentre;
      const int32_t sx = RoundHalfAway((sa * di + ca * dj) + kCentre);
      const int32_t sy = RoundHalfAway((ca * di - sa * dj) + kCentre);
      const bool inside = sx >= 0 && sx < kSide && sy >= 0 && sy < kSide;
      destination[i * kSide + j] = inside ? static_cast<float>(source[sy * kSide + sx]) : 0.0f;
    }
  }
}

}  // namespace

void DerotateMask(const float* source, float* destination, int32_t angle) {
  if (!UseSimd()) {
    DerotateMask_C(source, destination, angle);
    return;
  }
  DerotateFast(source, destination, angle);
}

namespace {

// The quarter and half turns sample whole source pixels: with one of sa, ca within 1e-4 of 0 and
// the other of +-1, every position lies within 0.01 of the integer the exact turn gives (|di|,
// |dj| <= 60.5), far from a rounding boundary. Returns false, writing nothing, for any other
// turn.
bool DerotateWhole(const uint8_t* source, float* destination, int32_t angle) {
  const int64_t turn = ((static_cast<int64_t>(angle) % 360) + 360) % 360;
  if (turn != 90 && turn != 180 && turn != 270) return false;
  const float degrees = static_cast<float>(360 - static_cast<int64_t>(angle));
  const float theta = static_cast<float>(static_cast<double>(degrees) * 3.141592653589793 / 180.0);
  const float ca = cosf(theta);
  const float sa = sinf(theta);
  // The turn back by 360 - angle: 90 has sa = -1, 270 sa = 1, 180 ca = -1.
  const float wantCa = turn == 180 ? -1.0f : 0.0f;
  const float wantSa = turn == 90 ? -1.0f : turn == 270 ? 1.0f : 0.0f;
  if (fabsf(ca - wantCa) > 1e-4f || fabsf(sa - wantSa) > 1e-4f) return false;
  // Destination (i, j) is source (j, 121 - i) for 90, (121 - i, 121 - j) for 180 and
  // (121 - j, i) for 270: the plane turned back by 270, 180 or 90 degrees clockwise, whose bytes
  // then become floats.
  uint8_t turned[kSide * kSide];
  if (turn == 90) {
    RotatePlane270(turned, source, kSide, kSide, kSide, kSide);
  } else if (turn == 180) {
    RotatePlane180(turned, source, kSide, kSide, kSide, kSide);
  } else {
    RotatePlane90(turned, source, kSide, kSide, kSide, kSide, kSide);
  }
  BytesToFloats(turned, destination, kSide * kSide);
  return true;
}

}  // namespace

void DerotateMaskBytes(const uint8_t* source, float* destination, int32_t angle) {
  if (UseShortcuts() && DerotateWhole(source, destination, angle)) return;
  if (!UseSimd()) {
    DerotateMaskBytes_C(source, destination, angle);
    return;
  }
  DerotateFast(source, destination, angle);
}

}  // namespace vmx
