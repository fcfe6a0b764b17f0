// The connection filter on fuzzed masks of fuzzed sizes, any byte values, against a plain flood
// fill: every 4-connected region of equal value with fewer pixels than a twenty-fifth of the
// image becomes 0, everything else stays.
#include <stdlib.h>

#include <vector>

#include "fuzz/fuzz_support.h"
#include "postprocess/connection_filter.h"

namespace {

std::vector<uint8_t> Expected(const std::vector<uint8_t>& mask, int32_t width, int32_t height) {
  const size_t pixels = mask.size();
  std::vector<int32_t> region(pixels, -1);
  std::vector<int32_t> sizes;
  std::vector<size_t> stack;
  for (size_t start = 0; start < pixels; ++start) {
    if (region[start] >= 0) continue;
    const int32_t id = static_cast<int32_t>(sizes.size());
    sizes.push_back(0);
    region[start] = id;
    stack.push_back(start);
    while (!stack.empty()) {
      const size_t p = stack.back();
      stack.pop_back();
      ++sizes[id];
      const int32_t x = static_cast<int32_t>(p % width), y = static_cast<int32_t>(p / width);
      const int32_t nx[4] = {x - 1, x + 1, x, x};
      const int32_t ny[4] = {y, y, y - 1, y + 1};
      for (int k = 0; k < 4; ++k) {
        if (nx[k] < 0 || nx[k] >= width || ny[k] < 0 || ny[k] >= height) continue;
        const size_t q = static_cast<size_t>(ny[k]) * width + nx[k];
        if (region[q] < 0 && mask[q] == mask[p]) {
          region[q] = id;
          stack.push_back(q);
        }
      }
    }
  }
  const int32_t minArea = static_cast<int32_t>(pixels) / 25;
  std::vector<uint8_t> out = mask;
  for (size_t p = 0; p < pixels; ++p) {
    if (sizes[region[p]] < minArea) out[p] = 0;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vmxfuzz::QuietLog();
  vmxfuzz::Bytes in(data, size);
  const int32_t width = in.Take<uint8_t>() + 1;   // 1 to 256
  const int32_t height = in.Take<uint8_t>() + 1;  // 1 to 256
  const uint8_t levels = in.Take<uint8_t>();      // 0: raw bytes; else values folded to 0/255
  const size_t pixels = static_cast<size_t>(width) * height;
  std::vector<uint8_t> mask(pixels, 0);
  for (size_t p = 0; p < pixels && in.left() > 0; ++p) {
    const uint8_t v = in.rest()[p % in.left()];
    mask[p] = levels == 0 ? v : (v & 1 ? 255 : 0);
  }
  const std::vector<uint8_t> expected = Expected(mask, width, height);
  // Exactly as large as the mask: an access past it is an overflow.
  uint8_t* buffer = static_cast<uint8_t*>(malloc(pixels));
  memcpy(buffer, mask.data(), pixels);
  const int32_t result = vmx::ConnectionFilter(buffer, width, height);
  if (result != 0) abort();
  if (memcmp(buffer, expected.data(), pixels) != 0) abort();
  free(buffer);
  return 0;
}
