// Vector pieces of the fused preprocessing that live in translation units of their own.
#pragma once

#include <stdint.h>

namespace vmx {

#if defined(__x86_64__)
// table[src[k]] into dst[k], 32 at a time from the start; returns how many were done. Built with
// -mavx2; call only when the CPU has AVX2.
int32_t LookupBytes_AVX2(const uint8_t* src, uint8_t* dst, int32_t count, const uint8_t* table);

// table[] of the pixels of three planes into B, G, R triples, 32 pixels at a time; returns the
// pixels done. An |identity| table is not looked up.
int32_t LookupInterleave_AVX2(const uint8_t* planeB, const uint8_t* planeG, const uint8_t* planeR,
                              uint8_t* dst, int32_t count, const uint8_t* table, bool identity);
#endif

}  // namespace vmx
