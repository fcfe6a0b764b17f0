#include "tools/corpus/compare_pictures.h"

#include <string.h>

#include <algorithm>

#include "tools/corpus/files.h"
#include "tools/photos/nv12.h"
#if VMX_HAVE_FFMPEG
#include "tools/clips/video_in.h"
#endif

namespace vmx {
namespace tool {

namespace {

// Nearest-neighbour scaling of |image| to |height| rows, its shape kept.
Image ScaleToHeight(const Image& image, int height) {
  Image out;
  out.height = height;
  out.width = std::max(1, static_cast<int>(int64_t{image.width} * height / image.height));
  out.channels = 3;
  out.pixels.resize(size_t{3} * out.width * out.height);
  for (int y = 0; y < out.height; ++y) {
    const int sy = static_cast<int>(int64_t{y} * image.height / out.height);
    for (int x = 0; x < out.width; ++x) {
      const int sx = static_cast<int>(int64_t{x} * image.width / out.width);
      for (int c = 0; c < 3; ++c) {
        out.pixels[(size_t{static_cast<size_t>(y)} * out.width + x) * 3 + c] =
            image.pixels[(size_t{static_cast<size_t>(sy)} * image.width + sx) * image.channels +
                         (image.channels == 3 ? c : 0)];
      }
    }
  }
  return out;
}

}  // namespace

Image DifferenceImage(const Mask& a, const Mask& b) {
  Image out;
  out.width = a.width;
  out.height = a.height;
  out.channels = 3;
  out.pixels.resize(size_t{3} * a.width * a.height);
  static const uint8_t kColours[4][3] = {
      {0, 0, 0}, {40, 110, 240}, {245, 130, 20}, {170, 170, 170}};
  for (size_t i = 0; i < a.values.size(); ++i) {
    const int which = (a.values[i] != 0 ? 2 : 0) + (b.values[i] != 0 ? 1 : 0);
    memcpy(&out.pixels[3 * i], kColours[which], 3);
  }
  return out;
}

Image SideBySide(const std::vector<Image>& panels, int height) {
  Image out;
  out.height = height;
  out.channels = 3;
  constexpr int kGap = 6;
  std::vector<Image> scaled;
  for (const Image& panel : panels) {
    scaled.push_back(ScaleToHeight(panel, height));
    out.width += scaled.back().width + (scaled.size() > 1 ? kGap : 0);
  }
  out.pixels.assign(size_t{3} * out.width * out.height, 255);
  int x0 = 0;
  for (const Image& panel : scaled) {
    for (int y = 0; y < panel.height; ++y) {
      memcpy(&out.pixels[(size_t{static_cast<size_t>(y)} * out.width + x0) * 3],
             &panel.pixels[size_t{static_cast<size_t>(y)} * panel.width * 3],
             size_t{3} * panel.width);
    }
    x0 += panel.width + kGap;
  }
  return out;
}

std::map<int, Image> OverlayPictures(const std::string& path, const std::set<int>& frames) {
  std::map<int, Image> pictures;
#if VMX_HAVE_FFMPEG
  if (frames.empty() || !IsRegularFile(path)) return pictures;
  ClipReader reader;
  std::string error, note;
  if (!reader.Open(path, kDefaultMaxPixels, &error)) return pictures;
  ClipFrame frame;
  for (int ordinal = 0; ordinal <= *frames.rbegin(); ++ordinal) {
    const ClipReader::Result result = reader.Next(&frame, &note);
    if (result == ClipReader::Result::kEnd || result == ClipReader::Result::kFailed) break;
    if (result != ClipReader::Result::kFrame || frames.count(ordinal) == 0) continue;
    Image rgb;
    Nv12ToRgb(frame.nv12.data(), frame.width, frame.height, frame.paddedWidth, frame.paddedHeight,
              &rgb);
    pictures[ordinal] = std::move(rgb);
  }
#else
  (void)path;
  (void)frames;
#endif
  return pictures;
}

Mask Stretch(const Mask& mask, int width, int height) {
  Mask out;
  out.width = width;
  out.height = height;
  out.values.resize(size_t{static_cast<size_t>(width)} * height);
  for (int y = 0; y < height; ++y) {
    const int sy = static_cast<int>(int64_t{y} * mask.height / height);
    for (int x = 0; x < width; ++x) {
      out.values[size_t{static_cast<size_t>(y)} * width + x] =
          mask.values[size_t{static_cast<size_t>(sy)} * mask.width +
                      static_cast<int>(int64_t{x} * mask.width / width)];
    }
  }
  return out;
}

}  // namespace tool
}  // namespace vmx
