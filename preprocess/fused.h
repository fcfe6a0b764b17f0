// The frame's preprocessing in two passes, for frames whose intermediate buffers nobody reads:
// the resize and the RGB conversion row pair by row pair, then the turn, the network's layout and
// the quantisation band by band straight into the network input. The bytes are exactly those of
// ResizeNV12, ConvertNV12ToRGB, RotateRGB, ArrangeNetInput and FloatToTfN one after another.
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

// Turns the R, G and B planes at |rgbPlanes| (plane k at k x srcStride x srcHeight, rows
// |srcStride| apart) clockwise by |angle| (0, 90, 180 or 270), lays them out in the order B, G, R,
// interleaved per pixel for |nnVersion| 1 or as planes for 2, and writes table[byte] for each
// into |out| (3 x srcWidth x srcHeight bytes, tight). The turned planes may be at most 512 wide.
// Returns false, after an error line and without writing, for anything else.
bool RotateArrangeQuantise(int32_t angle, int32_t nnVersion, const uint8_t* rgbPlanes,
                           int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                           const uint8_t table[256], uint8_t* out);

// The plain reference twins, pixel by pixel; the vector paths must match them byte for byte.
bool ResizeNV12ToRGB_C(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                       uint8_t* outFrame, int32_t dstWidth, int32_t dstHeight, uint8_t* maxByte);
bool RotateArrangeQuantise_C(int32_t angle, int32_t nnVersion, const uint8_t* rgbPlanes,
                             int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                             const uint8_t table[256], uint8_t* out);

}  // namespace vmx
