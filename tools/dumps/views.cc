#include "tools/dumps/views.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace vmx {
namespace tool {

double PersonShare(const float* mask, int count) {
  if (count <= 0) return 0.0;
  int person = 0;
  for (int i = 0; i < count; ++i) person += mask[i] != 0.0f;
  return static_cast<double>(person) / count;
}

Image FloatGridToImage(const float* values, int width, int height) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = 1;
  image.pixels.resize(size_t{static_cast<size_t>(width)} * height);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const float v = values[i];
    image.pixels[i] = v > 0.0f ? static_cast<uint8_t>(lroundf(std::min(v, 255.0f))) : 0;
  }
  return image;
}

Image ScaleMask(const float* mask, int width, int height, int frameWidth, int frameHeight) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = 1;
  image.pixels.resize(size_t{static_cast<size_t>(width)} * height);
  auto at = [&](int x, int y) { return mask[y * kMaskSide + x] != 0.0f ? 1.0 : 0.0; };
  for (int y = 0; y < height; ++y) {
    // Pixel centres of the frame mapped onto cell centres of the grid.
    const double gy = std::max(0.0, (y + 0.5) * kMaskSide / frameHeight - 0.5);
    const int y0 = std::min(static_cast<int>(gy), kMaskSide - 1);
    const int y1 = std::min(y0 + 1, kMaskSide - 1);
    const double fy = gy - y0;
    for (int x = 0; x < width; ++x) {
      const double gx = std::max(0.0, (x + 0.5) * kMaskSide / frameWidth - 0.5);
      const int x0 = std::min(static_cast<int>(gx), kMaskSide - 1);
      const int x1 = std::min(x0 + 1, kMaskSide - 1);
      const double fx = gx - x0;
      const double value = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) +
                           fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
      image.pixels[size_t{static_cast<size_t>(y)} * width + x] = value >= 0.5 ? 255 : 0;
    }
  }
  return image;
}

Image OverlayMask(const Image& photo, const Image& fullMask) {
  static const int kTint[3] = {255, 40, 160};
  Image image = photo;
  image.channels = 3;
  image.pixels.resize(size_t{static_cast<size_t>(photo.width)} * photo.height * 3);
  for (size_t p = 0; p < size_t{static_cast<size_t>(photo.width)} * photo.height; ++p) {
    const bool person = fullMask.pixels[p] != 0;
    for (int c = 0; c < 3; ++c) {
      const int v = photo.pixels[p * photo.channels + (photo.channels == 3 ? c : 0)];
      image.pixels[p * 3 + c] =
          static_cast<uint8_t>(person ? (v * 3 + kTint[c] * 2) / 5 : v * 2 / 5);
    }
  }
  return image;
}

Image PlanesToImage(const uint8_t* planes, int width, int height, const int order[3]) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = 3;
  const size_t plane = size_t{static_cast<size_t>(width)} * height;
  image.pixels.resize(plane * 3);
  for (size_t p = 0; p < plane; ++p) {
    for (int c = 0; c < 3; ++c) image.pixels[p * 3 + c] = planes[order[c] * plane + p];
  }
  return image;
}

Image BgrToImage(const uint8_t* bgr, int width, int height) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = 3;
  const size_t plane = size_t{static_cast<size_t>(width)} * height;
  image.pixels.resize(plane * 3);
  for (size_t p = 0; p < plane; ++p) {
    for (int c = 0; c < 3; ++c) image.pixels[p * 3 + c] = bgr[p * 3 + 2 - c];
  }
  return image;
}

Image TurnImage(const Image& image, bool mirrored, int clockwise) {
  const int quarter = ((clockwise / 90) % 4 + 4) % 4;
  const int w = image.width, h = image.height, c = image.channels;
  Image turned;
  turned.channels = c;
  turned.width = quarter % 2 ? h : w;
  turned.height = quarter % 2 ? w : h;
  turned.pixels.resize(image.pixels.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int mx = mirrored ? w - 1 - x : x;  // where the mirror puts the pixel
      int tx = mx, ty = y;
      if (quarter == 1) {
        tx = h - 1 - y;
        ty = mx;
      } else if (quarter == 2) {
        tx = w - 1 - mx;
        ty = h - 1 - y;
      } else if (quarter == 3) {
        tx = y;
        ty = w - 1 - mx;
      }
      memcpy(&turned.pixels[(static_cast<size_t>(ty) * turned.width + tx) * c],
             &image.pixels[(static_cast<size_t>(y) * w + x) * c], c);
    }
  }
  return turned;
}

}  // namespace tool
}  // namespace vmx
