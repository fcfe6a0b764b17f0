// The per-instance state behind the opaque SegHandle.
#pragma once

#include <stdint.h>

#include <atomic>

// The network's geometry, which the handle's buffers are sized by.
#include "support/geometry.h"
// The resize plan of the frame size in use.
#include "preprocess/resize_plan.h"

namespace vmx {

struct AlgoHandle {
  // Adapter objects, owned by the adapter and released only through DestroyNN.
  void* modelManager = nullptr;
  void* inputTensor = nullptr;   // 1 x 3 x 488 x 488
  void* outputTensor = nullptr;  // 1 x 1 x 122 x 122

  int32_t nnVersion = 0;            // 1: interleaved input, 2: planar input
  const char* modelPath = nullptr;  // the caller's string, used only while SegInit runs

  // Working buffers from malloc, reused by every frame.
  uint8_t* buffNV12Resized = nullptr;    // kRgbBytes; the resize uses the first kNV12Bytes
  uint8_t* buffRgbRotated = nullptr;     // kRgbBytes
  float* netInputDirectFloat = nullptr;  // kRgbBytes floats
  float* netOutDirectFloat = nullptr;    // kMaskCount floats
  float* netOutRotateFloat = nullptr;    // kMaskCount floats

  // Quantisation of the output tensor, refreshed after every run.
  uint8_t quantOffset = 0;
  float quantScale = 0.0f;

  // The resize of the last frame size, kept while frames keep that size (101 KB, untouched
  // until the first frame with dumps off).
  ResizePlan resizePlan;

  // Set while a SegProcess call owns the handle. A second call on the same handle finds it set
  // and is refused at once: it never waits, so the library still takes no lock.
  std::atomic<bool> inUse{false};
};

}  // namespace vmx
