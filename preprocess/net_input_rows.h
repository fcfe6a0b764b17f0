// Vector pieces of the quantiser that live in translation units of their own.
#pragma once

#include <stdint.h>

namespace vmx {

#if defined(__x86_64__)
// From the start of |in|, runs of 32 whole numbers from 0 to 255 (as floats) through |table| into
// |out|; stops at the first run that holds anything else and returns how many values it did.
// Built with -mavx2; call only when the CPU has AVX2.
uint64_t QuantiseBytes_AVX2(uint8_t* out, const float* in, uint64_t count, const uint8_t* table);

// Folds whole runs of 32 values into the running minimum and maximum as the plain scan would
// (a NaN never replaces either); the caller scans the last count % 32 values.
void ScanExtent_AVX2(const float* in, uint64_t count, float* minValue, float* maxValue);

// Like QuantiseBytes_AVX2 for a table that is the identity or the verified stretch by
// (half, reciprocal).
uint64_t QuantiseWhole_AVX2(uint8_t* out, const float* in, uint64_t count, bool identity,
                            float half, float reciprocal);

// Bytes to floats, 16 at a time; returns how many were done.
uint64_t PlaneToFloat_AVX2(const uint8_t* src, float* dst, uint64_t count);

// B, G and R bytes of 16 pixels at a time into 48 interleaved floats; returns the pixels done.
uint64_t InterleaveToFloat_AVX2(const uint8_t* planeB, const uint8_t* planeG, const uint8_t* planeR,
                                float* dst, uint64_t count);
#endif

}  // namespace vmx
