// The conversion's row kernels: one pair of luma rows and their chroma row into the three planes,
// in every instruction set. Each vector kernel lives in rgb_convert_<set>.cc and does the leading
// whole blocks it can; the plain blocks do the rest.
#pragma once

#include <stdint.h>

namespace vmx {

// Converts columns [0, width) (even) of the luma rows |luma0| and |luma1| with the interleaved
// chroma row |uv| into bytes out0 + j (first row) and out1 + j (second row) of each plane.
using ConvertRowPairRow = void (*)(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                                   uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                                   int64_t out1, int32_t width);

// The same, returning the largest byte it wrote into the three planes, or |top| if that is larger.
using ConvertRowPairMaxRow = uint8_t (*)(const uint8_t* luma0, const uint8_t* luma1,
                                         const uint8_t* uv, uint8_t* outR, uint8_t* outG,
                                         uint8_t* outB, int64_t out0, int64_t out1, int32_t width,
                                         uint8_t top);

// The row kernels the switches allow now: a plane-level call takes one and runs it on every row
// pair.
ConvertRowPairRow ChooseConvertRowPair();
ConvertRowPairMaxRow ChooseConvertRowPairMax();

// The plain twins: block by block, and then the bytes one by one for the largest.
void ConvertRowPair_C(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv, uint8_t* outR,
                      uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1, int32_t width);
uint8_t ConvertRowPairMax_C(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                            uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1,
                            int32_t width, uint8_t top);

// Raises |*top| to the largest of the leading bytes of |p| the kernel takes (all |count| for the
// plain one, whole blocks of 16 for the vector ones); returns how many it took.
using MaxByteRow = int64_t (*)(const uint8_t* p, int64_t count, uint8_t* top);
int64_t MaxByte_C(const uint8_t* p, int64_t count, uint8_t* top);
int64_t MaxByte_SSE2(const uint8_t* p, int64_t count, uint8_t* top);
int64_t MaxByte_NEON(const uint8_t* p, int64_t count, uint8_t* top);

// The leading whole runs of 16 columns; returns the columns done.
int32_t ConvertRowPair_SSE2(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                            uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1,
                            int32_t width);

// The leading whole runs of 32 columns; returns the columns done. Built with -mavx2; call only
// when the CPU has AVX2.
int32_t ConvertRowPair_AVX2(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                            uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1,
                            int32_t width);

// All |width| columns when there are at least 32 (the last block overlaps the one before it, so
// no output row may overlap an input), with the largest byte written, or *top if larger, into
// *top; returns the columns done, 0 for fewer than 32. The AVX2 one is built with -mavx2.
int32_t ConvertRowPairMax_AVX2(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                               uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                               int64_t out1, int32_t width, uint8_t* top);
int32_t ConvertRowPairMax_NEON(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                               uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                               int64_t out1, int32_t width, uint8_t* top);

// All |width| columns when there are at least 32, as ConvertRowPairMax_NEON without the largest;
// returns the columns done, 0 for fewer than 32.
int32_t ConvertRowPair_NEON(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                            uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1,
                            int32_t width);

}  // namespace vmx
