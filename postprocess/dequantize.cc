#include "postprocess/dequantize.h"

#include <math.h>

#include "support/cpu_features.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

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

// A table that is one byte below a step and another from it on: table[q] = q < step ? below :
// above, with the step in 1 .. 255 (a table of one value has none).
struct ByteStep {
  uint8_t step, below, above;
};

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

// The leading whole blocks of 16 through the step; returns the bytes done.
size_t StepBytes(const uint8_t* in, const ByteStep& s, uint8_t* out, size_t count) {
  size_t i = 0;
#if defined(__x86_64__)
  const __m128i step = _mm_set1_epi8(static_cast<char>(s.step));
  const __m128i below = _mm_set1_epi8(static_cast<char>(s.below));
  const __m128i above = _mm_set1_epi8(static_cast<char>(s.above));
  for (; i + 16 <= count; i += 16) {
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // q >= step exactly where the unsigned maximum of the two is q.
    const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(q, step), q);
    const __m128i value = _mm_or_si128(_mm_and_si128(high, above), _mm_andnot_si128(high, below));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), value);
  }
#elif defined(__aarch64__)
  const uint8x16_t step = vdupq_n_u8(s.step);
  const uint8x16_t below = vdupq_n_u8(s.below);
  const uint8x16_t above = vdupq_n_u8(s.above);
  for (; i + 16 <= count; i += 16) {
    const uint8x16_t q = vld1q_u8(in + i);
    vst1q_u8(out + i, vbslq_u8(vcgeq_u8(q, step), above, below));
  }
#else
  (void)in;
  (void)s;
  (void)out;
  (void)count;
#endif
  return i;
}

}  // namespace

void OutputBytesToMask(const uint8_t* outputData, const uint8_t table[256], uint8_t* connMask,
                       size_t count) {
  // The mask tables are a threshold: two values with one step between them, found in the table
  // itself and compared against instead of looked up.
  ByteStep step{};
  size_t done = 0;
  if (UseSimd() && StepOfTable(table, &step)) done = StepBytes(outputData, step, connMask, count);
  OutputBytesToMask_C(outputData + done, table, connMask + done, count - done);
}

}  // namespace vmx
