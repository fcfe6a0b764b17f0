// NV12 frames for the tool: photos to NV12 through the inverse of the library's full-range
// conversion, NV12 back to RGB for viewing, and the byte size of a raw frame.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/photos/image_io.h"

namespace vmx {
namespace tool {

// The library's conversion of one pixel (fixed point, 10 fraction bits, full range).
void Nv12PixelToRgb(int y, int u, int v, uint8_t rgb[3]);

// A photo as a tight NV12 frame. NV12 shares one chroma pair per 2 x 2 block, so a photo with an
// odd side is padded by repeating its last column or row; |paddedRight| and |paddedBottom| say so.
struct Nv12Frame {
  int width = 0;
  int height = 0;
  bool paddedRight = false;
  bool paddedBottom = false;
  std::vector<uint8_t> bytes;  // width x height luma, then height / 2 rows of U, V pairs
};

// Picks for each 2 x 2 block the chroma pair and the four luma bytes whose conversion by
// Nv12PixelToRgb comes closest (least squares) to the photo's pixels. Grey photos come back
// exactly.
void PhotoToNv12(const Image& photo, Nv12Frame* frame);

// Converts an NV12 frame of any size (odd sides use the last chroma pair) to an RGB image with
// the library's arithmetic. |stride| is the row pitch and |scanline| the luma rows in memory.
void Nv12ToRgb(const uint8_t* nv12, int width, int height, int stride, int scanline, Image* rgb);

// Bytes of one raw frame as the library reads it: the luma plane of |scanline| rows, then
// height / 2 chroma rows, every row |stride| bytes.
uint64_t Nv12FrameBytes(uint32_t height, uint32_t stride, uint32_t scanline);

// How many frames a raw file of |fileBytes| holds; false with a sentence in |error| when that is
// not a whole, non-zero number.
bool CountNv12Frames(uint64_t fileBytes, uint32_t width, uint32_t height, uint32_t stride,
                     uint32_t scanline, uint64_t* frames, std::string* error);

}  // namespace tool
}  // namespace vmx
