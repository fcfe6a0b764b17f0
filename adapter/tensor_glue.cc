#include "adapter/tensor_glue.h"

#include <math.h>

namespace vmx {

BilinearTap BilinearTapAt(int destIndex, int sourceSize, int destSize) {
  double s = (destIndex + 0.5) * sourceSize / destSize - 0.5;
  if (s < 0.0) s = 0.0;
  if (s > sourceSize - 1) s = sourceSize - 1;
  BilinearTap tap;
  tap.lo = static_cast<int>(s);
  tap.hi = tap.lo + 1 < sourceSize ? tap.lo + 1 : sourceSize - 1;
  tap.weight = static_cast<float>(s - tap.lo);
  return tap;
}

namespace {

inline float Blend(float a, float b, float weight) { return a * (1.0f - weight) + b * weight; }

}  // namespace

// Column taps are the same for every row: worked out once per call for rows up to this wide,
// on the stack, since a run allocates nothing.
constexpr int kCachedColumns = 1024;

void TensorToModelInput(const uint8_t* bgr, int width, int height, int32_t layout, float* rgb,
                        int modelWidth, int modelHeight) {
  BilinearTap columns[kCachedColumns];
  const bool cached = modelWidth <= kCachedColumns;
  if (cached) {
    for (int x = 0; x < modelWidth; ++x) columns[x] = BilinearTapAt(x, width, modelWidth);
  }
  const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
  const bool planar = layout == kLayoutPlanar;
  // Distance between two pixels of one row, and between two rows.
  const size_t pixelStep = planar ? 1 : 3;
  const size_t rowStep = pixelStep * static_cast<size_t>(width);
  for (int y = 0; y < modelHeight; ++y) {
    const BilinearTap ty = BilinearTapAt(y, height, modelHeight);
    float* out = rgb + static_cast<size_t>(y) * modelWidth * 3;
    for (int m = 0; m < 3; ++m) {
      const int t = 2 - m;  // the model wants R, G, B; the tensor holds B, G, R
      const uint8_t* base = bgr + (planar ? t * plane : static_cast<size_t>(t));
      const uint8_t* top = base + ty.lo * rowStep;
      const uint8_t* bottom = base + ty.hi * rowStep;
      for (int x = 0; x < modelWidth; ++x) {
        const BilinearTap tx = cached ? columns[x] : BilinearTapAt(x, width, modelWidth);
        const float a = Blend(top[tx.lo * pixelStep], top[tx.hi * pixelStep], tx.weight);
        const float b = Blend(bottom[tx.lo * pixelStep], bottom[tx.hi * pixelStep], tx.weight);
        out[3 * static_cast<size_t>(x) + m] = Blend(a, b, ty.weight) / 255.0f;
      }
    }
  }
}

uint8_t QuantizeProbability(float p) {
  constexpr double kMaxSteps = 255 - kMaskZeroPoint;
  constexpr double kMinSteps = -kMaskZeroPoint;
  // NaN and everything up to one half must land at or below the zero point, the rest above it;
  // rounding the logit alone would put probabilities just above one half on the zero point.
  if (!(p > 0.5f)) {
    if (!(p > 0.0f)) return 0;
    double steps = (log(p) - log1p(-static_cast<double>(p))) / kMaskScale;
    steps = steps < kMinSteps ? kMinSteps : round(steps);
    return static_cast<uint8_t>(kMaskZeroPoint + static_cast<int>(steps > 0.0 ? 0.0 : steps));
  }
  if (p >= 1.0f) return 255;
  double steps = (log(p) - log1p(-static_cast<double>(p))) / kMaskScale;
  steps = steps > kMaxSteps ? kMaxSteps : round(steps);
  return static_cast<uint8_t>(kMaskZeroPoint + static_cast<int>(steps < 1.0 ? 1.0 : steps));
}

size_t FindNonProbability(const float* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!(values[i] >= 0.0f && values[i] <= 1.0f)) return i;
  }
  return count;
}

void ProbabilitiesToTensor(const float* prob, int probWidth, int probHeight, uint8_t* out,
                           int width, int height) {
  BilinearTap columns[kCachedColumns];
  const bool cached = width <= kCachedColumns;
  if (cached) {
    for (int x = 0; x < width; ++x) columns[x] = BilinearTapAt(x, probWidth, width);
  }
  for (int y = 0; y < height; ++y) {
    const BilinearTap ty = BilinearTapAt(y, probHeight, height);
    const float* top = prob + static_cast<size_t>(ty.lo) * probWidth;
    const float* bottom = prob + static_cast<size_t>(ty.hi) * probWidth;
    for (int x = 0; x < width; ++x) {
      const BilinearTap tx = cached ? columns[x] : BilinearTapAt(x, probWidth, width);
      const float a = Blend(top[tx.lo], top[tx.hi], tx.weight);
      const float b = Blend(bottom[tx.lo], bottom[tx.hi], tx.weight);
      out[static_cast<size_t>(y) * width + x] = QuantizeProbability(Blend(a, b, ty.weight));
    }
  }
}

}  // namespace vmx
