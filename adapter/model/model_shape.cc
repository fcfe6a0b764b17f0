/*
 * Does the arithmetic on tensor shapes: element counts, equality, broadcasting, and the output
 * size and padding of sliding windows. The functions keep no state between calls, and those that
 * can fail return false and leave the message to the caller. ComputeWindow handles one axis, so a
 * 2-D operator calls it for height and for width and joins the two sizes with Shape4.
 */
#include "adapter/model/model_shape.h"

#include <stdio.h>

#include "adapter/model/tflite_reader.h"

namespace vmx {

size_t ModelShape::Elements() const {
  // Starting from 1 makes a shape of rank 0, a scalar, count as one element.
  size_t n = 1;
  for (int i = 0; i < rank; ++i) n *= static_cast<size_t>(dims[i]);
  return n;
}

bool SameShape(const ModelShape& a, const ModelShape& b) {
  if (a.rank != b.rank) return false;
  for (int i = 0; i < a.rank; ++i) {
    if (a.dims[i] != b.dims[i]) return false;
  }
  return true;
}

ModelShape Shape4(int n, int h, int w, int c) {
  ModelShape s;
  s.rank = 4;
  s.dims[0] = n;
  s.dims[1] = h;
  s.dims[2] = w;
  s.dims[3] = c;
  return s;
}

bool BroadcastShape(const ModelShape& a, const ModelShape& b, ModelShape* out) {
  out->rank = a.rank > b.rank ? a.rank : b.rank;
  for (int i = 0; i < out->rank; ++i) {
    // The shorter shape is padded with leading 1s: for [1,32,32,16] and [16], the second reads as
    // 1,1,1,16 and the result is [1,32,32,16]. |out| must be a separate shape, because its rank is
    // written before |a| and |b| are read.
    const int da = i < out->rank - a.rank ? 1 : a.dims[i - (out->rank - a.rank)];
    const int db = i < out->rank - b.rank ? 1 : b.dims[i - (out->rank - b.rank)];
    if (da != db && da != 1 && db != 1) return false;
    out->dims[i] = da > db ? da : db;
  }
  return true;
}

void ShapeText(const ModelShape& s, const char* separator, char* out, size_t outSize) {
  if (out == nullptr || outSize == 0) return;
  int used = snprintf(out, outSize, "[");
  // snprintf returns the length it wanted to write, so |used| reaches |outSize| once the text is
  // cut, and the loop and the closing bracket then stop.
  for (int i = 0; i < s.rank && used >= 0 && static_cast<size_t>(used) < outSize; ++i) {
    used += snprintf(out + used, outSize - static_cast<size_t>(used), "%s%d", i ? separator : "",
                     s.dims[i]);
  }
  if (used >= 0 && static_cast<size_t>(used) < outSize) {
    snprintf(out + used, outSize - static_cast<size_t>(used), "]");
  }
}

bool ComputeWindow(int8_t padding, int in, int kernel, int stride, int dilation, Window* w) {
  if (in < 1 || kernel < 1 || stride < 1 || dilation < 1 || kernel > kMaxModelDimension ||
      stride > kMaxModelDimension || dilation > kMaxModelDimension) {
    return false;
  }
  // In 64 bits, because 65535 x 65536 is beyond an int.
  const int64_t effective = int64_t{kernel - 1} * dilation + 1;
  if (padding == tflite::kPaddingSame) {
    // Same padding keeps ceil(in / stride) outputs and gives the odd cell to the end: in 256,
    // kernel 3, stride 2 gives out 128, total 127 x 2 + 3 - 256 = 1, so before 0 and after 1. A
    // kernel smaller than the stride can make the total negative, which means no padding.
    const int64_t out = (int64_t{in} + stride - 1) / stride;
    int64_t total = (out - 1) * stride + effective - in;
    if (total < 0) total = 0;
    if (total > kMaxModelDimension) return false;
    w->out = static_cast<int>(out);
    w->before = static_cast<int>(total / 2);
    w->after = static_cast<int>(total - total / 2);
    return true;
  }
  if (padding == tflite::kPaddingValid) {
    // Only whole windows count: in 256, kernel 3, stride 2 gives 253 / 2 + 1 = 127.
    if (in < effective) return false;
    w->out = static_cast<int>((in - effective) / stride + 1);
    w->before = w->after = 0;
    return true;
  }
  return false;
}

int64_t TransposedOutputSize(bool samePadding, int in, int kernel, int stride) {
  return samePadding ? int64_t{in} * stride : int64_t{in - 1} * stride + kernel;
}

}  // namespace vmx
