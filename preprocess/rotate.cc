#include "preprocess/rotate.h"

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

// Rows are taken 16 at a time so that a quarter turn writes 16 neighbouring bytes of one
// destination row per source column; the rows left over go one by one.
constexpr int32_t kBandRows = 16;

// Bytes of a rectangle of a plane, one at a time: rows [i0, i1), columns [j0, j1). Where a
// destination byte lands is the kernel's own mapping, given as a functor.
template <typename Place>
inline void MoveRect(const uint8_t* src, int64_t sPitch, int32_t i0, int32_t i1, int32_t j0,
                     int32_t j1, Place place) {
  for (int32_t i = i0; i < i1; ++i) {
    const uint8_t* row = src + i * sPitch;
    for (int32_t j = j0; j < j1; ++j) *place(i, j) = row[j];
  }
}

#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
using Vec = __m128i;
inline Vec Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline Vec Lo8(Vec a, Vec b) { return _mm_unpacklo_epi8(a, b); }
inline Vec Hi8(Vec a, Vec b) { return _mm_unpackhi_epi8(a, b); }
inline Vec Lo16(Vec a, Vec b) { return _mm_unpacklo_epi16(a, b); }
inline Vec Hi16(Vec a, Vec b) { return _mm_unpackhi_epi16(a, b); }
inline Vec Lo32(Vec a, Vec b) { return _mm_unpacklo_epi32(a, b); }
inline Vec Hi32(Vec a, Vec b) { return _mm_unpackhi_epi32(a, b); }
inline Vec Lo64(Vec a, Vec b) { return _mm_unpacklo_epi64(a, b); }
inline Vec Hi64(Vec a, Vec b) { return _mm_unpackhi_epi64(a, b); }
inline Vec Reverse(Vec v) {
  v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}
#else
using Vec = uint8x16_t;
inline Vec Load(const uint8_t* p) { return vld1q_u8(p); }
inline void Store(uint8_t* p, Vec v) { vst1q_u8(p, v); }
inline Vec Lo8(Vec a, Vec b) { return vzip1q_u8(a, b); }
inline Vec Hi8(Vec a, Vec b) { return vzip2q_u8(a, b); }
inline Vec Lo16(Vec a, Vec b) {
  return vreinterpretq_u8_u16(vzip1q_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
}
inline Vec Hi16(Vec a, Vec b) {
  return vreinterpretq_u8_u16(vzip2q_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
}
inline Vec Lo32(Vec a, Vec b) {
  return vreinterpretq_u8_u32(vzip1q_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b)));
}
inline Vec Hi32(Vec a, Vec b) {
  return vreinterpretq_u8_u32(vzip2q_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b)));
}
inline Vec Lo64(Vec a, Vec b) {
  return vreinterpretq_u8_u64(vzip1q_u64(vreinterpretq_u64_u8(a), vreinterpretq_u64_u8(b)));
}
inline Vec Hi64(Vec a, Vec b) {
  return vreinterpretq_u8_u64(vzip2q_u64(vreinterpretq_u64_u8(a), vreinterpretq_u64_u8(b)));
}
inline Vec Reverse(Vec v) {
  const Vec halves = vrev64q_u8(v);
  return vextq_u8(halves, halves, 8);
}
#endif

// out[t] byte r = in[r] byte t.
inline void Transpose16(const Vec in[16], Vec out[16]) {
  Vec a[16], b[16], c[16];
  for (int k = 0; k < 8; ++k) {
    a[k] = Lo8(in[2 * k], in[2 * k + 1]);      // rows 2k, 2k+1; columns 0-7
    a[k + 8] = Hi8(in[2 * k], in[2 * k + 1]);  // columns 8-15
  }
  for (int h = 0; h < 2; ++h) {
    for (int k = 0; k < 4; ++k) {
      // Rows 4k..4k+3 in 4-byte groups, column blocks of four.
      b[8 * h + k] = Lo16(a[8 * h + 2 * k], a[8 * h + 2 * k + 1]);
      b[8 * h + 4 + k] = Hi16(a[8 * h + 2 * k], a[8 * h + 2 * k + 1]);
    }
  }
  for (int q = 0; q < 4; ++q) {
    for (int k = 0; k < 2; ++k) {
      // Rows 8k..8k+7 in 8-byte groups, column pairs.
      c[(2 * q) * 2 + k] = Lo32(b[4 * q + 2 * k], b[4 * q + 2 * k + 1]);
      c[(2 * q + 1) * 2 + k] = Hi32(b[4 * q + 2 * k], b[4 * q + 2 * k + 1]);
    }
  }
  for (int p = 0; p < 8; ++p) {
    out[2 * p] = Lo64(c[2 * p], c[2 * p + 1]);
    out[2 * p + 1] = Hi64(c[2 * p], c[2 * p + 1]);
  }
}

// Whole 16 x 16 blocks of the band starting at row i0; returns the first column not done.
int32_t Band90(uint8_t* dst, const uint8_t* src, int32_t dstWidth, int64_t dPitch, int32_t srcWidth,
               int64_t sPitch, int32_t i0) {
  int32_t j0 = 0;
  for (; j0 + 16 <= srcWidth; j0 += 16) {
    Vec in[16], out[16];
    // The bottom row of the band goes first, so that each transposed row reads right to left.
    for (int r = 0; r < 16; ++r) in[r] = Load(src + (i0 + 15 - r) * sPitch + j0);
    Transpose16(in, out);
    uint8_t* at = dst + (dstWidth - 16 - i0);
    for (int t = 0; t < 16; ++t) Store(at + (j0 + t) * dPitch, out[t]);
  }
  return j0;
}

int32_t Band270(uint8_t* dst, const uint8_t* src, int64_t dPitch, int32_t srcWidth, int64_t sPitch,
                int32_t i0) {
  int32_t j0 = 0;
  for (; j0 + 16 <= srcWidth; j0 += 16) {
    Vec in[16], out[16];
    for (int r = 0; r < 16; ++r) in[r] = Load(src + (i0 + r) * sPitch + j0);
    Transpose16(in, out);
    for (int t = 0; t < 16; ++t) Store(dst + (srcWidth - 1 - j0 - t) * dPitch + i0, out[t]);
  }
  return j0;
}

int32_t Row180(uint8_t* dstRowEnd, const uint8_t* row, int32_t srcWidth) {
  int32_t j0 = 0;
  for (; j0 + 16 <= srcWidth; j0 += 16) Store(dstRowEnd - j0 - 15, Reverse(Load(row + j0)));
  return j0;
}
#endif

}  // namespace

void RotatePlane90_C(uint8_t* dst, const uint8_t* src, int32_t dstWidth, int32_t dstStride,
                     int32_t srcWidth, int32_t srcHeight, int32_t srcStride) {
  if (srcWidth <= 0 || srcHeight <= 0) return;
  const int64_t sPitch = srcStride;
  const int64_t dPitch = dstStride;
  int32_t i = 0;
  for (; i + kBandRows <= srcHeight; i += kBandRows) {
    const uint8_t* band = src + i * sPitch;
    // Source row i + r lands in destination column dstWidth - 1 - i - r.
    uint8_t* dstRight = dst + (dstWidth - 1 - i);
    for (int32_t j = 0; j < srcWidth; ++j) {
      uint8_t* out = dstRight + j * dPitch;
      for (int32_t r = 0; r < kBandRows; ++r) out[-r] = band[r * sPitch + j];
    }
  }
  for (; i < srcHeight; ++i) {
    const uint8_t* row = src + i * sPitch;
    uint8_t* out = dst + (dstWidth - 1 - i);
    for (int32_t j = 0; j < srcWidth; ++j) out[j * dPitch] = row[j];
  }
}

void RotatePlane180_C(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcWidth,
                      int32_t srcHeight, int32_t srcStride) {
  if (srcWidth <= 0 || srcHeight <= 0) return;
  const int64_t sPitch = srcStride;
  const int64_t dPitch = dstStride;
  int32_t i = 0;
  for (; i + kBandRows <= srcHeight; i += kBandRows) {
    const uint8_t* band = src + i * sPitch;
    uint8_t* dstBottom = dst + (srcHeight - 1 - i) * dPitch + (srcWidth - 1);
    for (int32_t j = 0; j < srcWidth; ++j) {
      for (int32_t r = 0; r < kBandRows; ++r) dstBottom[-r * dPitch - j] = band[r * sPitch + j];
    }
  }
  for (; i < srcHeight; ++i) {
    const uint8_t* row = src + i * sPitch;
    uint8_t* out = dst + (srcHeight - 1 - i) * dPitch + (srcWidth - 1);
    for (int32_t j = 0; j < srcWidth; ++j) out[-j] = row[j];
  }
}

void RotatePlane270_C(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcWidth,
                      int32_t srcHeight, int32_t srcStride) {
  if (srcWidth <= 0 || srcHeight <= 0) return;
  const int64_t sPitch = srcStride;
  const int64_t dPitch = dstStride;
  int32_t i = 0;
  for (; i + kBandRows <= srcHeight; i += kBandRows) {
    const uint8_t* band = src + i * sPitch;
    for (int32_t j = 0; j < srcWidth; ++j) {
      uint8_t* out = dst + (srcWidth - 1 - j) * dPitch + i;
      for (int32_t r = 0; r < kBandRows; ++r) out[r] = band[r * sPitch + j];
    }
  }
  for (; i < srcHeight; ++i) {
    const uint8_t* row = src + i * sPitch;
    uint8_t* out = dst + i;
    for (int32_t j = 0; j < srcWidth; ++j) out[(srcWidth - 1 - j) * dPitch] = row[j];
  }
}

// The vector kernels move each band of 16 rows as 16 x 16 blocks transposed in registers; the
// columns and rows that do not fill a block go byte by byte.
void RotatePlane90(uint8_t* dst, const uint8_t* src, int32_t dstWidth, int32_t dstStride,
                   int32_t srcWidth, int32_t srcHeight, int32_t srcStride) {
#if defined(__x86_64__) || defined(__aarch64__)
  if (UseSimd() && srcWidth > 0 && srcHeight > 0) {
    const int64_t sPitch = srcStride;
    const int64_t dPitch = dstStride;
    auto place = [&](int32_t i, int32_t j) { return dst + j * dPitch + (dstWidth - 1 - i); };
    int32_t i = 0;
    for (; i + kBandRows <= srcHeight; i += kBandRows) {
      const int32_t done = Band90(dst, src, dstWidth, dPitch, srcWidth, sPitch, i);
      MoveRect(src, sPitch, i, i + kBandRows, done, srcWidth, place);
    }
    MoveRect(src, sPitch, i, srcHeight, 0, srcWidth, place);
    return;
  }
#endif
  RotatePlane90_C(dst, src, dstWidth, dstStride, srcWidth, srcHeight, srcStride);
}

void RotatePlane180(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcWidth,
                    int32_t srcHeight, int32_t srcStride) {
#if defined(__x86_64__) || defined(__aarch64__)
  if (UseSimd() && srcWidth > 0 && srcHeight > 0) {
    const int64_t sPitch = srcStride;
    const int64_t dPitch = dstStride;
    auto place = [&](int32_t i, int32_t j) {
      return dst + (srcHeight - 1 - i) * dPitch + (srcWidth - 1 - j);
    };
    for (int32_t i = 0; i < srcHeight; ++i) {
      const int32_t done =
          Row180(dst + (srcHeight - 1 - i) * dPitch + (srcWidth - 1), src + i * sPitch, srcWidth);
      MoveRect(src, sPitch, i, i + 1, done, srcWidth, place);
    }
    return;
  }
#endif
  RotatePlane180_C(dst, src, dstStride, srcWidth, srcHeight, srcStride);
}

void RotatePlane270(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcWidth,
                    int32_t srcHeight, int32_t srcStride) {
#if defined(__x86_64__) || defined(__aarch64__)
  if (UseSimd() && srcWidth > 0 && srcHeight > 0) {
    const int64_t sPitch = srcStride;
    const int64_t dPitch = dstStride;
    auto place = [&](int32_t i, int32_t j) { return dst + (srcWidth - 1 - j) * dPitch + i; };
    int32_t i = 0;
    for (; i + kBandRows <= srcHeight; i += kBandRows) {
      const int32_t done = Band270(dst, src, dPitch, srcWidth, sPitch, i);
      MoveRect(src, sPitch, i, i + kBandRows, done, srcWidth, place);
    }
    MoveRect(src, sPitch, i, srcHeight, 0, srcWidth, place);
    return;
  }
#endif
  RotatePlane270_C(dst, src, dstStride, srcWidth, srcHeight, srcStride);
}

void RotateRGB(int32_t angle, uint8_t* pDst, const uint8_t* pSrc, int32_t dstWidth,
               int32_t dstStride, int32_t srcWidth, int32_t srcHeight, int32_t srcStride) {
  if (pDst == nullptr || pSrc == nullptr) {
    VLOGE(kLogPDstOrPSrcIsNull, static_cast<void*>(pDst), static_cast<const void*>(pSrc));
    return;
  }
  if (angle != 90 && angle != 180 && angle != 270) {
    VLOGE(kLogTheAngleIsNotSupport, __func__);
    return;
  }
  const int64_t planeBytes = static_cast<int64_t>(srcStride) * srcHeight;
  for (int64_t k = 0; k < 3; ++k) {
    uint8_t* dst = pDst + k * planeBytes;
    const uint8_t* src = pSrc + k * planeBytes;
    if (angle == 90) {
      RotatePlane90(dst, src, dstWidth, dstStride, srcWidth, srcHeight, srcStride);
    } else if (angle == 180) {
      RotatePlane180(dst, src, dstStride, srcWidth, srcHeight, srcStride);
    } else {
      RotatePlane270(dst, src, dstStride, srcWidth, srcHeight, srcStride);
    }
  }
}

}  // namespace vmx
