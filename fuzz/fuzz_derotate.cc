// The mask de-rotation on fuzzed angles (any int32) and fuzzed masks: every output value is 0.0 or
// a value of the source, and a quarter turn within two full turns moves each value exactly.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "postprocess/derotate.h"

namespace {
constexpr int kSide = 122;
constexpr size_t kCount = kSide * kSide;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vmxfuzz::QuietLog();
  vmxfuzz::Bytes in(data, size);
  const int32_t angle = in.Take<int32_t>();
  float* source = static_cast<float*>(malloc(kCount * sizeof(float)));
  // Distinct values tell where each one went; fuzzed bytes, NaN included, when there are any.
  for (size_t i = 0; i < kCount; ++i) source[i] = static_cast<float>(i + 1);
  if (in.left() >= sizeof(float)) {
    const size_t n = in.left() / sizeof(float) < kCount ? in.left() / sizeof(float) : kCount;
    memcpy(source, in.rest(), n * sizeof(float));
  }
  std::vector<uint32_t> present(kCount);
  memcpy(present.data(), source, kCount * sizeof(float));
  std::sort(present.begin(), present.end());
  float* destination = static_cast<float*>(malloc(kCount * sizeof(float)));
  vmx::DerotateMask(source, destination, angle);
  const bool quarter = angle % 90 == 0 && angle >= -720 && angle <= 720;
  // Quarter turns: theta = 360 - angle degrees, with exact sine and cosine.
  const int turns = quarter ? (((360 - angle) / 90) % 4 + 4) % 4 : 0;
  static const int kCos[4] = {1, 0, -1, 0};
  static const int kSin[4] = {0, 1, 0, -1};
  for (int i = 0; i < kSide; ++i) {
    for (int j = 0; j < kSide; ++j) {
      const float got = destination[i * kSide + j];
      if (quarter) {
        // Twice the offsets from the centre (60.5) keep the arithmetic in integers.
        const int di2 = 2 * i - 121, dj2 = 2 * j - 121;
        const int sx = (kSin[turns] * di2 + kCos[turns] * dj2 + 121) / 2;
        const int sy = (kCos[turns] * di2 - kSin[turns] * dj2 + 121) / 2;
        const float want = source[sy * kSide + sx];
        if (memcmp(&got, &want, sizeof(float)) != 0) abort();
        continue;
      }
      if (got == 0.0f) continue;
      uint32_t bits;
      memcpy(&bits, &got, sizeof(bits));
      if (!std::binary_search(present.begin(), present.end(), bits)) abort();
    }
  }
  free(destination);
  free(source);
  return 0;
}
