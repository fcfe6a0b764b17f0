// NEON kernels of the turn, layout and quantisation pass: 256-entry table lookups with TBL, and
// the quarter turn straight from the planes into the network's layout, 8 x 8 byte blocks
// transposed in registers with TRN.
#include <arm_neon.h>
#include <string.h>

#include "preprocess/arrange_quantise_row.h"

namespace vmx {
namespace {

// The widest source a turned band is buffered for: the widest network input.
constexpr int32_t kMaxTurnWidth = 512;

struct NeonTable {
  uint8x16x4_t quarters[4];
};

inline void LoadTable(const uint8_t* table, NeonTable* t) {
  for (int q = 0; q < 4; ++q) t->quarters[q] = vld1q_u8_x4(table + 64 * q);
}

inline uint8x16_t Lookup16(const NeonTable& t, uint8x16_t bytes) {
  // Four 64-byte quarters: tbl gives 0 for an index past its quarter, tbx keeps what is there.
  uint8x16_t value = vqtbl4q_u8(t.quarters[0], bytes);
  value = vqtbx4q_u8(value, t.quarters[1], vsubq_u8(bytes, vdupq_n_u8(64)));
  value = vqtbx4q_u8(value, t.quarters[2], vsubq_u8(bytes, vdupq_n_u8(128)));
  return vqtbx4q_u8(value, t.quarters[3], vsubq_u8(bytes, vdupq_n_u8(192)));
}

// Eight registers, each two 8 x 8 blocks' rows (low half, high half) or, once turned, columns.
struct Block8 {
  uint8x16_t v0, v1, v2, v3, v4, v5, v6, v7;
};

// The first two of the three steps of the transpose below: rows 0-3 (c) and 4-7 (d) in 4-byte
// groups, for the columns (0, 4), (2, 6), (1, 5) and (3, 7).
struct HalfTurned {
  uint32x4_t c04, c26, c15, c37, d04, d26, d15, d37;
};

__attribute__((always_inline)) inline HalfTurned TransposeSteps12(const Block8& b) {
  // Rows 2k and 2k + 1: even columns, then odd columns, in byte pairs.
  const uint16x8_t a0 = vreinterpretq_u16_u8(vtrn1q_u8(b.v0, b.v1));
  const uint16x8_t a1 = vreinterpretq_u16_u8(vtrn2q_u8(b.v0, b.v1));
  const uint16x8_t a2 = vreinterpretq_u16_u8(vtrn1q_u8(b.v2, b.v3));
  const uint16x8_t a3 = vreinterpretq_u16_u8(vtrn2q_u8(b.v2, b.v3));
  const uint16x8_t a4 = vreinterpretq_u16_u8(vtrn1q_u8(b.v4, b.v5));
  const uint16x8_t a5 = vreinterpretq_u16_u8(vtrn2q_u8(b.v4, b.v5));
  const uint16x8_t a6 = vreinterpretq_u16_u8(vtrn1q_u8(b.v6, b.v7));
  const uint16x8_t a7 = vreinterpretq_u16_u8(vtrn2q_u8(b.v6, b.v7));
  return {vreinterpretq_u32_u16(vtrn1q_u16(a0, a2)), vreinterpretq_u32_u16(vtrn2q_u16(a0, a2)),
          vreinterpretq_u32_u16(vtrn1q_u16(a1, a3)), vreinterpretq_u32_u16(vtrn2q_u16(a1, a3)),
          vreinterpretq_u32_u16(vtrn1q_u16(a4, a6)), vreinterpretq_u32_u16(vtrn2q_u16(a4, a6)),
          vreinterpretq_u32_u16(vtrn1q_u16(a5, a7)), vreinterpretq_u32_u16(vtrn2q_u16(a5, a7))};
}

// Column t (0-3) or t + 4 of the rows TransposeSteps12 has grouped.
__attribute__((always_inline)) inline uint8x16_t Column(const HalfTurned& h, int t) {
  const uint32x4_t c[4] = {h.c04, h.c15, h.c26, h.c37};
  const uint32x4_t d[4] = {h.d04, h.d15, h.d26, h.d37};
  return vreinterpretq_u8_u32(t < 4 ? vtrn1q_u32(c[t], d[t]) : vtrn2q_u32(c[t - 4], d[t - 4]));
}

// Where a turn writes, and how wide its source is.
struct TurnFrame {
  int32_t srcWidth;
  int32_t dstWidth;
  int64_t pixels;
  uint8_t* out;
};

// The 8 columns at |src| of rows 0 .. kRows - 1 (16 or 8), |pitch| apart, turned by kAngle:
// register r holds destination pixels r (low half) and 8 + r (high half) of the turned block.
template <int32_t kAngle, int kRows>
__attribute__((always_inline)) inline Block8 TurnRows(const uint8_t* src, int64_t pitch) {
  // The quarter turn clockwise takes the block's rows bottom first: rows kRows - 1 - r and
  // 7 - r for 90, rows r and 8 + r for 270.
  const uint8_t* low = kAngle == 90 ? src + (kRows - 8) * pitch : src;
  const uint8_t* high = kAngle == 90 ? src : src + 8 * pitch;
  auto row = [&](int r) {
    const int64_t at = (kAngle == 90 ? 7 - r : r) * pitch;
    const uint8x8_t lowRow = vld1_u8(low + at);
    if (kRows == 8) return vcombine_u8(lowRow, lowRow);
    // The high half loaded straight into its lane, without a move from a register of its own.
    uint64_t high8;
    memcpy(&high8, high + at, 8);
    return vreinterpretq_u8_u64(
        vld1q_lane_u64(&high8, vreinterpretq_u64_u8(vcombine_u8(lowRow, vdup_n_u8(0))), 1));
  };
  return {row(0), row(1), row(2), row(3), row(4), row(5), row(6), row(7)};
}

// One destination row's kRows pixels of the three channels at |out|, the planes |planeBytes|
// apart for layout 2.
template <int32_t kVersion, int kRows>
__attribute__((always_inline)) inline void StoreTurned(uint8_t* out, int64_t planeBytes,
                                                       uint8x16_t blue, uint8x16_t green,
                                                       uint8x16_t red) {
  if (kVersion == 1) {
    if (kRows == 16) {
      vst3q_u8(out, (uint8x16x3_t{{blue, green, red}}));
    } else {
      vst3_u8(out, (uint8x8x3_t{{vget_low_u8(blue), vget_low_u8(green), vget_low_u8(red)}}));
    }
  } else if (kRows == 16) {
    vst1q_u8(out, blue);
    vst1q_u8(out + planeBytes, green);
    vst1q_u8(out + 2 * planeBytes, red);
  } else {
    vst1_u8(out, vget_low_u8(blue));
    vst1_u8(out + planeBytes, vget_low_u8(green));
    vst1_u8(out + 2 * planeBytes, vget_low_u8(red));
  }
}

// Source rows 0 .. kRows - 1 and columns 0 .. 7 of the three planes at |blue|, |green| and
// |red|, rows |pitch| apart: column t becomes kRows neighbouring pixels of one destination row,
// the first at |out|, the next |step| bytes on.
template <int32_t kAngle, int32_t kVersion, int kRows>
__attribute__((always_inline)) inline void TurnBlock(const uint8_t* blue, const uint8_t* green,
                                                     const uint8_t* red, int64_t pitch,
                                                     uint8_t* out, int64_t step,
                                                     int64_t planeBytes) {
  // The three planes' blocks are left half turned and each column is finished just before its
  // store: the interleaving store wants its three registers side by side, and a value made for it
  // can be put there, where one kept from the start of the block is moved (or copied through the
  // stack).
  const HalfTurned b = TransposeSteps12(TurnRows<kAngle, kRows>(blue, pitch));
  const HalfTurned g = TransposeSteps12(TurnRows<kAngle, kRows>(green, pitch));
  const HalfTurned r = TransposeSteps12(TurnRows<kAngle, kRows>(red, pitch));
  auto store = [&](int t) {
    StoreTurned<kVersion, kRows>(out + t * step, planeBytes, Column(b, t), Column(g, t),
                                 Column(r, t));
  };
  store(0);
  store(4);
  store(1);
  store(5);
  store(2);
  store(6);
  store(3);
  store(7);
}

// Where TurnInterleaved16 reads: each plane's block from |low| and |high| (blue, green, red), its
// row r |offR| bytes on (0 for r = 0).
struct InterleavedRows {
  const uint8_t *lowB, *lowG, *lowR, *highB, *highG, *highR;
  int64_t off1, off2, off3, off4, off5, off6, off7;
};

// One block of a band of 16 rows in layout 1, in registers placed by hand: the interleaving store
// wants its three registers side by side, which GCC 12 builds through the stack, and a lane load
// wants an address of its own, which GCC computes from scratch for every one. Register r of each
// plane takes row r from low in its low half and from high in its high half and goes through the
// transposes of TurnBlock (the same three steps, columns in the order 0, 4, 1, 5, ...); the order
// of the instructions is an in-order core's, each load's and transpose's result wanted only well
// after it (list-scheduled with cortex-a510's latencies; no load writes its base back, which that
// core pays for). The columns go to |out0| (0-3) and |out4| (4-7), |step| apart; both end four
// rows on.
__attribute__((always_inline)) inline void TurnInterleaved16(const InterleavedRows& at,
                                                             uint8_t*& out0, uint8_t*& out4,
                                                             int64_t step) {
  uint64_t t0, t1, t2, t3;
  asm volatile(
      "ldr d0, [%[glo], %[off6]]\n"
      "add %[t0], %[ghi], %[off1]\n"
      "ldr d1, [%[rlo], %[off3]]\n"
      "add %[t1], %[ghi], %[off2]\n"
      "ldr d2, [%[rlo], %[off5]]\n"
      "add %[t2], %[rhi], %[off3]\n"
      "ldr d3, [%[blo], %[off2]]\n"
      "add %[t3], %[ghi], %[off4]\n"
      "ldr d4, [%[rlo], %[off7]]\n"
      "ldr d5, [%[blo], %[off7]]\n"
      "ldr d6, [%[blo], %[off5]]\n"
      "ldr d7, [%[blo], %[off4]]\n"
      "ldr d8, [%[rlo], %[off4]]\n"
      "ldr d9, [%[glo], %[off7]]\n"
      "ldr d10, [%[glo], %[off1]]\n"
      "ldr d11, [%[glo], %[off4]]\n"
      "ldr d12, [%[glo], %[off2]]\n"
      "ldr d13, [%[glo], %[off5]]\n"
      "ldr d14, [%[rlo], %[off2]]\n"
      "ldr d15, [%[blo], %[off3]]\n"
      "ldr d16, [%[blo], %[off6]]\n"
      "ldr d17, [%[rlo], %[off6]]\n"
      "ldr d18, [%[blo]]\n"
      "ldr d19, [%[rlo], %[off1]]\n"
      "ldr d20, [%[glo]]\n"
      "ldr d21, [%[blo], %[off1]]\n"
      "ldr d22, [%[rlo]]\n"
      "ldr d23, [%[glo], %[off3]]\n"
      "ld1 {v12.d}[1], [%[t1]]\n"
      "add %[t1], %[bhi], %[off3]\n"
      "ld1 {v10.d}[1], [%[t0]]\n"
      "add %[t0], %[ghi], %[off5]\n"
      "ld1 {v15.d}[1], [%[t1]]\n"
      "add %[t1], %[rhi], %[off6]\n"
      "ld1 {v11.d}[1], [%[t3]]\n"
      "add %[t3], %[bhi], %[off2]\n"
      "ld1 {v18.d}[1], [%[bhi]]\n"
      "ld1 {v20.d}[1], [%[ghi]]\n"
      "ld1 {v22.d}[1], [%[rhi]]\n"
      "ld1 {v17.d}[1], [%[t1]]\n"
      "add %[t1], %[rhi], %[off4]\n"
      "ld1 {v8.d}[1], [%[t1]]\n"
      "add %[t1], %[rhi], %[off5]\n"
      "ld1 {v1.d}[1], [%[t2]]\n"
      "add %[t2], %[bhi], %[off4]\n"
      "ld1 {v13.d}[1], [%[t0]]\n"
      "add %[t0], %[bhi], %[off7]\n"
      "ld1 {v2.d}[1], [%[t1]]\n"
      "add %[t1], %[rhi], %[off2]\n"
      "ld1 {v5.d}[1], [%[t0]]\n"
      "add %[t0], %[rhi], %[off1]\n"
      "ld1 {v14.d}[1], [%[t1]]\n"
      "add %[t1], %[ghi], %[off7]\n"
      "ld1 {v3.d}[1], [%[t3]]\n"
      "add %[t3], %[bhi], %[off1]\n"
      "ld1 {v7.d}[1], [%[t2]]\n"
      "add %[t2], %[ghi], %[off6]\n"
      "ld1 {v21.d}[1], [%[t3]]\n"
      "add %[t3], %[bhi], %[off5]\n"
      "ld1 {v19.d}[1], [%[t0]]\n"
      "add %[t0], %[ghi], %[off3]\n"
      "ld1 {v9.d}[1], [%[t1]]\n"
      "add %[t1], %[rhi], %[off7]\n"
      "ld1 {v6.d}[1], [%[t3]]\n"
      "add %[t3], %[bhi], %[off6]\n"
      "ld1 {v23.d}[1], [%[t0]]\n"
      "trn1 v30.16b, v20.16b, v10.16b\n"
      "ld1 {v0.d}[1], [%[t2]]\n"
      "trn2 v31.16b, v20.16b, v10.16b\n"
      "ld1 {v4.d}[1], [%[t1]]\n"
      "trn1 v20.16b, v11.16b, v13.16b\n"
      "ld1 {v16.d}[1], [%[t3]]\n"
      "trn2 v10.16b, v11.16b, v13.16b\n"
      "trn1 v11.16b, v7.16b, v6.16b\n"
      "trn2 v13.16b, v7.16b, v6.16b\n"
      "trn1 v6.16b, v17.16b, v4.16b\n"
      "trn2 v7.16b, v17.16b, v4.16b\n"
      "trn1 v17.16b, v14.16b, v1.16b\n"
      "trn2 v4.16b, v14.16b, v1.16b\n"
      "trn1 v1.16b, v8.16b, v2.16b\n"
      "trn2 v14.16b, v8.16b, v2.16b\n"
      "trn1 v2.16b, v0.16b, v9.16b\n"
      "trn2 v8.16b, v0.16b, v9.16b\n"
      "trn1 v0.16b, v22.16b, v19.16b\n"
      "trn2 v9.16b, v22.16b, v19.16b\n"
      "trn1 v22.16b, v12.16b, v23.16b\n"
      "trn2 v19.16b, v12.16b, v23.16b\n"
      "trn1 v12.16b, v16.16b, v5.16b\n"
      "trn2 v23.16b, v16.16b, v5.16b\n"
      "trn1 v5.16b, v18.16b, v21.16b\n"
      "trn2 v16.16b, v18.16b, v21.16b\n"
      "trn1 v21.16b, v3.16b, v15.16b\n"
      "trn2 v18.16b, v3.16b, v15.16b\n"
      "trn1 v3.8h, v0.8h, v17.8h\n"
      "trn2 v15.8h, v0.8h, v17.8h\n"
      "trn1 v0.8h, v11.8h, v12.8h\n"
      "trn2 v17.8h, v11.8h, v12.8h\n"
      "trn1 v12.8h, v20.8h, v2.8h\n"
      "trn2 v11.8h, v20.8h, v2.8h\n"
      "trn1 v20.8h, v30.8h, v22.8h\n"
      "trn2 v2.8h, v30.8h, v22.8h\n"
      "trn1 v30.8h, v5.8h, v21.8h\n"
      "trn2 v22.8h, v5.8h, v21.8h\n"
      "trn1 v5.8h, v1.8h, v6.8h\n"
      "trn2 v21.8h, v1.8h, v6.8h\n"
      "trn1 v1.8h, v31.8h, v19.8h\n"
      "trn2 v6.8h, v31.8h, v19.8h\n"
      "trn1 v25.4s, v20.4s, v12.4s\n"
      "trn1 v19.8h, v10.8h, v8.8h\n"
      "trn1 v24.4s, v30.4s, v0.4s\n"
      "trn2 v27.4s, v30.4s, v0.4s\n"
      "trn1 v26.4s, v3.4s, v5.4s\n"
      "trn1 v31.8h, v13.8h, v23.8h\n"
      "trn1 v30.8h, v16.8h, v18.8h\n"
      "trn2 v29.4s, v3.4s, v5.4s\n"
      "trn2 v28.4s, v20.4s, v12.4s\n"
      "trn1 v0.8h, v9.8h, v4.8h\n"
      "trn1 v5.8h, v14.8h, v7.8h\n"
      "trn2 v3.8h, v13.8h, v23.8h\n"
      "st3 {v24.16b-v26.16b}, [%[o0]], %[step]\n"
      "trn1 v25.4s, v1.4s, v19.4s\n"
      "trn1 v24.4s, v30.4s, v31.4s\n"
      "trn2 v12.8h, v10.8h, v8.8h\n"
      "trn2 v20.8h, v14.8h, v7.8h\n"
      "trn2 v13.8h, v9.8h, v4.8h\n"
      "trn1 v26.4s, v0.4s, v5.4s\n"
      "trn2 v23.8h, v16.8h, v18.8h\n"
      "st3 {v27.16b-v29.16b}, [%[o4]], %[step]\n"
      "trn2 v29.4s, v0.4s, v5.4s\n"
      "trn2 v28.4s, v1.4s, v19.4s\n"
      "trn2 v27.4s, v30.4s, v31.4s\n"
      "st3 {v24.16b-v26.16b}, [%[o0]], %[step]\n"
      "trn1 v24.4s, v22.4s, v17.4s\n"
      "trn1 v26.4s, v15.4s, v21.4s\n"
      "trn1 v25.4s, v2.4s, v11.4s\n"
      "st3 {v27.16b-v29.16b}, [%[o4]], %[step]\n"
      "trn2 v29.4s, v15.4s, v21.4s\n"
      "trn2 v27.4s, v22.4s, v17.4s\n"
      "trn2 v28.4s, v2.4s, v11.4s\n"
      "st3 {v24.16b-v26.16b}, [%[o0]], %[step]\n"
      "trn1 v24.4s, v23.4s, v3.4s\n"
      "trn1 v26.4s, v13.4s, v20.4s\n"
      "trn1 v25.4s, v6.4s, v12.4s\n"
      "st3 {v27.16b-v29.16b}, [%[o4]], %[step]\n"
      "trn2 v27.4s, v23.4s, v3.4s\n"
      "trn2 v29.4s, v13.4s, v20.4s\n"
      "trn2 v28.4s, v6.4s, v12.4s\n"
      "st3 {v24.16b-v26.16b}, [%[o0]], %[step]\n"
      "st3 {v27.16b-v29.16b}, [%[o4]], %[step]\n"
      : [o0] "+r"(out0), [o4] "+r"(out4), [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2),
        [t3] "=&r"(t3)
      : [blo] "r"(at.lowB), [glo] "r"(at.lowG), [rlo] "r"(at.lowR), [bhi] "r"(at.highB),
        [ghi] "r"(at.highG), [rhi] "r"(at.highR), [off1] "r"(at.off1), [off2] "r"(at.off2),
        [off3] "r"(at.off3), [off4] "r"(at.off4), [off5] "r"(at.off5), [off6] "r"(at.off6),
        [off7] "r"(at.off7), [step] "r"(step)
      : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13",
        "v14", "v15", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26",
        "v27", "v28", "v29", "v30", "v31", "memory");
}

// The same for a band of 8 rows, each register's low half alone: row r of each plane at |at|'s
// low pointers, |offR| on; the high pointers and the lane loads are not used.
__attribute__((always_inline)) inline void TurnInterleaved8(const InterleavedRows& at,
                                                            uint8_t*& out0, uint8_t*& out4,
                                                            int64_t step) {
  asm volatile(
      "ldr d0, [%[glo], %[off5]]\n"
      "ldr d1, [%[glo], %[off3]]\n"
      "ldr d2, [%[glo], %[off1]]\n"
      "ldr d3, [%[blo], %[off2]]\n"
      "ldr d4, [%[blo], %[off1]]\n"
      "ldr d5, [%[rlo], %[off4]]\n"
      "ldr d6, [%[rlo]]\n"
      "ldr d7, [%[blo], %[off6]]\n"
      "ldr d8, [%[rlo], %[off7]]\n"
      "ldr d9, [%[blo], %[off3]]\n"
      "ldr d10, [%[glo], %[off4]]\n"
      "ldr d11, [%[glo], %[off7]]\n"
      "ldr d12, [%[glo], %[off6]]\n"
      "ldr d13, [%[rlo], %[off2]]\n"
      "ldr d14, [%[blo], %[off4]]\n"
      "ldr d15, [%[blo], %[off5]]\n"
      "trn1 v16.8b, v3.8b, v9.8b\n"
      "ldr d17, [%[rlo], %[off5]]\n"
      "trn1 v18.8b, v10.8b, v0.8b\n"
      "ldr d19, [%[rlo], %[off1]]\n"
      "trn1 v20.8b, v12.8b, v11.8b\n"
      "ldr d21, [%[rlo], %[off3]]\n"
      "trn1 v22.8b, v14.8b, v15.8b\n"
      "ldr d23, [%[blo]]\n"
      "trn1 v30.8b, v5.8b, v17.8b\n"
      "trn2 v31.8b, v14.8b, v15.8b\n"
      "ldr d14, [%[glo]]\n"
      "trn2 v15.8b, v5.8b, v17.8b\n"
      "ldr d5, [%[blo], %[off7]]\n"
      "trn2 v17.8b, v10.8b, v0.8b\n"
      "ldr d0, [%[glo], %[off2]]\n"
      "trn2 v10.8b, v12.8b, v11.8b\n"
      "ldr d12, [%[rlo], %[off6]]\n"
      "trn2 v11.8b, v3.8b, v9.8b\n"
      "trn1 v3.8b, v7.8b, v5.8b\n"
      "trn2 v9.8b, v7.8b, v5.8b\n"
      "trn1 v7.8b, v6.8b, v19.8b\n"
      "trn2 v5.8b, v6.8b, v19.8b\n"
      "trn1 v19.8b, v0.8b, v1.8b\n"
      "trn2 v6.8b, v0.8b, v1.8b\n"
      "trn1 v0.8b, v23.8b, v4.8b\n"
      "trn2 v1.8b, v23.8b, v4.8b\n"
      "trn1 v4.8b, v13.8b, v21.8b\n"
      "trn2 v23.8b, v13.8b, v21.8b\n"
      "trn1 v21.8b, v14.8b, v2.8b\n"
      "trn2 v13.8b, v14.8b, v2.8b\n"
      "trn1 v2.8b, v12.8b, v8.8b\n"
      "trn2 v14.8b, v12.8b, v8.8b\n"
      "trn1 v12.4h, v22.4h, v3.4h\n"
      "trn2 v8.4h, v22.4h, v3.4h\n"
      "trn1 v22.4h, v0.4h, v16.4h\n"
      "trn2 v3.4h, v0.4h, v16.4h\n"
      "trn1 v16.4h, v18.4h, v20.4h\n"
      "trn2 v0.4h, v18.4h, v20.4h\n"
      "trn1 v18.4h, v21.4h, v19.4h\n"
      "trn2 v20.4h, v21.4h, v19.4h\n"
      "trn1 v19.4h, v30.4h, v2.4h\n"
      "trn1 v24.2s, v22.2s, v12.2s\n"
      "trn2 v27.2s, v22.2s, v12.2s\n"
      "trn1 v21.4h, v7.4h, v4.4h\n"
      "trn1 v22.4h, v5.4h, v23.4h\n"
      "trn1 v25.2s, v18.2s, v16.2s\n"
      "trn2 v28.2s, v18.2s, v16.2s\n"
      "trn1 v12.4h, v1.4h, v11.4h\n"
      "trn1 v16.4h, v31.4h, v9.4h\n"
      "trn2 v18.4h, v30.4h, v2.4h\n"
      "trn1 v30.4h, v13.4h, v6.4h\n"
      "trn1 v26.2s, v21.2s, v19.2s\n"
      "trn2 v29.2s, v21.2s, v19.2s\n"
      "trn1 v2.4h, v15.4h, v14.4h\n"
      "trn1 v19.4h, v17.4h, v10.4h\n"
      "trn2 v21.4h, v7.4h, v4.4h\n"
      "trn2 v4.4h, v31.4h, v9.4h\n"
      "trn2 v7.4h, v5.4h, v23.4h\n"
      "trn2 v31.4h, v13.4h, v6.4h\n"
      "st3 {v24.8b-v26.8b}, [%[o0]], %[step]\n"
      "trn1 v24.2s, v12.2s, v16.2s\n"
      "trn1 v25.2s, v30.2s, v19.2s\n"
      "trn1 v26.2s, v22.2s, v2.2s\n"
      "trn2 v9.4h, v1.4h, v11.4h\n"
      "trn2 v5.4h, v15.4h, v14.4h\n"
      "trn2 v23.4h, v17.4h, v10.4h\n"
      "st3 {v27.8b-v29.8b}, [%[o4]], %[step]\n"
      "trn2 v29.2s, v22.2s, v2.2s\n"
      "trn2 v28.2s, v30.2s, v19.2s\n"
      "trn2 v27.2s, v12.2s, v16.2s\n"
      "st3 {v24.8b-v26.8b}, [%[o0]], %[step]\n"
      "trn1 v24.2s, v3.2s, v8.2s\n"
      "trn1 v26.2s, v21.2s, v18.2s\n"
      "trn1 v25.2s, v20.2s, v0.2s\n"
      "st3 {v27.8b-v29.8b}, [%[o4]], %[step]\n"
      "trn2 v27.2s, v3.2s, v8.2s\n"
      "trn2 v28.2s, v20.2s, v0.2s\n"
      "trn2 v29.2s, v21.2s, v18.2s\n"
      "st3 {v24.8b-v26.8b}, [%[o0]], %[step]\n"
      "trn1 v25.2s, v31.2s, v23.2s\n"
      "trn1 v26.2s, v7.2s, v5.2s\n"
      "trn1 v24.2s, v9.2s, v4.2s\n"
      "st3 {v27.8b-v29.8b}, [%[o4]], %[step]\n"
      "trn2 v28.2s, v31.2s, v23.2s\n"
      "trn2 v29.2s, v7.2s, v5.2s\n"
      "trn2 v27.2s, v9.2s, v4.2s\n"
      "st3 {v24.8b-v26.8b}, [%[o0]], %[step]\n"
      "st3 {v27.8b-v29.8b}, [%[o4]], %[step]\n"
      : [o0] "+r"(out0), [o4] "+r"(out4)
      : [blo] "r"(at.lowB), [glo] "r"(at.lowG), [rlo] "r"(at.lowR), [off1] "r"(at.off1),
        [off2] "r"(at.off2), [off3] "r"(at.off3), [off4] "r"(at.off4), [off5] "r"(at.off5),
        [off6] "r"(at.off6), [off7] "r"(at.off7), [step] "r"(step)
      : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13",
        "v14", "v15", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26",
        "v27", "v28", "v29", "v30", "v31", "memory");
}

// The blocks of source rows [i0, i0 + kRows) and columns [j0, j1) (j1 - j0 a multiple of 8),
// from planes whose row i0 column j0 is at |src|[n], rows |pitch| apart.
template <int32_t kAngle, int32_t kVersion, int kRows>
void TurnBand(const TurnFrame& f, const uint8_t* const src[3], int64_t pitch, int32_t i0,
              int32_t j0, int32_t j1) {
  // Column j goes to destination row j (90) or srcWidth - 1 - j (270), from column
  // dstWidth - i0 - kRows (90) or i0 (270) on.
  const int64_t row = kAngle == 90 ? j0 : f.srcWidth - 1 - j0;
  const int64_t k = row * f.dstWidth + (kAngle == 90 ? f.dstWidth - i0 - kRows : i0);
  const int64_t pixelBytes = kVersion == 1 ? 3 : 1;
  const int64_t step = (kAngle == 90 ? f.dstWidth : -int64_t{f.dstWidth}) * pixelBytes;
  uint8_t* out = f.out + pixelBytes * k;
  const uint8_t* blue = src[0];
  const uint8_t* green = src[1];
  const uint8_t* red = src[2];
  const int64_t planeBytes = f.pixels;
  if (kVersion == 1) {
    // Rows bottom first for 90 (row kRows - 1 - r into register r, and 7 - r into its high half
    // in a band of 16), top first for 270 (r, and 8 + r).
    const int64_t rowStep = kAngle == 90 ? -pitch : pitch;
    const int64_t lowRow = (kAngle == 90 ? kRows - 1 : 0) * pitch;
    const int64_t highRow = kRows == 8 ? lowRow : (kAngle == 90 ? 7 : 8) * pitch;
    InterleavedRows at{src[0] + lowRow,  src[1] + lowRow,  src[2] + lowRow, src[0] + highRow,
                       src[1] + highRow, src[2] + highRow, rowStep,         2 * rowStep,
                       3 * rowStep,      4 * rowStep,      5 * rowStep,     6 * rowStep,
                       7 * rowStep};
    uint8_t* out0 = out;
    uint8_t* out4 = out + 4 * step;
    for (int32_t j = j0; j < j1; j += 8) {
      if (kRows == 16) {
        TurnInterleaved16(at, out0, out4, step);
      } else {
        TurnInterleaved8(at, out0, out4, step);
      }
      at.lowB += 8;
      at.lowG += 8;
      at.lowR += 8;
      at.highB += 8;
      at.highG += 8;
      at.highR += 8;
      out0 += 4 * step;
      out4 += 4 * step;
    }
    return;
  }
  for (int32_t j = j0; j < j1; j += 8) {
    TurnBlock<kAngle, kVersion, kRows>(blue, green, red, pitch, out, step, planeBytes);
    blue += 8;
    green += 8;
    red += 8;
    out += 8 * step;
  }
}

template <int32_t kAngle, int32_t kVersion>
void TurnBands(const TurnFrame& f, const uint8_t* const planes[3], int64_t pitch, int32_t srcHeight,
               const uint8_t* table) {
  const int32_t blockCols = f.srcWidth & ~7;
  for (int32_t i0 = 0; i0 + 8 <= srcHeight; i0 += 16) {
    const int32_t rows = i0 + 16 <= srcHeight ? 16 : 8;
    auto turn = [&](const uint8_t* const src[3], int64_t srcPitch, int32_t j0, int32_t j1) {
      if (rows == 16) {
        TurnBand<kAngle, kVersion, 16>(f, src, srcPitch, i0, j0, j1);
      } else {
        TurnBand<kAngle, kVersion, 8>(f, src, srcPitch, i0, j0, j1);
      }
    };
    const uint8_t* src[3];
    for (int n = 0; n < 3; ++n) src[n] = planes[n] + i0 * pitch;
    if (table == nullptr) {
      turn(src, pitch, 0, blockCols);
      continue;
    }
    // With a table, the band's rows are looked up into a buffer first, a stretch of columns at a
    // time: the table would take half the registers the transposes need.
    alignas(16) uint8_t band[3][16 * kMaxTurnWidth];
    for (int32_t j0 = 0; j0 < blockCols; j0 += kMaxTurnWidth) {
      const int32_t width = blockCols - j0 < kMaxTurnWidth ? blockCols - j0 : kMaxTurnWidth;
      const uint8_t* buffered[3];
      for (int n = 0; n < 3; ++n) {
        for (int32_t r = 0; r < rows; ++r) {
          const uint8_t* from = src[n] + r * pitch + j0;
          uint8_t* to = band[n] + r * kMaxTurnWidth;
          const int32_t done = LookupBytes_NEON(from, to, width, table);
          for (int32_t k = done; k < width; ++k) to[k] = table[from[k]];
        }
        buffered[n] = band[n];
      }
      turn(buffered, kMaxTurnWidth, j0, j0 + width);
    }
  }
}

}  // namespace

int32_t LookupBytes_NEON(const uint8_t* src, uint8_t* dst, int32_t count, const uint8_t* table) {
  if (count < 16) return 0;
  NeonTable t;
  LoadTable(table, &t);
  int32_t k = 0;
  for (; k + 16 <= count; k += 16) vst1q_u8(dst + k, Lookup16(t, vld1q_u8(src + k)));
  // The last bytes as one more block that ends with the row, partly over bytes already written
  // with the same values.
  if (k < count) vst1q_u8(dst + count - 16, Lookup16(t, vld1q_u8(src + count - 16)));
  return count;
}

int32_t LookupInterleave_NEON(const uint8_t* planeB, const uint8_t* planeG, const uint8_t* planeR,
                              uint8_t* dst, int32_t count, const uint8_t* table) {
  if (count < 16) return 0;
  NeonTable t;
  if (table != nullptr) LoadTable(table, &t);
  auto block = [&](int32_t k) {
    uint8x16x3_t bgr;
    bgr.val[0] = vld1q_u8(planeB + k);
    bgr.val[1] = vld1q_u8(planeG + k);
    bgr.val[2] = vld1q_u8(planeR + k);
    if (table != nullptr) {
      for (int c = 0; c < 3; ++c) bgr.val[c] = Lookup16(t, bgr.val[c]);
    }
    vst3q_u8(dst + 3 * k, bgr);
  };
  int32_t k = 0;
  for (; k + 16 <= count; k += 16) block(k);
  if (k < count) block(count - 16);
  return count;
}

void TurnArrangeBlocks_NEON(int32_t angle, int32_t nnVersion, const uint8_t* const planes[3],
                            int64_t pitch, int32_t srcWidth, int32_t srcHeight,
                            const uint8_t* table, uint8_t* out) {
  const TurnFrame f{srcWidth, srcHeight, static_cast<int64_t>(srcWidth) * srcHeight, out};
  if (angle == 90) {
    if (nnVersion == 1) {
      TurnBands<90, 1>(f, planes, pitch, srcHeight, table);
    } else {
      TurnBands<90, 2>(f, planes, pitch, srcHeight, table);
    }
  } else if (nnVersion == 1) {
    TurnBands<270, 1>(f, planes, pitch, srcHeight, table);
  } else {
    TurnBands<270, 2>(f, planes, pitch, srcHeight, table);
  }
}

}  // namespace vmx
