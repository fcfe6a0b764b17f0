// Shapes of a model's tensors and the window arithmetic that both the graph check and the graph
// builder work out from them, so that the two agree on every output size and padding.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vmx {

// Far above any segmentation model's tensors; keeps every size computation within range.
constexpr int kMaxModelDimension = 1 << 16;
constexpr size_t kMaxModelTensorElements = size_t{1} << 24;

struct ModelShape {
  int rank = 0;
  int dims[4] = {0, 0, 0, 0};
  size_t Elements() const;
};

bool SameShape(const ModelShape& a, const ModelShape& b);
ModelShape Shape4(int n, int h, int w, int c);

// The shape two inputs broadcast to under TensorFlow's rules (aligned at the last dimension,
// a size of 1 stretched); false when they do not broadcast.
bool BroadcastShape(const ModelShape& a, const ModelShape& b, ModelShape* out);

// "[1" |separator| "2" |separator| "3]" for messages, cut to |outSize| with its NUL.
void ShapeText(const ModelShape& s, const char* separator, char* out, size_t outSize);

struct Window {
  int before = 0;
  int after = 0;
  int out = 0;
};

// TensorFlow's output size and padding of a window along one axis; false when they do not fit.
bool ComputeWindow(int8_t padding, int in, int kernel, int stride, int dilation, Window* w);

// The output size along one axis of the custom transposed convolution: in x stride under same
// padding, (in - 1) x stride + kernel under valid. In 64 bits, for the caller to bound.
int64_t TransposedOutputSize(bool samePadding, int in, int kernel, int stride);

}  // namespace vmx
