// The first of the frame's two passes with dumps off: the resize and the RGB conversion row pair
// by row pair, each pair converted while it is still in the nearest cache, with the largest byte
// the quantisation table needs. The bytes are exactly those of ResizeNV12 then ConvertNV12ToRGB;
// arrange_quantise.h takes the planes on from there.
#pragma once

#include <stdint.h>

namespace vmx {

struct ResizePlan;

// Scales the NV12 frame |src| (arguments as for ResizeNV12) to |dstWidth| x |dstHeight| and
// converts it into tight R, G and B planes at |outFrame| (3 x dstWidth x dstHeight bytes), as
// ResizeNV12 followed by ConvertNV12ToRGB with a row pitch of dstWidth; |maxByte| receives the
// largest byte of the three planes. Both destination sides must be even, at least 2, and the
// width at most 512. Returns false, after an error line and without writing, otherwise.
// With a |plan| (kept by the caller between frames) the resize runs through it where the vector
// kernels allow; the plan is rebuilt whenever the sizes differ from the ones it was made for.
bool ResizeNV12ToRGB(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                     uint8_t* outFrame, int32_t dstWidth, int32_t dstHeight, uint8_t* maxByte,
                     ResizePlan* plan = nullptr);

// The plain reference twin, pixel by pixel; the vector paths must match it byte for byte.
bool ResizeNV12ToRGB_C(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                       uint8_t* outFrame, int32_t dstWidth, int32_t dstHeight, uint8_t* maxByte);

}  // namespace vmx
