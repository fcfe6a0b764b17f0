// The quantiser's and the layout's vector kernels, one file per instruction set
// (net_input_sse2.cc, net_input_avx2.cc, net_input_neon.cc). Each does the leading whole blocks it
// can and returns how many values it did; net_input.cc does the rest.
#pragma once

#include <stdint.h>

#include "preprocess/quant_table.h"

namespace vmx {

// Folds the leading whole blocks of |in| into the running minimum and maximum as the plain scan
// would (a NaN never replaces either); returns the values done. SSE2 and NEON take blocks of 16,
// AVX2 (built with -mavx2) of 32.
using ScanExtentRow = uint64_t (*)(const float* in, uint64_t count, float* minValue,
                                   float* maxValue);
uint64_t ScanExtent_SSE2(const float* in, uint64_t count, float* minValue, float* maxValue);
uint64_t ScanExtent_AVX2(const float* in, uint64_t count, float* minValue, float* maxValue);
uint64_t ScanExtent_NEON(const float* in, uint64_t count, float* minValue, float* maxValue);

// From the start of |in|, blocks of 16 whole numbers from 0 to 255 (as floats) through |table|
// (or straight for an |identity| one; computed as |stretch| where that is given and the kernel
// can) into |out|; stops at the first block that holds anything else and returns how many values
// it did.
using QuantiseBlocksRow = uint64_t (*)(uint8_t* out, const float* in, uint64_t count,
                                       const uint8_t* table, bool identity,
                                       const QuantStretch* stretch);
uint64_t QuantiseBlocks_SSE2(uint8_t* out, const float* in, uint64_t count, const uint8_t* table,
                             bool identity, const QuantStretch* stretch);
uint64_t QuantiseBlocks_NEON(uint8_t* out, const float* in, uint64_t count, const uint8_t* table,
                             bool identity, const QuantStretch* stretch);

// The same in runs of 32 through any |table|. Built with -mavx2; call only when the CPU has AVX2.
using QuantiseBytesRow = uint64_t (*)(uint8_t* out, const float* in, uint64_t count,
                                      const uint8_t* table);
uint64_t QuantiseBytes_AVX2(uint8_t* out, const float* in, uint64_t count, const uint8_t* table);

// Like QuantiseBytes_AVX2 for a table that is the identity or the verified stretch by
// (half, reciprocal).
using QuantiseWholeRow = uint64_t (*)(uint8_t* out, const float* in, uint64_t count, bool identity,
                                      float half, float reciprocal);
uint64_t QuantiseWhole_AVX2(uint8_t* out, const float* in, uint64_t count, bool identity,
                            float half, float reciprocal);

// Bytes to floats, 16 at a time; returns how many were done.
using PlaneToFloatRow = uint64_t (*)(const uint8_t* src, float* dst, uint64_t count);
uint64_t PlaneToFloat_SSE2(const uint8_t* src, float* dst, uint64_t count);
uint64_t PlaneToFloat_AVX2(const uint8_t* src, float* dst, uint64_t count);
uint64_t PlaneToFloat_NEON(const uint8_t* src, float* dst, uint64_t count);

// B, G and R bytes of 16 pixels (8 with NEON) at a time into interleaved floats; returns the
// pixels done.
using InterleaveToFloatRow = uint64_t (*)(const uint8_t* planeB, const uint8_t* planeG,
                                          const uint8_t* planeR, float* dst, uint64_t count);
uint64_t InterleaveToFloat_SSE2(const uint8_t* planeB, const uint8_t* planeG, const uint8_t* planeR,
                                float* dst, uint64_t count);
uint64_t InterleaveToFloat_AVX2(const uint8_t* planeB, const uint8_t* planeG, const uint8_t* planeR,
                                float* dst, uint64_t count);
uint64_t InterleaveToFloat_NEON(const uint8_t* planeB, const uint8_t* planeG, const uint8_t* planeR,
                                float* dst, uint64_t count);

}  // namespace vmx
