// Runs a TensorFlow Lite person-segmentation model on the CPU with XNNPACK: one float32 NHWC
// input, one float32 output. Everything the model needs is copied at load, so the model bytes may
// be released as soon as Create returns. Nothing here logs; failures come back as text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "support/alloc.h"

namespace vmx {

struct ModelShape {
  int rank = 0;
  int dims[4] = {0, 0, 0, 0};
  size_t Elements() const;
};

class ModelRunner {
 public:
  // Loads |size| model bytes and prepares them to run on |threads| threads (1: the calling thread
  // only; 0: one per core). Returns null with the reason in |error| (NUL-terminated, cut to
  // |errorSize|) for a corrupt model or one with an operator, type or shape it cannot run.
  static std::unique_ptr<ModelRunner> Create(const uint8_t* bytes, size_t size, int threads, char* error,
                                             size_t errorSize);
  ~ModelRunner();
  ModelRunner(const ModelRunner&) = delete;
  ModelRunner& operator=(const ModelRunner&) = delete;

  // The model's input (N, H, W, C) and output shapes as the model file states them.
  const ModelShape& InputShape() const { return inputShape_; }
  const ModelShape& OutputShape() const { return outputShape_; }

  // Runs the model on |inputCount| floats (exactly InputShape().Elements()) and writes
  // OutputShape().Elements() floats to |output|, which holds |outputCount|. Complete on return.
  // A runner holds its own input and output buffers: one thread at a time.
  bool Run(const float* input, size_t inputCount, float* output, size_t outputCount, char* error,
           size_t errorSize);

  // Defined with the runner; public only so that its graph builder can fill it.
  struct Impl;

 private:
  struct PrivateTag {};

 public:
  // Only Create can name the tag, so every runner comes from the failable allocator.
  explicit ModelRunner(PrivateTag) {}

 private:
  Impl* impl_ = nullptr;
  ModelShape inputShape_;
  ModelShape outputShape_;
};

}  // namespace vmx
