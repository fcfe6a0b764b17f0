// A small adapter for long and parallel runs and for the benchmarks: the nine adapter functions
// with no call records and no global lock (each manager and tensor is its own object), so that
// memory stays flat over any number of frames and threads only meet inside the library. A run
// echoes the input's green channel, nearest neighbour, in the layout of the manager's nnVersion,
// like the recording fake's echo mode; the quantisation query answers offset 0 and scale 1.0.
// After KeepOutput a run costs nothing instead.
#pragma once

#include <stdint.h>

#define QUIETNN_API __attribute__((visibility("default")))

namespace quietnn {

// Managers and tensors created and not yet destroyed, process-wide.
QUIETNN_API int64_t LiveManagers();
QUIETNN_API int64_t LiveTensors();
// Calls the adapter refused (unknown handles, wrong sizes, runs without a model).
QUIETNN_API int64_t Refusals();

// Called on entry to every run until cleared with null, on the running thread, so that a test can
// hold a frame inside the library while it does something else.
QUIETNN_API void SetRunHook(void (*hook)());

// From now on, process-wide, a run checks its arguments and leaves the output tensor as the caller
// last wrote it, and the quantisation query answers |offset| and |scale|: a benchmark of
// SegProcess then measures the library's own work, over a network answer of its choice.
QUIETNN_API void KeepOutput(int32_t offset, float scale);

}  // namespace quietnn
