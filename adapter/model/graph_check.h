// Checks a verified model's graph as a whole before anything is built from it. XNNPACK asserts
// rather than fails on some graphs it is given (a value nobody reads gets no memory, and its
// writer's setup then aborts), so every such property is settled here, with a line naming the
// operator and the reason.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "adapter/model/model_shape.h"

namespace vmx {
namespace tflite {
class Reader;
}  // namespace tflite

// The custom transposed convolution's code and its options: padding (1 same, 2 valid), stride_w,
// stride_h, three int32.
constexpr const char kTransposeConvBias[] = "Convolution2DTransposeBias";
constexpr size_t kTransposeConvOptionsSize = 12;
constexpr int32_t kCustomPaddingSame = 1;
constexpr int32_t kCustomPaddingValid = 2;

// Every operator is one the runner runs and its two code fields agree; each reads the model input,
// a constant or what an earlier operator wrote, with the type and shape it needs, and writes the
// shape it computes from them; nothing is written twice; everything written is read by a later
// operator or is the model output. On failure writes one line to |error| and returns false.
bool CheckGraph(const tflite::Reader& reader, char* error, size_t errorSize);

}  // namespace vmx
