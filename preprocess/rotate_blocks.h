// The vector turns of 16 x 16 blocks, written once over the byte-vector operations of an
// instruction set (|Ops|: its Vec type, loads, stores, interleaves and a reversal), for
// rotate_sse2.cc and rotate_neon.cc.
#pragma once

#include <stdint.h>

namespace vmx {

// out[t] byte r = in[r] byte t.
template <typename Ops>
inline void Transpose16(const typename Ops::Vec in[16], typename Ops::Vec out[16]) {
  typename Ops::Vec a[16], b[16], c[16];
  for (int k = 0; k < 8; ++k) {
    a[k] = Ops::Lo8(in[2 * k], in[2 * k + 1]);      // rows 2k, 2k+1; columns 0-7
    a[k + 8] = Ops::Hi8(in[2 * k], in[2 * k + 1]);  // columns 8-15
  }
  for (int h = 0; h < 2; ++h) {
    for (int k = 0; k < 4; ++k) {
      // Rows 4k..4k+3 in 4-byte groups, column blocks of four.
      b[8 * h + k] = Ops::Lo16(a[8 * h + 2 * k], a[8 * h + 2 * k + 1]);
      b[8 * h + 4 + k] = Ops::Hi16(a[8 * h + 2 * k], a[8 * h + 2 * k + 1]);
    }
  }
  for (int q = 0; q < 4; ++q) {
    for (int k = 0; k < 2; ++k) {
      // Rows 8k..8k+7 in 8-byte groups, column pairs.
      c[(2 * q) * 2 + k] = Ops::Lo32(b[4 * q + 2 * k], b[4 * q + 2 * k + 1]);
      c[(2 * q + 1) * 2 + k] = Ops::Hi32(b[4 * q + 2 * k], b[4 * q + 2 * k + 1]);
    }
  }
  for (int p = 0; p < 8; ++p) {
    out[2 * p] = Ops::Lo64(c[2 * p], c[2 * p + 1]);
    out[2 * p + 1] = Ops::Hi64(c[2 * p], c[2 * p + 1]);
  }
}

// Whole 16 x 16 blocks of the band starting at row i0; returns the first column not done.
template <typename Ops>
inline int32_t Band90(uint8_t* dst, const uint8_t* src, int32_t dstWidth, int64_t dPitch,
                      int32_t srcWidth, int64_t sPitch, int32_t i0) {
  int32_t j0 = 0;
  for (; j0 + 16 <= srcWidth; j0 += 16) {
    typename Ops::Vec in[16], out[16];
    // The bottom row of the band goes first, so that each transposed row reads right to left.
    for (int r = 0; r < 16; ++r) in[r] = Ops::Load(src + (i0 + 15 - r) * sPitch + j0);
    Transpose16<Ops>(in, out);
    uint8_t* at = dst + (dstWidth - 16 - i0);
    for (int t = 0; t < 16; ++t) Ops::Store(at + (j0 + t) * dPitch, out[t]);
  }
  return j0;
}

template <typename Ops>
inline int32_t Band270(uint8_t* dst, const uint8_t* src, int64_t dPitch, int32_t srcWidth,
                       int64_t sPitch, int32_t i0) {
  int32_t j0 = 0;
  for (; j0 + 16 <= srcWidth; j0 += 16) {
    typename Ops::Vec in[16], out[16];
    for (int r = 0; r < 16; ++r) in[r] = Ops::Load(src + (i0 + r) * sPitch + j0);
    Transpose16<Ops>(in, out);
    for (int t = 0; t < 16; ++t) Ops::Store(dst + (srcWidth - 1 - j0 - t) * dPitch + i0, out[t]);
  }
  return j0;
}

template <typename Ops>
inline int32_t Row180(uint8_t* dstRowEnd, const uint8_t* row, int32_t srcWidth) {
  int32_t j0 = 0;
  for (; j0 + 16 <= srcWidth; j0 += 16)
    Ops::Store(dstRowEnd - j0 - 15, Ops::Reverse(Ops::Load(row + j0)));
  return j0;
}

}  // namespace vmx
