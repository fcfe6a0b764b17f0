// Runs of equal values in a row of bytes or in labels, found a vector at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vmx {

// The starts of the runs of equal bytes of |row| (|width| >= 1) into |starts| (room for
// width + 1): the first is 0, and |width| follows the last. Returns the number of runs.
int32_t RowRunStarts(const uint8_t* row, int32_t width, int32_t* starts);

// The first index in [from, end) whose value is not |k|, or |end|.
size_t RunEnd(const int32_t* values, size_t from, size_t end, int32_t k);

// values[from, end) = k.
void FillRun(int32_t* values, size_t from, size_t end, int32_t k);

// The plain twins, value by value.
int32_t RowRunStarts_C(const uint8_t* row, int32_t width, int32_t* starts);
size_t RunEnd_C(const int32_t* values, size_t from, size_t end, int32_t k);
void FillRun_C(int32_t* values, size_t from, size_t end, int32_t k);

// The kernels of each instruction set (runs_sse2.cc, runs_neon.cc), with the signatures above.
int32_t RowRunStarts_SSE2(const uint8_t* row, int32_t width, int32_t* starts);
int32_t RowRunStarts_NEON(const uint8_t* row, int32_t width, int32_t* starts);
size_t RunEnd_SSE2(const int32_t* values, size_t from, size_t end, int32_t k);
size_t RunEnd_NEON(const int32_t* values, size_t from, size_t end, int32_t k);
void FillRun_SSE2(int32_t* values, size_t from, size_t end, int32_t k);
void FillRun_NEON(int32_t* values, size_t from, size_t end, int32_t k);

// The run kernels the switches allow now: a labelling pass takes them once and calls them for
// every row and run, which are many and short.
struct RunKernels {
  int32_t (*rowRunStarts)(const uint8_t* row, int32_t width, int32_t* starts);
  size_t (*runEnd)(const int32_t* values, size_t from, size_t end, int32_t k);
  void (*fillRun)(int32_t* values, size_t from, size_t end, int32_t k);
};
RunKernels ChooseRunKernels();

}  // namespace vmx
