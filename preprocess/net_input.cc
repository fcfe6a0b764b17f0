#include "preprocess/net_input.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "support/log.h"

namespace vmx {

bool ArrangeNetInput(int32_t nnVersion, const uint8_t* rgbPlanes, float* netInput,
                     size_t planePixels) {
  if (nnVersion != 1 && nnVersion != 2) return false;
  const uint8_t* planeR = rgbPlanes;
  const uint8_t* planeG = rgbPlanes + planePixels;
  const uint8_t* planeB = rgbPlanes + 2 * planePixels;
  if (nnVersion == 1) {
    for (size_t k = 0; k < planePixels; ++k) netInput[3 * k] = planeB[k];
    for (size_t k = 0; k < planePixels; ++k) netInput[3 * k + 1] = planeG[k];
    for (size_t k = 0; k < planePixels; ++k) netInput[3 * k + 2] = planeR[k];
  } else {
    float* outB = netInput;
    float* outG = netInput + planePixels;
    float* outR = netInput + 2 * planePixels;
    for (size_t k = 0; k < planePixels; ++k) outB[k] = planeB[k];
    for (size_t k = 0; k < planePixels; ++k) outG[k] = planeG[k];
    for (size_t k = 0; k < planePixels; ++k) outR[k] = planeR[k];
  }
  return true;
}

int32_t FloatToTfN(uint8_t* out, const float* in, uint64_t count, int32_t bitWidth) {
  if ((count > 0 && (out == nullptr || in == nullptr)) || (bitWidth != 8 && bitWidth != 16)) {
    VLOGE("[E] %s : %d Invalid param: out(%p), in(%p), bitWidth(%d)", static_cast<void*>(out),
          static_cast<const void*>(in), bitWidth);
    return 1;
  }
  const double levels = ldexp(1.0, bitWidth) - 1.0;

  // The maximum starts at the smallest positive normal float, not at the lowest float, so an
  // all-zero input has an empty range; NaN compares false and is skipped.
  float minValue = 0.0f;
  float maxValue = FLT_MIN;
  if (count > 0) {
    minValue = FLT_MAX;
    for (uint64_t n = 0; n < count; ++n) {
      if (in[n] < minValue) minValue = in[n];
      if (in[n] > maxValue) maxValue = in[n];
    }
  }

  double lo;
  double hi;
  if (minValue > 0.0f) {
    lo = 0.0;
    hi = maxValue;
  } else {
    const double step = static_cast<double>(maxValue - minValue) / levels;
    const double zero = -static_cast<double>(minValue) / step;
    const double zeroStep = round(zero);
    if (zero == zeroStep) {
      lo = minValue;
      hi = maxValue;
    } else {
      // Widen the range so that 0.0 is exactly representable.
      lo = step * (0.0 - zeroStep);
      hi = step * (levels - zeroStep);
    }
  }

  const double span = hi - lo;
  if (span < 0.01) {
    VLOGE("[E] %s : %d Expect the encoding range to be larger than %lf Got %lf \n", 0.01, span);
    return 1;
  }

  for (uint64_t n = 0; n < count; ++n) {
    double q = round((levels * (static_cast<double>(in[n]) - lo)) / span);
    // NaN, which has no step, becomes 0 rather than an undefined conversion.
    if (!(q >= 0.0)) {
      q = 0.0;
    } else if (q > levels) {
      q = levels;
    }
    if (bitWidth == 8) {
      out[n] = static_cast<uint8_t>(q);
    } else {
      const uint16_t value = static_cast<uint16_t>(q);
      memcpy(out + 2 * n, &value, sizeof(value));
    }
  }
  return 0;
}

}  // namespace vmx
