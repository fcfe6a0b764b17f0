// Frames and buffers shared by the benchmarks: the frame geometries measured, a deterministic
// scene to fill them with, and the network output every pipeline postprocesses.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "interface/velmorandix.h"

namespace vmxbench {

inline constexpr int kSide = 488;
inline constexpr int kMaskSide = 122;
inline constexpr size_t kPlane = static_cast<size_t>(kSide) * kSide;  // 238144
inline constexpr size_t kNV12 = kPlane * 3 / 2;                       // 357216
inline constexpr size_t kRgb = kPlane * 3;                            // 714432
inline constexpr size_t kMask = static_cast<size_t>(kMaskSide) * kMaskSide;

// Zero point and scale of the fixed network output (the bench has the adapter report the same).
inline constexpr int32_t kQuantOffset = 128;
inline constexpr float kQuantScale = 0.0625f;

struct FrameGeometry {
  const char* name;
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  uint32_t scanline;
  bool padded() const { return width != stride || height != scanline; }
  size_t bytes() const { return static_cast<size_t>(stride) * (scanline + height / 2); }
};

// The input descriptor of |frame| as a camera HAL fills it anew for every frame.
inline SegImage CameraDescriptor(const FrameGeometry& g, int angle, uint8_t* frame) {
  SegImage in{};
  in.width = g.width;
  in.height = g.height;
  in.stride = g.stride;
  in.scanline = g.scanline;
  in.format = 1;
  in.angle = angle;
  in.imageBuffer.ptr = frame;
  in.imageBuffer.size = g.bytes();
  return in;
}

inline const std::vector<FrameGeometry>& Geometries() {
  static const std::vector<FrameGeometry> all = {
      {"640x480", 640, 480, 640, 480},
      {"1920x1080", 1920, 1080, 1920, 1080},
      {"1920x1080_s2048_sl1088", 1920, 1080, 2048, 1088},
      {"4032x3024", 4032, 3024, 4032, 3024},
  };
  return all;
}

inline uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// A step from -(n / 2) to n / 2 that is 0 for seed 0.
inline int Centred(uint32_t seed, int n) {
  return static_cast<int>((seed % static_cast<uint32_t>(n) + n / 2) % static_cast<uint32_t>(n)) -
         n / 2;
}

// A camera-like scene: smooth gradients, a bright subject, a little noise, so that neither the
// resize nor the quantiser meets a degenerate frame. |seed| moves and sizes the subject and dims
// the frame, so that frames of one ring differ and the quantiser's stretch varies; seed 0 reaches
// full scale.
inline void FillScene(uint8_t* frame, const FrameGeometry& g, uint32_t seed = 0) {
  memset(frame, 0x5A, g.bytes());
  const double cx = g.width * (0.5 + 0.06 * Centred(seed, 5));
  const double cy = g.height * (0.45 + 0.04 * Centred(seed, 3));
  const double r = g.height * (0.3 - 0.03 * (seed % 4));
  const int gain = 100 - static_cast<int>(seed % 6) * 6;  // percent
  for (uint32_t y = 0; y < g.height; ++y) {
    uint8_t* row = frame + static_cast<size_t>(y) * g.stride;
    for (uint32_t x = 0; x < g.width; ++x) {
      const double dx = x - cx, dy = y - cy;
      int v = static_cast<int>(40 + 120.0 * x / g.width + 60.0 * y / g.height);
      if (dx * dx + dy * dy < r * r) v = 190 + static_cast<int>(Mix(x * 7 + y + seed) % 66);
      v += static_cast<int>(Mix(x + y * 131 + seed * 7919) % 9) - 4;
      v = v * gain / 100;
      row[x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  uint8_t* chroma = frame + static_cast<size_t>(g.stride) * g.scanline;
  for (uint32_t y = 0; y < g.height / 2; ++y) {
    uint8_t* row = chroma + static_cast<size_t>(y) * g.stride;
    for (uint32_t x = 0; x + 1 < g.width; x += 2) {
      row[x] = static_cast<uint8_t>(100 + (x * 50) / g.width + Mix(x + y + seed) % 5);
      row[x + 1] = static_cast<uint8_t>(150 - (y * 60) / g.height + Mix(x * y + 3 + seed) % 5);
    }
  }
}

// The network's quantised answer: a person-sized blob, a few islands that the filter must remove
// and holes it must keep. |seed| moves the blob and the islands; seed 0 is the hot loop's answer.
inline std::vector<uint8_t> NetworkOutput(uint32_t seed = 0) {
  std::vector<uint8_t> out(kMask);
  const int bx = 61 + Centred(seed, 5) * 4, by = 70 - Centred(seed, 3) * 5;
  const int grid = 5 + static_cast<int>(seed % 3);
  for (int y = 0; y < kMaskSide; ++y) {
    for (int x = 0; x < kMaskSide; ++x) {
      const int dx = x - bx, dy = y - by;
      bool person = dx * dx * 4 + dy * dy * 2 < 45 * 45 * 2;
      if ((x / 6) % grid == 0 && (y / 6) % 7 == 0 && (x % 6) < 3 && (y % 6) < 3) person = !person;
      const int noise = static_cast<int>(Mix(x * 977 + y + seed * 131) % 21) - 10;
      out[static_cast<size_t>(y) * kMaskSide + x] =
          static_cast<uint8_t>((person ? 200 : 60) + noise);
    }
  }
  return out;
}

// Page-aligned, touched memory that stays put for the whole run.
class Buffer {
 public:
  explicit Buffer(size_t bytes) : bytes_(bytes) {
    if (posix_memalign(&data_, 4096, bytes > 0 ? bytes : 1) != 0) data_ = nullptr;
    if (data_ != nullptr) memset(data_, 0, bytes_);
  }
  ~Buffer() { free(data_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  uint8_t* bytes() const { return static_cast<uint8_t*>(data_); }
  float* floats() const { return static_cast<float*>(data_); }
  size_t size() const { return bytes_; }

 private:
  void* data_ = nullptr;
  size_t bytes_;
};

}  // namespace vmxbench
