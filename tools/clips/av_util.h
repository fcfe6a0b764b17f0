// What the clip reader and the clip writers share of FFmpeg's libraries: the scaler, the error
// text and the display matrix.
#pragma once

#include <stdint.h>

#include <string>

struct SwsContext;

namespace vmx {
namespace tool {

// A libswscale context between two sizes and pixel formats (AVPixelFormat values) with the ranges
// set before it is initialised, which is when swscale picks its conversion: set afterwards, they
// are ignored by the plain copies it picks for formats of the same layout. Null when swscale
// cannot convert.
SwsContext* MakeScaler(int srcWidth, int srcHeight, int srcFormat, bool srcFull, int dstWidth,
                       int dstHeight, int dstFormat, bool dstFull, int flags);

// FFmpeg's words for the error |code| of one of its calls.
std::string AvError(int code);

// How a display matrix shows the stored picture: first mirrored left to right when |mirrored|,
// then turned clockwise by |rotation| degrees (0, 90, 180 or 270, the nearest quarter).
struct DisplayTurn {
  bool mirrored = false;
  int rotation = 0;
};
// |matrix| is FFmpeg's 3 x 3 display matrix (16.16 fixed point, row vectors).
DisplayTurn ReadDisplayMatrix(const int32_t matrix[9]);

}  // namespace tool
}  // namespace vmx
