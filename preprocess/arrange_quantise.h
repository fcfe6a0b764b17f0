// The second of the frame's two passes with dumps off: the turn, the network's layout and the
// quantisation band by band, from the RGB planes resize_to_rgb.h writes straight into the network
// input. The bytes are exactly those of RotateRGB, ArrangeNetInput and FloatToTfN one after
// another.
#pragma once

#include <stdint.h>

namespace vmx {

// Turns the R, G and B planes at |rgbPlanes| (plane k at k x srcStride x srcHeight, rows
// |srcStride| apart) clockwise by |angle| (0, 90, 180 or 270), lays them out in the order B, G, R,
// interleaved per pixel for |nnVersion| 1 or as planes for 2, and writes table[byte] for each
// into |out| (3 x srcWidth x srcHeight bytes, tight). The turned planes may be at most 512 wide.
// Returns false, after an error line and without writing, for anything else.
bool RotateArrangeQuantise(int32_t angle, int32_t nnVersion, const uint8_t* rgbPlanes,
                           int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                           const uint8_t table[256], uint8_t* out);

// The plain reference twin, pixel by pixel; the vector paths must match it byte for byte.
bool RotateArrangeQuantise_C(int32_t angle, int32_t nnVersion, const uint8_t* rgbPlanes,
                             int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                             const uint8_t table[256], uint8_t* out);

}  // namespace vmx
