// What the host adapter does between the library's 8-bit tensors and a float segmentation model:
// the input bytes (B, G, R) resampled to the model's input as R, G, B floats in [0, 1], and the
// model's probability map resampled to the output tensor as quantised logits.
//
// Resampling is bilinear with pixel centres aligned (as OpenCV's INTER_LINEAR and TensorFlow's
// half_pixel_centers): destination index d along an axis of source size S and destination size D
// samples s = (d + 0.5) * S / D - 0.5 (in double), clamped to [0, S - 1]; i0 = floor(s),
// i1 = min(i0 + 1, S - 1), w = s - i0 (in float). Each row is blended first,
// a * (1 - wx) + b * wx in float, then the two rows the same way with wy.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vmx {

// The output tensor's quantisation: real value = (q - kMaskZeroPoint) x kMaskScale is the logit
// of the person probability in steps of 1/8, from -16 to +15.875.
inline constexpr int32_t kMaskZeroPoint = 128;
inline constexpr float kMaskScale = 0.125f;

// Input tensor layouts, as the manager's nnVersion names them.
inline constexpr int32_t kLayoutInterleaved = 1;  // B, G, R for each pixel in turn
inline constexpr int32_t kLayoutPlanar = 2;       // the whole B plane, then G, then R

// One destination index's two source indices and the weight of the second.
struct BilinearTap {
  int lo;
  int hi;
  float weight;
};
BilinearTap BilinearTapAt(int destIndex, int sourceSize, int destSize);

// Resamples the |width| x |height| B, G, R bytes at |bgr| (laid out as |layout| says) to
// |modelWidth| x |modelHeight| pixels of R, G, B floats, interleaved, each channel value / 255.
// |layout| must be kLayoutInterleaved or kLayoutPlanar.
void TensorToModelInput(const uint8_t* bgr, int width, int height, int32_t layout, float* rgb,
                        int modelWidth, int modelHeight);

// The output byte of one probability: above kMaskZeroPoint exactly when |p| > 0.5, so that the
// library's own test (logistic of the dequantised value above one half) keeps exactly those
// pixels. Elsewhere q - kMaskZeroPoint is the logit / kMaskScale rounded to nearest and clamped.
uint8_t QuantizeProbability(float p);

// Index of the first value that is not a probability (NaN or outside [0, 1]), or |count|.
size_t FindNonProbability(const float* values, size_t count);

// Resamples the |probWidth| x |probHeight| probability map to |width| x |height| and writes the
// quantised bytes, row by row.
void ProbabilitiesToTensor(const float* prob, int probWidth, int probHeight, uint8_t* out,
                           int width, int height);

}  // namespace vmx
