// The network's input: B, G, R floats in the model's layout, then quantised over the frame's range.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vmx {

// Writes the R, G and B planes of |planePixels| bytes each at |rgbPlanes| (R first) into
// 3 x planePixels floats at |netInput| in the order B, G, R: interleaved per pixel for
// |nnVersion| 1, as whole planes for 2. Any other version writes nothing and returns false; the
// caller logs it.
bool ArrangeNetInput(int32_t nnVersion, const uint8_t* rgbPlanes, float* netInput,
                     size_t planePixels);

// Quantises |count| floats at |in| to unsigned |bitWidth|-bit values (8: bytes, 16: 16-bit values
// in machine order) at |out| over the range of the data, widened so that 0.0 falls on a step.
// Returns 0 on success and 1, after an error line and without writing, for a null buffer with
// values to convert, a bit width other than 8 or 16, or a range narrower than 0.01.
int32_t FloatToTfN(uint8_t* out, const float* in, uint64_t count, int32_t bitWidth);

// The plain reference versions of the two, which the vector paths must match byte for byte.
bool ArrangeNetInput_C(int32_t nnVersion, const uint8_t* rgbPlanes, float* netInput,
                       size_t planePixels);
int32_t FloatToTfN_C(uint8_t* out, const float* in, uint64_t count, int32_t bitWidth);

}  // namespace vmx
