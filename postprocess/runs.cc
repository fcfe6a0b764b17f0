#include "postprocess/runs.h"

#include "support/cpu_features.h"

namespace vmx {

int32_t RowRunStarts_C(const uint8_t* row, int32_t width, int32_t* starts) {
  int32_t n = 0;
  starts[n++] = 0;
  for (int32_t x = 1; x < width; ++x) {
    if (row[x] != row[x - 1]) starts[n++] = x;
  }
  starts[n] = width;
  return n;
}

size_t RunEnd_C(const int32_t* values, size_t from, size_t end, int32_t k) {
  while (from < end && values[from] == k) ++from;
  return from;
}

void FillRun_C(int32_t* values, size_t from, size_t end, int32_t k) {
  for (size_t p = from; p < end; ++p) values[p] = k;
}

RunKernels ChooseRunKernels() {
#if defined(__x86_64__)
  if (UseSimd()) return {RowRunStarts_SSE2, RunEnd_SSE2, FillRun_SSE2};
#elif defined(__aarch64__)
  if (UseSimd()) return {RowRunStarts_NEON, RunEnd_NEON, FillRun_NEON};
#endif
  return {RowRunStarts_C, RunEnd_C, FillRun_C};
}

int32_t RowRunStarts(const uint8_t* row, int32_t width, int32_t* starts) {
  return ChooseRunKernels().rowRunStarts(row, width, starts);
}

size_t RunEnd(const int32_t* values, size_t from, size_t end, int32_t k) {
  return ChooseRunKernels().runEnd(values, from, end, k);
}

void FillRun(int32_t* values, size_t from, size_t end, int32_t k) {
  ChooseRunKernels().fillRun(values, from, end, k);
}

}  // namespace vmx
