// The library as a caller drives it, for the benchmarks and the instruction-count driver: one
// instance over the quiet adapter with its run switched off (the output tensor keeps what was
// written into it, the network answer of seed 0 to begin with), the caller's two output images,
// and SegProcess on a frame.
#pragma once

#include <stdint.h>

#include <vector>

#include "bench/bench_frames.h"
#include "interface/velmorandix.h"

namespace vmxbench {

class Ours {
 public:
  // |g| and |angle| are the frames Run expects; any other frame goes through Describe or RunAs.
  Ours(const FrameGeometry& g, int angle, int nnVersion);
  ~Ours();
  Ours(const Ours&) = delete;
  Ours& operator=(const Ours&) = delete;

  bool Ok() const { return handle_ != nullptr; }
  // Fills the input descriptor as a camera HAL does for every frame.
  void Describe(const FrameGeometry& g, int angle, uint8_t* frame);
  // SegProcess on the frame last described; its result.
  int32_t Process();
  // One frame; a padded frame is compacted in place, as the library does with the caller's.
  bool Run(uint8_t* frame);
  // One frame of another geometry, through the same instance: the camera changed its size.
  bool RunAs(const FrameGeometry& g, uint8_t* frame);

  SegHandle Handle() const { return handle_; }
  int Angle() const { return angle_; }
  // The adapter's output tensor, which stands in for the network's answer.
  uint8_t* NetOut() const;
  // The adapter's input tensor: the quantised network input of the last frame.
  const uint8_t* Tensor() const;
  const uint8_t* Rgb() const { return rgb_.bytes(); }
  const float* Mask() const { return mask_.floats(); }
  // The handle's own bytes, where the library keeps what it learns about a frame size.
  std::vector<uint8_t> State() const;

 private:
  FrameGeometry g_;
  int angle_;
  SegHandle handle_ = nullptr;
  Buffer rgb_, mask_;
  SegImage in_{}, outMask_{}, outRgb_{};
  SegImage* outs_[2] = {&outMask_, &outRgb_};
  SegProcessParams params_{};
};

}  // namespace vmxbench
