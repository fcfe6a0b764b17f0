// Runs a TensorFlow Lite person-segmentation model on the CPU with XNNPACK: one float32 NHWC
// input, one float32 output. Everything the model needs is copied at load, so the model bytes may
// be released as soon as Create returns. Nothing here logs; failures come back as text.
//
// The model's graph is checked first (graph_check.h), then built into one XNNPACK subgraph
// (graph_builder.h, each operator by its entry in operator_translators.h), and the runtime made
// from it runs on two float areas of the runner's own, bound once at load.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "adapter/model/model_shape.h"
#include "support/alloc.h"

namespace vmx {

class ModelRunner {
 public:
  // Loads |size| model bytes and prepares them to run on |threads| threads (1: the calling thread
  // only; 0: one per core). Returns null with the reason in |error| (NUL-terminated, cut to
  // |errorSize|) for a corrupt model or one with an operator, type or shape it cannot run.
  static std::unique_ptr<ModelRunner> Create(const uint8_t* bytes, size_t size, int threads,
                                             char* error, size_t errorSize);
  ~ModelRunner();
  ModelRunner(const ModelRunner&) = delete;
  ModelRunner& operator=(const ModelRunner&) = delete;

  // The model's input (N, H, W, C) and output shapes as the model file states them.
  const ModelShape& InputShape() const { return inputShape_; }
  const ModelShape& OutputShape() const { return outputShape_; }

  // The areas the model runs on, the same for the runner's whole life: InputShape().Elements()
  // floats that RunInPlace reads, and OutputShape().Elements() floats that it writes (zero before
  // the first run). A caller that fills the input area itself spares a copy each way.
  float* InputArea();
  const float* OutputArea() const;

  // Runs the model on what InputArea() holds and leaves the result in OutputArea(). Complete on
  // return; allocates nothing.
  bool RunInPlace(char* error, size_t errorSize);

  // Runs the model on |inputCount| floats (exactly InputShape().Elements()) and writes
  // OutputShape().Elements() floats to |output|, which holds |outputCount|: RunInPlace with a
  // copy into the input area before and out of the output area after. Complete on return.
  // A runner holds its own input and output areas: one thread at a time.
  bool Run(const float* input, size_t inputCount, float* output, size_t outputCount, char* error,
           size_t errorSize);

 private:
  struct Impl;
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
