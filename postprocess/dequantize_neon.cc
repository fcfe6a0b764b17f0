// NEON kernel of the output mask: the threshold table as one compare per byte.
#include <arm_neon.h>

#include "postprocess/dequantize.h"

namespace vmx {

size_t ThresholdBytes_NEON(const uint8_t* in, const ByteStep& s, uint8_t* out, size_t count) {
  size_t i = 0;
  const uint8x16_t step = vdupq_n_u8(s.step);
  const uint8x16_t below = vdupq_n_u8(s.below);
  const uint8x16_t above = vdupq_n_u8(s.above);
  for (; i + 16 <= count; i += 16) {
    const uint8x16_t q = vld1q_u8(in + i);
    vst1q_u8(out + i, vbslq_u8(vcgeq_u8(q, step), above, below));
  }
  return i;
}

}  // namespace vmx
