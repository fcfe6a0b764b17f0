#include "postprocess/dequantize.h"

#include <math.h>

namespace vmx {
namespace {

// The conversion saturates and maps NaN to 0, as AArch64's fcvtzs does, so that the host gives
// the device's bytes and no input is undefined behaviour.
inline int32_t TruncateToInt32(float value) {
  if (value != value) return 0;
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value < -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

void DequantizeOutput(const uint8_t* outputData, uint8_t quantOffset, float quantScale,
                      float* netOutDirectFloat, size_t count) {
  const double scale = static_cast<double>(quantScale);
  for (size_t i = 0; i < count; ++i) {
    const int32_t centred = static_cast<int32_t>(outputData[i]) - static_cast<int32_t>(quantOffset);
    netOutDirectFloat[i] = static_cast<float>(static_cast<double>(centred) * scale);
  }
}

void ThresholdMask(float* netOutDirectFloat, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const float v = netOutDirectFloat[i];
    const float p = 1.0f / (expf(-v) + 1.0f);
    netOutDirectFloat[i] = p > 0.5f ? 255.0f : 0.0f;
  }
}

void FloatMaskToU8(const float* netOutDirectFloat, uint8_t* connMask, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const int32_t truncated = TruncateToInt32(netOutDirectFloat[i]);
    connMask[i] = static_cast<uint8_t>(static_cast<uint32_t>(truncated));
  }
}

}  // namespace vmx
