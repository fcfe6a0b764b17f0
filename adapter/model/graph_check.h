// Checks a verified model's graph as a whole before anything is built from it. XNNPACK asserts
// rather than fails on some graphs it is given (a value nobody reads gets no memory, and its
// writer's setup then aborts), so every such property is settled here, with a line naming the
// operator and the reason.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "adapter/model/model_runner.h"

namespace vmx {
namespace tflite {
class Reader;
}  // namespace tflite

// Far above any segmentation model's tensors; keeps every size computation within range.
constexpr int kMaxModelDimension = 1 << 16;
constexpr size_t kMaxModelTensorElements = size_t{1} << 24;

// The custom transposed convolution's code and its options: padding (1 same, 2 valid), stride_w,
// stride_h, three int32.
constexpr const char kTransposeConvBias[] = "Convolution2DTransposeBias";
constexpr size_t kTransposeConvOptionsSize = 12;
constexpr int32_t kCustomPaddingSame = 1;
constexpr int32_t kCustomPaddingValid = 2;

struct Window {
  int before = 0;
  int after = 0;
  int out = 0;
};

// TensorFlow's output size and padding of a window along one axis; false when they do not fit.
bool ComputeWindow(int8_t padding, int in, int kernel, int stride, int dilation, Window* w);

bool SameShape(const ModelShape& a, const ModelShape& b);
ModelShape Shape4(int n, int h, int w, int c);
// "[1, 2, 3]" for messages.
void ShapeText(const ModelShape& s, char* out, size_t outSize);

// Every operator is one the runner runs and its two code fields agree; each reads the model input,
// a constant or what an earlier operator wrote, with the type and shape it needs, and writes the
// shape it computes from them; nothing is written twice; everything written is read by a later
// operator or is the model output. On failure writes one line to |error| and returns false.
bool CheckGraph(const tflite::Reader& reader, char* error, size_t errorSize);

}  // namespace vmx
