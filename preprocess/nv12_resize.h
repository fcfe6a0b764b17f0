// NV12 compaction and bilinear resize: the first stage of every frame.
#pragma once

#include <stdint.h>

namespace vmx {

// Removes row and plane padding from the NV12 frame at |frame| in place, so that it starts with a
// tight |width| x |height| luma plane followed by height/2 chroma rows of |width| bytes. Bytes
// after the tight frame keep the old padded contents. A tight frame is not written at all.
// Returns false, after an error line and without writing, for a null frame or a width above the
// stride or a height above the scanline.
bool CompactNV12(uint8_t* frame, uint32_t width, uint32_t height, uint32_t stride,
                 uint32_t scanline);

// Scales the NV12 frame |src| (row pitch |srcStride| in both planes, chroma |srcStride| x
// |srcHeight| bytes in) bilinearly to a tight |dstWidth| x |dstHeight| NV12 image at |dst|, which
// must hold dstWidth x dstHeight x 3/2 bytes. A destination side below 1 writes nothing.
// Returns false, after an error line and without writing, for null buffers, a source side below 2,
// a stride below the width or an odd destination side, all of which would read or write outside
// the frames.
bool ResizeNV12(const uint8_t* src, uint8_t* dst, int32_t srcWidth, int32_t srcHeight,
                int32_t srcStride, int32_t dstWidth, int32_t dstHeight);

// The plain reference resize, pixel by pixel, for arguments ResizeNV12 has accepted with both
// destination sides at least 1. The fast path must match it byte for byte.
void ResizeNV12_C(const uint8_t* src, uint8_t* dst, int32_t srcWidth, int32_t srcHeight,
                  int32_t srcStride, int32_t dstWidth, int32_t dstHeight);

}  // namespace vmx
