// The de-rotation's vector kernels, one file per instruction set (derotate_sse2.cc,
// derotate_neon.cc).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/geometry.h"

namespace vmx {

// The grid's centre, about which the mask turns.
inline constexpr float kDerotateCentre = 60.5f;

// The leading whole blocks of 16 bytes as floats; returns the bytes done.
using BytesToFloatsRow = size_t (*)(const uint8_t* bytes, float* floats, size_t count);
size_t BytesToFloats_SSE2(const uint8_t* bytes, float* floats, size_t count);
size_t BytesToFloats_NEON(const uint8_t* bytes, float* floats, size_t count);

// Destination row |out| of the turn, four pixels at a time, where the row's source position is
// (saDi + ca dj, caDi - sa dj) about the centre; returns the first column left to the caller.
template <typename Source>
using DerotateRowKernel = int (*)(const Source* source, float* out, float saDi, float caDi,
                                  float ca, float sa);
int DerotateRow_SSE2(const float* source, float* out, float saDi, float caDi, float ca, float sa);
int DerotateRow_SSE2(const uint8_t* source, float* out, float saDi, float caDi, float ca, float sa);
int DerotateRow_NEON(const float* source, float* out, float saDi, float caDi, float ca, float sa);
int DerotateRow_NEON(const uint8_t* source, float* out, float saDi, float caDi, float ca, float sa);

}  // namespace vmx
