// A caller's NV12 frame laid out as a camera service would, with its output buffers pre-filled so
// that any byte the library writes (or fails to write) shows; model files and digests. Shared by
// the pipeline and reliability tests, the soak and the cross-build digest.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "interface/velmorandix.h"

namespace vmxtest {

inline constexpr float kMaskSentinel = -7.0f;
inline constexpr uint8_t kRgbSentinel = 0xA5;
inline constexpr uint8_t kPaddingByte = 0xEE;

struct Frame {
  // A person-like bright figure on a textured background, varied by |seed|; padding bytes hold
  // kPaddingByte. The buffer is exactly stride x (scanline + height / 2) bytes.
  Frame(uint32_t width, uint32_t height, uint32_t stride, uint32_t scanline, int32_t angle,
        uint32_t seed = 1);
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // Repaints the frame: a bright head and body left of centre on a dark, faintly textured
  // background, neutral chroma; InFigure tells where the figure is.
  void PaintFigure();
  bool InFigure(double x, double y) const;
  // Luma |y| and chroma |uv| everywhere, padding included.
  void PaintFlat(uint8_t y, uint8_t uv);

  int32_t Process(SegHandle handle);
  // The descriptors' fields that a failed frame must leave alone, as they were set up.
  bool DescriptorsUntouched() const;
  bool MaskUntouched() const;
  bool RgbUntouched() const;

  std::vector<uint8_t> pixels;
  std::vector<float> mask;   // 14884 floats
  std::vector<uint8_t> rgb;  // 714432 bytes
  SegImage in{};
  SegImage maskImage{};
  SegImage rgbImage{};
  SegImage spare{};  // stands for entries 2 and on when outImgCnt is raised above 2
  SegImage* outs[5] = {&maskImage, &rgbImage, &spare, &spare, &spare};
  SegProcessParams params{};
};

// What the fake adapter's run writes to make every other mask pixel foreground: the connection
// filter then has 14884 regions to label, which grows its label table seven times.
std::vector<uint8_t> CheckerboardOutput();

// A model file for the fake adapter, removed with the object.
class ModelFile {
 public:
  ModelFile();
  ~ModelFile();
  ModelFile(const ModelFile&) = delete;
  ModelFile& operator=(const ModelFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

// SegInit over |path| with |nnVersion|; the handle, or null after a failure.
SegHandle MakeHandle(const std::string& path, int32_t nnVersion);

}  // namespace vmxtest
