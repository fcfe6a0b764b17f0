#include "tools/scoring/truth.h"

#include <math.h>
#include <png.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "tools/photos/image_io.h"

namespace vmx {
namespace scoring {

namespace {

// The common truth, an 8-bit grey PNG without alpha, read as it is: a third of the work of
// expanding it to RGB, which matters when every frame of a clip has one. False, with nothing
// said, for any other file; the general reader takes those.
bool ReadGreyPng(const std::string& path, uint64_t maxPixels, BinaryMask* truth) {
  png_image image;
  memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  if (image.format != PNG_FORMAT_GRAY ||
      static_cast<uint64_t>(image.width) * image.height > maxPixels) {
    png_image_free(&image);
    return false;
  }
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  truth->width = static_cast<int>(image.width);
  truth->height = static_cast<int>(image.height);
  for (uint8_t& p : pixels) p = p != 0 ? 255 : 0;
  truth->pixels = std::move(pixels);
  return true;
}

}  // namespace

bool ReadTruthPng(const std::string& path, uint64_t maxPixels, BinaryMask* truth,
                  std::string* error) {
  if (ReadGreyPng(path, maxPixels, truth)) return true;
  tool::Image image;
  if (!tool::ReadPhoto(path, &image, error, maxPixels)) return false;
  truth->width = image.width;
  truth->height = image.height;
  truth->pixels.resize(static_cast<size_t>(image.width) * image.height);
  const uint8_t* rgb = image.pixels.data();
  for (size_t i = 0; i < truth->pixels.size(); ++i, rgb += 3) {
    truth->pixels[i] = (rgb[0] | rgb[1] | rgb[2]) != 0 ? 255 : 0;
  }
  return true;
}

bool SameShape(int width, int height, const BinaryMask& truth) {
  if (width <= 0 || height <= 0 || truth.width <= 0 || truth.height <= 0) return false;
  const double mine = static_cast<double>(width) / height;
  const double theirs = static_cast<double>(truth.width) / truth.height;
  return fabs(mine - theirs) <= 0.01 * theirs;
}

bool ScoreAgainstTruth(const uint8_t* mask, int width, int height, int pitch,
                       const BinaryMask& truth, FrameScore* score, std::vector<uint8_t>* scaled,
                       std::string* error) {
  if (!SameShape(width, height, truth)) {
    *error = "the truth is " + std::to_string(truth.width) + "x" + std::to_string(truth.height) +
             ", the mask " + std::to_string(width) + "x" + std::to_string(height) +
             ": not the same shape (a truth is drawn on the picture as stored, like the tool's "
             "masks)";
    return false;
  }
  scaled->resize(truth.pixels.size());
  if (width == truth.width && height == truth.height) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* from = mask + static_cast<ptrdiff_t>(y) * pitch;
      std::copy(from, from + width, scaled->begin() + static_cast<ptrdiff_t>(y) * width);
    }
  } else {
    ScaleMaskNearest(mask, width, height, pitch, scaled->data(), truth.width, truth.height,
                     truth.width);
  }
  *score = ScoreFrame(scaled->data(), truth.width, truth.pixels.data(), truth.width, truth.width,
                      truth.height);
  return true;
}

void PaintDifferences(const uint8_t* mask, const uint8_t* truth, int width, int height,
                      const uint8_t* rgb, uint8_t* out) {
  const size_t pixels = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < pixels; ++i, rgb += 3, out += 3) {
    const bool m = mask[i] != 0, t = truth[i] != 0;
    // Grey of the picture keeps its shapes visible under the colours.
    const int grey = (rgb[0] * 77 + rgb[1] * 150 + rgb[2] * 29) >> 8;
    if (m && t) {
      out[0] = rgb[0];
      out[1] = rgb[1];
      out[2] = rgb[2];
    } else if (m) {
      out[0] = static_cast<uint8_t>(128 + grey / 2);
      out[1] = static_cast<uint8_t>(grey / 4);
      out[2] = static_cast<uint8_t>(grey / 4);
    } else if (t) {
      out[0] = static_cast<uint8_t>(grey / 4);
      out[1] = static_cast<uint8_t>(grey / 4 + 40);
      out[2] = static_cast<uint8_t>(128 + grey / 2);
    } else {
      out[0] = out[1] = out[2] = static_cast<uint8_t>(grey / 3);
    }
  }
}

}  // namespace scoring
}  // namespace vmx
