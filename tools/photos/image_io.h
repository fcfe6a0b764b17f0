// PNG and JPEG files in and out, as 8-bit grey or interleaved RGB pixels.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace vmx {
namespace tool {

// Row-major pixels with no row padding; channels is 1 (grey) or 3 (R, G, B).
struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint8_t> pixels;
};

enum class FileKind { kMissing, kPng, kJpeg, kOther };

// Looks at the first bytes of |path|; kMissing when it cannot be opened.
FileKind SniffFile(const std::string& path);

// Frames above this many pixels are refused rather than risking an allocation the size of a disk;
// it is also the highest limit --max-pixels takes.
constexpr uint64_t kMaxPhotoPixels = uint64_t{1} << 28;

// The default limit on the pixels a photo's header may declare (8192 x 8192): a file of a few
// bytes can declare an image of gigabytes.
constexpr uint64_t kDefaultMaxPixels = uint64_t{1} << 26;

// Reads a PNG or JPEG file as RGB (grey and palette photos are expanded, alpha is dropped).
// A photo whose header declares more than |maxPixels| pixels is refused before any pixel buffer
// is made, and one that the decoder finds damaged (cut short, corrupt data) is refused whole.
// On failure returns false with a sentence in |error| naming the file and the fault.
bool ReadPhoto(const std::string& path, Image* image, std::string* error,
               uint64_t maxPixels = kDefaultMaxPixels);

bool WritePng(const std::string& path, const Image& image, std::string* error);
bool WriteJpeg(const std::string& path, const Image& image, int quality, std::string* error);

}  // namespace tool
}  // namespace vmx
