// AVX2 turn, layout and quantisation of the second pass, straight from the planes into the
// network input: 16 x 16 byte blocks transposed in registers with unpacks, B, G, R triples made
// with byte shuffles (or, turned, by the transposes themselves), the quantisation table as a
// stretch computed in registers or as sixteen 16-entry byte shuffles.
#include <immintrin.h>

#include <algorithm>

#include "preprocess/arrange_quantise_row.h"
#include "support/geometry.h"

namespace vmx {
namespace {

struct Slices {
  __m256i slice[16];  // entries 16h .. 16h + 15, in both lanes
};

inline void LoadSlices(const uint8_t* table, Slices* s) {
  for (int h = 0; h < 16; ++h) {
    s->slice[h] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * h)));
  }
}

// For slice h, index - 16h lies in 0..15 only for its own entries; the saturating add of 0x70
// keeps those below 0x80 and pushes every other to 0x80 or more, which shuffles to 0.
inline __m256i Lookup32(const Slices& s, __m256i index) {
  const __m256i sixteen = _mm256_set1_epi8(16);
  const __m256i bias = _mm256_set1_epi8(0x70);
  __m256i value = _mm256_setzero_si256();
  for (int h = 0; h < 16; ++h) {
    value = _mm256_or_si256(value, _mm256_shuffle_epi8(s.slice[h], _mm256_adds_epu8(index, bias)));
    index = _mm256_sub_epi8(index, sixteen);
  }
  return value;
}

// The stretch's constants in registers.
struct StretchRegs {
  __m256i mul, add, top;
  __m128i shift;
  __m256i order;
  explicit StretchRegs(const ByteStretch& s)
      : mul(_mm256_set1_epi32(static_cast<int32_t>(s.mul))),
        add(_mm256_set1_epi32(static_cast<int32_t>(s.add))),
        top(_mm256_set1_epi32(255)),
        shift(_mm_cvtsi32_si128(s.shift)),
        order(_mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)) {}
};

inline __m256i StretchWords(const StretchRegs& r, __m128i eightBytes) {
  const __m256i v = _mm256_cvtepu8_epi32(eightBytes);
  const __m256i scaled =
      _mm256_srl_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v, r.mul), r.add), r.shift);
  return _mm256_min_epu32(scaled, r.top);
}

// The 32 bytes through the stretch, in their order: the two packs interleave the four groups of
// eight by dwords, which the permutation undoes.
inline __m256i Stretch32(const StretchRegs& r, __m256i bytes) {
  const __m128i lo = _mm256_castsi256_si128(bytes);
  const __m128i hi = _mm256_extracti128_si256(bytes, 1);
  const __m256i w01 =
      _mm256_packus_epi32(StretchWords(r, lo), StretchWords(r, _mm_srli_si128(lo, 8)));
  const __m256i w23 =
      _mm256_packus_epi32(StretchWords(r, hi), StretchWords(r, _mm_srli_si128(hi, 8)));
  return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w01, w23), r.order);
}

// Shuffle masks that put pixel m / 3 of channel m % 3 at byte m of three 16-byte blocks.
struct InterleaveMasks {
  __m128i pick[3][3];  // [block][channel]
  InterleaveMasks() {
    for (int q = 0; q < 3; ++q) {
      for (int c = 0; c < 3; ++c) {
        alignas(16) uint8_t mask[16];
        for (int b = 0; b < 16; ++b) {
          const int m = 16 * q + b;
          mask[b] = m % 3 == c ? static_cast<uint8_t>(m / 3) : 0x80;
        }
        pick[q][c] = _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
      }
    }
  }
};

// Two 16 x 16 blocks side by side, one per 128-bit lane: out[t] lane k = in[] byte t of lane k.
__attribute__((always_inline)) inline void Transpose16x2(const __m256i in[16], __m256i out[16]) {
  __m256i a[16], b[16], c[16];
#pragma GCC unroll 16
  for (int k = 0; k < 8; ++k) {
    a[k] = _mm256_unpacklo_epi8(in[2 * k], in[2 * k + 1]);
    a[k + 8] = _mm256_unpackhi_epi8(in[2 * k], in[2 * k + 1]);
  }
#pragma GCC unroll 16
  for (int h = 0; h < 2; ++h) {
#pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
      b[8 * h + k] = _mm256_unpacklo_epi16(a[8 * h + 2 * k], a[8 * h + 2 * k + 1]);
      b[8 * h + 4 + k] = _mm256_unpackhi_epi16(a[8 * h + 2 * k], a[8 * h + 2 * k + 1]);
    }
  }
#pragma GCC unroll 16
  for (int q = 0; q < 4; ++q) {
#pragma GCC unroll 16
    for (int k = 0; k < 2; ++k) {
      c[(2 * q) * 2 + k] = _mm256_unpacklo_epi32(b[4 * q + 2 * k], b[4 * q + 2 * k + 1]);
      c[(2 * q + 1) * 2 + k] = _mm256_unpackhi_epi32(b[4 * q + 2 * k], b[4 * q + 2 * k + 1]);
    }
  }
#pragma GCC unroll 16
  for (int p = 0; p < 8; ++p) {
    out[2 * p] = _mm256_unpacklo_epi64(c[2 * p], c[2 * p + 1]);
    out[2 * p + 1] = _mm256_unpackhi_epi64(c[2 * p], c[2 * p + 1]);
  }
}

// The quantisations a block's bytes go through, in registers.
struct Straight {
  __m256i operator()(__m256i v) const { return v; }
};

struct Stretched {
  explicit Stretched(const ByteStretch& s) : r(s) {}
  __m256i operator()(__m256i v) const { return Stretch32(r, v); }
  StretchRegs r;
};

struct Narrowed {
  explicit Narrowed(const NarrowStretch& s)
      : top(_mm256_set1_epi8(static_cast<char>(s.top))),
        mul(_mm256_set1_epi16(static_cast<int16_t>(s.mul))),
        add(_mm256_set1_epi16(static_cast<int16_t>(s.add))),
        shift(_mm_cvtsi32_si128(s.shift)) {}
  // The clamped bytes as v x 256 in 16-bit lanes, each lane's halves unpacked and packed back
  // in place.
  __m256i operator()(__m256i v) const {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i clamped = _mm256_min_epu8(v, top);
    const __m256i low = _mm256_unpacklo_epi8(zero, clamped);
    const __m256i high = _mm256_unpackhi_epi8(zero, clamped);
    return _mm256_packus_epi16(Words(low), Words(high));
  }
  __m256i Words(__m256i scaled) const {
    return _mm256_srl_epi16(_mm256_add_epi16(_mm256_mulhi_epu16(scaled, mul), add), shift);
  }
  __m256i top, mul, add;
  __m128i shift;
};

struct LookedUp {
  explicit LookedUp(const uint8_t* table) { LoadSlices(table, &s); }
  __m256i operator()(__m256i v) const { return Lookup32(s, v); }
  Slices s;
};

// The nine interleave masks in both lanes of a register each.
struct WideMasks {
  __m256i pick[3][3];
  WideMasks() {
    static const InterleaveMasks narrow;
#pragma GCC unroll 16
    for (int q = 0; q < 3; ++q) {
#pragma GCC unroll 16
      for (int c = 0; c < 3; ++c) pick[q][c] = _mm256_broadcastsi128_si256(narrow.pick[q][c]);
    }
  }
};

// Sixteen B, G, R pixels in each lane as 48 bytes of triples: the low lane's at |low|, the high
// lane's at |high|.
inline void StoreTriples(const WideMasks& m, __m256i b, __m256i g, __m256i r, uint8_t* low,
                         uint8_t* high) {
#pragma GCC unroll 16
  for (int q = 0; q < 3; ++q) {
    const __m256i block = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(b, m.pick[q][0]), _mm256_shuffle_epi8(g, m.pick[q][1])),
        _mm256_shuffle_epi8(r, m.pick[q][2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low + 16 * q), _mm256_castsi256_si128(block));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high + 16 * q), _mm256_extracti128_si256(block, 1));
  }
}

// Where the arrangement reads and writes.
struct ArrangeFrame {
  const uint8_t* planes[3];  // B, G, R
  int64_t pitch;
  int32_t srcWidth, srcHeight, dstWidth;
  int64_t pixels;
  uint8_t* out;
};

// The block starts of a side |size| (at least |block|) in steps of |block|; the last block ends
// with the side and overlaps the one before it when the side is no multiple of the block.
template <typename Body>
inline void ForBlocks(int32_t size, int32_t block, Body body) {
  for (int32_t at = 0;; at += block) {
    if (at + block > size) at = size - block;
    body(at);
    if (at + block >= size) break;
  }
}

// Angle 0 or 180: destination row by destination row, 32 pixels of each plane at a time.
template <int32_t kAngle, int32_t kVersion, typename Quant>
void ArrangeRows(const ArrangeFrame& frame, const Quant& quant) {
  // A copy of its own, which no store to the output can alias.
  const ArrangeFrame f = frame;
  const WideMasks masks;
  const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15,
                                           14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  for (int32_t r = 0; r < f.srcHeight; ++r) {
    const int64_t from = (kAngle == 0 ? r : f.srcHeight - 1 - r) * f.pitch;
    const int64_t k = static_cast<int64_t>(r) * f.dstWidth;
    ForBlocks(f.dstWidth, 32, [&](int32_t c) {
      __m256i v[3];
#pragma GCC unroll 16
      for (int n = 0; n < 3; ++n) {
        const uint8_t* at = f.planes[n] + from + (kAngle == 0 ? c : f.srcWidth - 32 - c);
        v[n] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        if (kAngle == 180) {
          v[n] = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v[n], reverse), 0x4E);
        }
        v[n] = quant(v[n]);
      }
      if (kVersion == 1) {
        uint8_t* to = f.out + 3 * (k + c);
        StoreTriples(masks, v[0], v[1], v[2], to, to + 48);
      } else {
#pragma GCC unroll 16
        for (int n = 0; n < 3; ++n) {
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(f.out + n * f.pixels + k + c), v[n]);
        }
      }
    });
  }
}

// The block starts of ForBlocks, last first.
template <typename Body>
inline void ForBlocksDown(int32_t size, int32_t block, Body body) {
  for (int32_t at = size - block;; at -= block) {
    if (at < 0) at = 0;
    body(at);
    if (at == 0) break;
  }
}

// Angle 90 or 270: blocks of 16 source rows and 32 source columns turned in registers, source
// column j becoming 16 neighbouring pixels of destination row j (90) or srcWidth - 1 - j (270).
// Each transpose takes 16 source rows and gives 16 bytes of 32 destination rows ready to store: a
// plane's rows for planes, or for triples the rows in the order of the output's bytes (pixel
// e / 3, channel e % 3 for byte e), so no register outlives its transpose and no byte is shuffled
// into place afterwards.
// The blocks go band by band of 32 destination rows (planes two bands at a time), each band along
// its rows in rising addresses, and ask for the lines a later block of the band writes: a camera's
// tensor is in no cache, and written down its columns its lines would each wait for memory in turn.
// A |kSide| other than 0 is the planes' side and pitch, known when compiling: the network's input,
// whose rows and stores are then constant offsets instead of address arithmetic on each of them.
template <int32_t kAngle, int32_t kVersion, int32_t kSide, typename Quant>
void TurnBlocks(const ArrangeFrame& frame, const Quant& quant) {
  // A copy of its own, which no store to the output can alias.
  ArrangeFrame f = frame;
  if (kSide != 0) {
    f.pitch = kSide;
    f.srcWidth = f.srcHeight = f.dstWidth = kSide;
    f.pixels = int64_t{kSide} * kSide;
  }
  const int64_t pixelBytes = kVersion == 1 ? 3 : 1;
  // Between two asks for a row its next ones move one block's bytes (48 for triples, 16 for a
  // plane), less than a line, so no line of the band is skipped. On a cold tensor four blocks ahead
  // measured best for triples, six for planes, whose rows get a block every other one (below).
  const int64_t ahead = kVersion == 1 ? 4 * 16 * pixelBytes : 6 * 16;
  // For planes only |plane| of the block is turned. A function of its own: inlined into the loops,
  // the triples' turn took 2 % more instructions.
  auto block = [&](int32_t i0, int32_t j0, int32_t plane) __attribute__((noinline)) {
    // Copies of their own, which no store to the output can alias, constants for |kSide|.
    const int64_t pitch = kSide != 0 ? kSide : f.pitch;
    const int64_t pixels = kSide != 0 ? int64_t{kSide} * kSide : f.pixels;
    const int64_t dstWidth = kSide != 0 ? kSide : f.dstWidth;
    const int64_t srcWidth = kSide != 0 ? kSide : f.srcWidth;
    const int64_t step = (kAngle == 90 ? 1 : -1) * pixelBytes * dstWidth;
    // The destination column of the block's first pixel and the destination row of its source
    // column j0 (low lane) and j0 + 16 (high lane, 16 rows |step| bytes away).
    const int64_t col = kAngle == 90 ? dstWidth - 16 - i0 : i0;
    const int64_t rowLow = kAngle == 90 ? j0 : srcWidth - 1 - j0;
    uint8_t* const low = f.out + pixelBytes * (rowLow * dstWidth + col);
    // As an address, not a pointer: near the end of a band it lies past the output.
    uintptr_t ask = reinterpret_cast<uintptr_t>(low) + ahead + (kVersion == 1 ? 0 : plane * pixels);
#pragma GCC unroll 16
    for (int t = 0; t < 16; ++t) {
      __builtin_prefetch(reinterpret_cast<const void*>(ask), 1);
      __builtin_prefetch(reinterpret_cast<const void*>(ask + 16 * step), 1);
      ask += step;
    }
    // Pixel p of a destination row comes from source row i0 + 15 - p for the quarter turn
    // clockwise, i0 + p for the other.
    const int64_t rowStep = kAngle == 90 ? -pitch : pitch;
    const int64_t first = (i0 + (kAngle == 90 ? 15 : 0)) * pitch + j0;
    const uint8_t* const base[3] = {f.planes[0] + first, f.planes[1] + first, f.planes[2] + first};
#pragma GCC unroll 3
    for (int q = 0; q < 3; ++q) {
      if (kVersion == 2 && q != plane) continue;
      __m256i in[16], turned[16];
#pragma GCC unroll 16
      for (int k = 0; k < 16; ++k) {
        const int e = kVersion == 1 ? 16 * q + k : k;
        const uint8_t* at = base[kVersion == 1 ? e % 3 : q] + (kVersion == 1 ? e / 3 : k) * rowStep;
        in[k] = quant(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
      }
      Transpose16x2(in, turned);
      uint8_t* to = low + (kVersion == 1 ? 16 * q : q * pixels);
#pragma GCC unroll 16
      for (int t = 0; t < 16; ++t) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(turned[t]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * step),
                         _mm256_extracti128_si256(turned[t], 1));
        to += step;
      }
    }
  };
  // Rising addresses along a row: source rows from the bottom for 90, from the top for 270.
  auto alongBand = [&](auto body) {
    if (kAngle == 90) {
      ForBlocksDown(f.srcHeight, 16, body);
    } else {
      ForBlocks(f.srcHeight, 16, body);
    }
  };
  if constexpr (kVersion == 2) {
    // Planes go by two bands side by side, a block of one and then of the other, so that the 64
    // bytes of a source line are turned while the line is near, and plane by plane, so that fewer
    // of the tensor's rows are written at once.
    ForBlocks(f.srcWidth, std::min(f.srcWidth, 64), [&](int32_t a) {
      const int32_t b = std::min(a + 32, f.srcWidth - 32);
      for (int32_t plane = 0; plane < 3; ++plane) {
        alongBand([&](int32_t i0) {
          block(i0, a, plane);
          if (b != a) block(i0, b, plane);
        });
      }
    });
  } else if (kAngle == 90) {
    ForBlocks(f.srcWidth, 32, [&](int32_t j0) {
      ForBlocksDown(f.srcHeight, 16, [&](int32_t i0) { block(i0, j0, 0); });
    });
  } else {
    ForBlocksDown(f.srcWidth, 32, [&](int32_t j0) {
      ForBlocks(f.srcHeight, 16, [&](int32_t i0) { block(i0, j0, 0); });
    });
  }
}

// Tight planes of the network's input side, the pipeline's own.
inline bool NetworkSide(const ArrangeFrame& f) {
  return f.pitch == kNetInputSide && f.srcWidth == kNetInputSide && f.srcHeight == kNetInputSide;
}

template <int32_t kVersion, typename Quant>
void ArrangeAt(int32_t angle, const ArrangeFrame& f, const Quant& quant) {
  switch (angle) {
    case 0:
      ArrangeRows<0, kVersion>(f, quant);
      break;
    case 180:
      ArrangeRows<180, kVersion>(f, quant);
      break;
    case 90:
      if (NetworkSide(f)) {
        TurnBlocks<90, kVersion, kNetInputSide>(f, quant);
      } else {
        TurnBlocks<90, kVersion, 0>(f, quant);
      }
      break;
    default:
      if (NetworkSide(f)) {
        TurnBlocks<270, kVersion, kNetInputSide>(f, quant);
      } else {
        TurnBlocks<270, kVersion, 0>(f, quant);
      }
      break;
  }
}

template <typename Quant>
void ArrangeWith(int32_t angle, int32_t nnVersion, const ArrangeFrame& f, const Quant& quant) {
  if (nnVersion == 1) {
    ArrangeAt<1>(angle, f, quant);
  } else {
    ArrangeAt<2>(angle, f, quant);
  }
}

}  // namespace

bool TurnArrangeQuantise_AVX2(int32_t angle, int32_t nnVersion, const uint8_t* const planes[3],
                              int64_t pitch, int32_t srcWidth, int32_t srcHeight,
                              const uint8_t* table, bool identity, const NarrowStretch* narrow,
                              const ByteStretch* stretch, uint8_t* out) {
  const bool turned = angle == 90 || angle == 270;
  if (srcWidth < 32 || (turned && srcHeight < 16)) return false;
  const int32_t dstWidth = turned ? srcHeight : srcWidth;
  const ArrangeFrame f{
      {planes[0], planes[1], planes[2]},          pitch, srcWidth, srcHeight, dstWidth,
      static_cast<int64_t>(srcWidth) * srcHeight, out};
  if (identity) {
    ArrangeWith(angle, nnVersion, f, Straight{});
  } else if (narrow != nullptr) {
    ArrangeWith(angle, nnVersion, f, Narrowed(*narrow));
  } else if (stretch != nullptr) {
    ArrangeWith(angle, nnVersion, f, Stretched(*stretch));
  } else {
    ArrangeWith(angle, nnVersion, f, LookedUp(table));
  }
  return true;
}

}  // namespace vmx
