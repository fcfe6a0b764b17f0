// Viewable images of what the library returns: the mask, the mask at the photo's size, an overlay
// of the mask on the photo and the RGB planes.
#pragma once

#include <stdint.h>

#include "tools/photos/image_io.h"

namespace vmx {
namespace tool {

constexpr int kMaskSide = 122;
constexpr int kMaskValues = kMaskSide * kMaskSide;
constexpr int kRgbSide = 488;
constexpr int kRgbPlaneBytes = kRgbSide * kRgbSide;

// Share of the grid's values that mark a person (non-zero), from 0 to 1.
double PersonShare(const float* mask, int count);

// A float grid as grey bytes: values are limited to [0, 255]; not-a-number becomes 0.
Image FloatGridToImage(const float* values, int width, int height);

// The mask grid, which spans the whole frame, resampled bilinearly to |width| x |height| and
// thresholded at one half, so that the result is again 0 or 255. |frameWidth| and |frameHeight|
// are the size of the frame the library saw, which may be one pixel larger than the photo.
Image ScaleMask(const float* mask, int width, int height, int frameWidth, int frameHeight);

// The photo with the person tinted and the background dimmed; |fullMask| has the photo's size.
Image OverlayMask(const Image& photo, const Image& fullMask);

// Three planes of |width| x |height| bytes in the order |order| (indices of R, G and B among the
// planes, for example {0, 1, 2} for R, G, B) as one RGB image.
Image PlanesToImage(const uint8_t* planes, int width, int height, const int order[3]);

// |image| as a player shows it: mirrored left to right first when |mirrored|, then turned
// |clockwise| degrees (0, 90, 180 or 270).
Image TurnImage(const Image& image, bool mirrored, int clockwise);

// Interleaved pixels of three bytes in B, G, R order as an RGB image.
Image BgrToImage(const uint8_t* bgr, int width, int height);

}  // namespace tool
}  // namespace vmx
