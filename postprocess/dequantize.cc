#include "postprocess/dequantize.h"

#include <math.h>

#include "support/cpu_features.h"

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

inline float Dequantize(uint8_t q, uint8_t quantOffset, double scale) {
  const int32_t centred = static_cast<int32_t>(q) - static_cast<int32_t>(quantOffset);
  return static_cast<float>(static_cast<double>(centred) * scale);
}

inline float Threshold(float v) {
  const float p = 1.0f / (expf(-v) + 1.0f);
  return p > 0.5f ? 255.0f : 0.0f;
}

}  // namespace

void DequantizeOutput_C(const uint8_t* outputData, uint8_t quantOffset, float quantScale,
                        float* netOutDirectFloat, size_t count) {
  const double scale = static_cast<double>(quantScale);
  for (size_t i = 0; i < count; ++i) {
    netOutDirectFloat[i] = Dequantize(outputData[i], quantOffset, scale);
  }
}

void DequantizeOutput(const uint8_t* outputData, uint8_t quantOffset, float quantScale,
                      float* netOutDirectFloat, size_t count) {
  if (!UseShortcuts() || count < 256) {
    DequantizeOutput_C(outputData, quantOffset, quantScale, netOutDirectFloat, count);
    return;
  }
  // A byte has 256 values: each score is computed once, with the same formula, and looked up.
  const double scale = static_cast<double>(quantScale);
  float table[256];
  for (int q = 0; q < 256; ++q) table[q] = Dequantize(static_cast<uint8_t>(q), quantOffset, scale);
  for (size_t i = 0; i < count; ++i) netOutDirectFloat[i] = table[outputData[i]];
}

void ThresholdMask_C(float* netOutDirectFloat, size_t count) {
  for (size_t i = 0; i < count; ++i) netOutDirectFloat[i] = Threshold(netOutDirectFloat[i]);
}

void ThresholdMask(float* netOutDirectFloat, size_t count) {
  if (!UseShortcuts()) {
    ThresholdMask_C(netOutDirectFloat, count);
    return;
  }
  // Far from 0 the outcome cannot depend on the last bit of expf: above 1, expf(-v) < 0.37 and
  // p > 0.73; below -1, expf(-v) > 2.7 and p < 0.27. Only scores in between (and NaN) take the
  // exact route.
  for (size_t i = 0; i < count; ++i) {
    const float v = netOutDirectFloat[i];
    if (v > 1.0f) {
      netOutDirectFloat[i] = 255.0f;
    } else if (v < -1.0f) {
      netOutDirectFloat[i] = 0.0f;
    } else {
      netOutDirectFloat[i] = Threshold(v);
    }
  }
}

void FloatMaskToU8(const float* netOutDirectFloat, uint8_t* connMask, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const int32_t truncated = TruncateToInt32(netOutDirectFloat[i]);
    connMask[i] = static_cast<uint8_t>(static_cast<uint32_t>(truncated));
  }
}

void MaskTableForQuant(uint8_t quantOffset, float quantScale, uint8_t table[256]) {
  // Every byte value run through the very functions the stage-by-stage way calls.
  uint8_t bytes[256];
  for (int q = 0; q < 256; ++q) bytes[q] = static_cast<uint8_t>(q);
  float scores[256];
  DequantizeOutput(bytes, quantOffset, quantScale, scores, 256);
  ThresholdMask(scores, 256);
  FloatMaskToU8(scores, table, 256);
}

void OutputBytesToMask_C(const uint8_t* outputData, const uint8_t table[256], uint8_t* connMask,
                         size_t count) {
  for (size_t i = 0; i < count; ++i) connMask[i] = table[outputData[i]];
}

namespace {

bool StepOfTable(const uint8_t table[256], ByteStep* found) {
  int step = 1;
  while (step < 256 && table[step] == table[0]) ++step;
  if (step == 256) return false;
  for (int q = step; q < 256; ++q) {
    if (table[q] != table[step]) return false;
  }
  *found = {static_cast<uint8_t>(step), table[0], table[step]};
  return true;
}

// The vector kernel the switches allow now, or null for the table alone.
ThresholdBytesRow ChooseThresholdBytes() {
#if defined(__x86_64__)
  if (UseSimd()) return ThresholdBytes_SSE2;
#elif defined(__aarch64__)
  if (UseSimd()) return ThresholdBytes_NEON;
#endif
  return nullptr;
}

}  // namespace

void OutputBytesToMask(const uint8_t* outputData, const uint8_t table[256], uint8_t* connMask,
                       size_t count) {
  // The mask tables are a threshold: two values with one step between them, found in the table
  // itself and compared against instead of looked up.
  ByteStep step{};
  size_t done = 0;
  const ThresholdBytesRow thresholdBytes = ChooseThresholdBytes();
  if (thresholdBytes != nullptr && StepOfTable(table, &step)) {
    done = thresholdBytes(outputData, step, connMask, count);
  }
  OutputBytesToMask_C(outputData + done, table, connMask + done, count - done);
}

}  // namespace vmx
