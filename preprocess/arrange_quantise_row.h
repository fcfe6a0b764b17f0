// The turn, layout and quantisation pass's vector kernels, one file per instruction set
// (arrange_quantise_avx2.cc, arrange_quantise_neon.cc); arrange_quantise.cc chooses them.
#pragma once

#include <stdint.h>

#include "preprocess/quant_table.h"

namespace vmx {

// RotateArrangeQuantise for every angle, straight from the B, G and R |planes| (rows |pitch|
// apart) into |out| in the layout of |nnVersion|: rows of 32 pixels (angles 0 and 180) or blocks
// of 16 source rows by 32 source columns turned in registers (90 and 270), the last block of a
// side overlapping the one before it. An |identity| table is not looked up; the table is computed
// as its |narrow| stretch when there is one, else as its |stretch|. Returns false, without
// writing, for planes narrower than 32 or, turned, lower than 16.
using TurnArrangeQuantiseRow = bool (*)(int32_t angle, int32_t nnVersion,
                                        const uint8_t* const planes[3], int64_t pitch,
                                        int32_t srcWidth, int32_t srcHeight, const uint8_t* table,
                                        bool identity, const NarrowStretch* narrow,
                                        const ByteStretch* stretch, uint8_t* out);
bool TurnArrangeQuantise_AVX2(int32_t angle, int32_t nnVersion, const uint8_t* const planes[3],
                              int64_t pitch, int32_t srcWidth, int32_t srcHeight,
                              const uint8_t* table, bool identity, const NarrowStretch* narrow,
                              const ByteStretch* stretch, uint8_t* out);

// table[src[k]] into dst[k] for all |count| bytes when there are at least 16 (the last block
// overlaps the one before it); returns the bytes done, 0 for fewer than 16.
using LookupBytesRow = int32_t (*)(const uint8_t* src, uint8_t* dst, int32_t count,
                                   const uint8_t* table);
int32_t LookupBytes_NEON(const uint8_t* src, uint8_t* dst, int32_t count, const uint8_t* table);

// table[] of the pixels of three planes into B, G, R triples, all |count| pixels when there are
// at least 16; returns the pixels done. A null |table| stands for the identity.
using LookupTriplesRow = int32_t (*)(const uint8_t* planeB, const uint8_t* planeG,
                                     const uint8_t* planeR, uint8_t* dst, int32_t count,
                                     const uint8_t* table);
int32_t LookupInterleave_NEON(const uint8_t* planeB, const uint8_t* planeG, const uint8_t* planeR,
                              uint8_t* dst, int32_t count, const uint8_t* table);

// RotateArrangeQuantise's quarter turn (|angle| 90 or 270) of the source pixels in the whole
// 8 x 8 blocks from the top left, rows [0, srcHeight & ~7) and columns [0, srcWidth & ~7), from
// the B, G and R |planes| (rows |pitch| apart) into |out| in the layout of |nnVersion|. A null
// |table| stands for the identity. The pixels outside those blocks are left to the caller.
using TurnArrangeBlocksRow = void (*)(int32_t angle, int32_t nnVersion,
                                      const uint8_t* const planes[3], int64_t pitch,
                                      int32_t srcWidth, int32_t srcHeight, const uint8_t* table,
                                      uint8_t* out);
void TurnArrangeBlocks_NEON(int32_t angle, int32_t nnVersion, const uint8_t* const planes[3],
                            int64_t pitch, int32_t srcWidth, int32_t srcHeight,
                            const uint8_t* table, uint8_t* out);

}  // namespace vmx
