// Full-range NV12 to three 8-bit colour planes.
#pragma once

#include <stdint.h>

namespace vmx {

// Converts the |width| x |height| NV12 image at |inFrame| (row pitch |stride|, chroma plane
// stride x height bytes in) into tight R, G and B planes at |outFrame|, which must hold
// 3 x width x height bytes. Returns false, after an error line and without writing, for a null
// buffer or an odd side; a height below 2 writes nothing and succeeds.
bool ConvertNV12ToRGB(const uint8_t* inFrame, uint8_t* outFrame, int32_t width, int32_t height,
                      int32_t stride);

// The plain reference conversion, block by block; the vector path must match it byte for byte.
bool ConvertNV12ToRGB_C(const uint8_t* inFrame, uint8_t* outFrame, int32_t width, int32_t height,
                        int32_t stride);

}  // namespace vmx
