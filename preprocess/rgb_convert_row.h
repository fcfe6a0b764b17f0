// The conversion's row kernel: one pair of luma rows and their chroma row into the three planes.
#pragma once

#include <stdint.h>

namespace vmx {

// Converts columns [0, width) (even) of the luma rows |luma0| and |luma1| with the interleaved
// chroma row |uv| into bytes out0 + j (first row) and out1 + j (second row) of each plane.
void ConvertRowPair(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv, uint8_t* outR,
                    uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1, int32_t width);

// ConvertRowPair's kernel for the instruction set the switches allow now: a plane-level call
// takes it once and runs it on every row pair.
using ConvertRowPairRow = void (*)(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                                   uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                                   int64_t out1, int32_t width);
ConvertRowPairRow ChooseConvertRowPair();

// ConvertRowPair that also returns the largest byte it wrote into the three planes, or |top| if
// that is larger; and its kernel for the instruction set the switches allow now.
using ConvertRowPairMaxRow = uint8_t (*)(const uint8_t* luma0, const uint8_t* luma1,
                                         const uint8_t* uv, uint8_t* outR, uint8_t* outG,
                                         uint8_t* outB, int64_t out0, int64_t out1, int32_t width,
                                         uint8_t top);
ConvertRowPairMaxRow ChooseConvertRowPairMax();

// The plain twins: block by block, and then the bytes one by one for the largest.
uint8_t ConvertRowPairMax_C(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                            uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1,
                            int32_t width, uint8_t top);
// The plain block-by-block twin.
void ConvertRowPair_C(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv, uint8_t* outR,
                      uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1, int32_t width);

#if defined(__x86_64__)
// The leading whole runs of 32 columns; returns the columns done. Built with -mavx2; call only
// when the CPU has AVX2.
int32_t ConvertRowPair_AVX2(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                            uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1,
                            int32_t width);

// All |width| columns when there are at least 32 (the last block overlaps the one before it, so
// no output row may overlap an input), with the largest byte written, or *top if larger, into
// *top; returns the columns done, 0 for fewer than 32.
int32_t ConvertRowPairMax_AVX2(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                               uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                               int64_t out1, int32_t width, uint8_t* top);
#endif

}  // namespace vmx
