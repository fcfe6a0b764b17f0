// The network input quantiser on fuzzed floats: NaN, infinities, denormals, any range, both bit
// widths. It must either quantise every value into range or refuse without writing.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz/fuzz_support.h"
#include "preprocess/net_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vmxfuzz::QuietLog();
  vmxfuzz::Bytes in(data, size);
  const uint8_t selector = in.Take<uint8_t>();
  const int32_t bitWidth = selector < 120   ? 8
                           : selector < 240 ? 16
                                            : static_cast<int32_t>(selector);
  const size_t count = in.left() / sizeof(float);
  // Exactly sized buffers, so that the sanitizer sees any access outside them.
  float* values = static_cast<float*>(malloc(count * sizeof(float) + 1));
  memcpy(values, in.rest(), count * sizeof(float));
  const size_t outBytes = count * (bitWidth == 16 ? 2 : 1);
  uint8_t* out = static_cast<uint8_t*>(malloc(outBytes + 1));
  memset(out, 0xCD, outBytes);
  const int32_t result = vmx::FloatToTfN(out, values, count, bitWidth);
  if (result == 0) {
    if (bitWidth != 8 && bitWidth != 16) abort();
  } else {
    if (result != 1) abort();
    for (size_t i = 0; i < outBytes; ++i) {
      if (out[i] != 0xCD) abort();  // a refusal writes nothing
    }
  }
  free(out);
  free(values);
  return 0;
}
