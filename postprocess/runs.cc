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

namespace {

// The vector kernels the switches allow now, or null for the plain loops alone.
RowRunStartsRow ChooseRowRunStarts() {
#if defined(__x86_64__)
  if (UseSimd()) return RowRunStarts_SSE2;
#elif defined(__aarch64__)
  if (UseSimd()) return RowRunStarts_NEON;
#endif
  return nullptr;
}

RunEndRow ChooseRunEnd() {
#if defined(__x86_64__)
  if (UseSimd()) return RunEnd_SSE2;
#elif defined(__aarch64__)
  if (UseSimd()) return RunEnd_NEON;
#endif
  return nullptr;
}

FillRunRow ChooseFillRun() {
#if defined(__x86_64__)
  if (UseSimd()) return FillRun_SSE2;
#elif defined(__aarch64__)
  if (UseSimd()) return FillRun_NEON;
#endif
  return nullptr;
}

}  // namespace

int32_t RowRunStarts(const uint8_t* row, int32_t width, int32_t* starts) {
  const RowRunStartsRow kernel = ChooseRowRunStarts();
  if (kernel == nullptr) return RowRunStarts_C(row, width, starts);
  int32_t n = 0;
  starts[n++] = 0;
  int32_t x = 1;
  n += kernel(row, width, starts + n, &x);
  for (; x < width; ++x) {
    if (row[x] != row[x - 1]) starts[n++] = x;
  }
  starts[n] = width;
  return n;
}

size_t RunEnd(const int32_t* values, size_t from, size_t end, int32_t k) {
  const RunEndRow kernel = ChooseRunEnd();
  if (kernel != nullptr) from = kernel(values, from, end, k);
  return RunEnd_C(values, from, end, k);
}

void FillRun(int32_t* values, size_t from, size_t end, int32_t k) {
  const FillRunRow kernel = ChooseFillRun();
  if (kernel != nullptr) from = kernel(values, from, end, k);
  FillRun_C(values, from, end, k);
}

}  // namespace vmx
