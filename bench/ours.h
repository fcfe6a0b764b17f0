// The library as a caller drives it: one instance over the bench's adapter (whose run costs
// nothing and whose output tensor keeps what the bench wrote into it), the caller's two output
// images, and SegProcess on a frame.
#pragma once

#include <stdint.h>

#include <string>

#include "bench/bench_frames.h"
#include "interface/velmorandix.h"

namespace vmxbench {

// A model file for SegInit; the bench's adapter never looks inside.
const std::string& ModelPath();

class Ours {
 public:
  Ours(const FrameGeometry& g, int angle, int nnVersion);
  ~Ours();
  Ours(const Ours&) = delete;
  Ours& operator=(const Ours&) = delete;

  bool Ok() const { return handle_ != nullptr; }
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
