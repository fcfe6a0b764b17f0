// From the network's quantised output scores to the 0/255 person mask.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vmx {

// netOutDirectFloat[i] = (outputData[i] - quantOffset) * quantScale, computed in double and
// rounded to float.
void DequantizeOutput(const uint8_t* outputData, uint8_t quantOffset, float quantScale,
                      float* netOutDirectFloat, size_t count);

// In place: 255.0 where the logistic of the score exceeds one half, else 0.0 (NaN gives 0.0).
void ThresholdMask(float* netOutDirectFloat, size_t count);

// connMask[i] = low 8 bits of netOutDirectFloat[i] truncated toward zero to int32; NaN gives 0
// and values beyond the int32 range saturate first.
void FloatMaskToU8(const float* netOutDirectFloat, uint8_t* connMask, size_t count);

// The byte FloatMaskToU8 gives for each output byte after DequantizeOutput and ThresholdMask
// under these quantisation parameters: table[q] for q from 0 to 255.
void MaskTableForQuant(uint8_t quantOffset, float quantScale, uint8_t table[256]);

// connMask[i] = table[outputData[i]]: the three steps above in one pass, for a frame whose
// float scores nobody reads.
void OutputBytesToMask(const uint8_t* outputData, const uint8_t table[256], uint8_t* connMask,
                       size_t count);

// The plain twin of OutputBytesToMask: every byte looked up.
void OutputBytesToMask_C(const uint8_t* outputData, const uint8_t table[256], uint8_t* connMask,
                         size_t count);

// The plain reference versions: the score computed for every byte, expf for every score.
void DequantizeOutput_C(const uint8_t* outputData, uint8_t quantOffset, float quantScale,
                        float* netOutDirectFloat, size_t count);
void ThresholdMask_C(float* netOutDirectFloat, size_t count);

// A mask table that is one byte below a step and another from it on: table[q] = q < step ? below :
// above, with the step in 1 .. 255 (a table of one value has none).
struct ByteStep {
  uint8_t step, below, above;
};

// The leading whole blocks of 16 of |in| through the step into |out| (dequantize_sse2.cc,
// dequantize_neon.cc); returns the bytes done.
using ThresholdBytesRow = size_t (*)(const uint8_t* in, const ByteStep& s, uint8_t* out,
                                     size_t count);
size_t ThresholdBytes_SSE2(const uint8_t* in, const ByteStep& s, uint8_t* out, size_t count);
size_t ThresholdBytes_NEON(const uint8_t* in, const ByteStep& s, uint8_t* out, size_t count);

}  // namespace vmx
