// What camera mode needs of the machine it runs on: a clock, its caches and processor, and other
// work that pushes the library's buffers out of the caches between two frames.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "bench/bench_frames.h"

namespace vmxbench {

// A monotonic clock, in milliseconds.
double Now();

// The data and unified caches of |cpu| as one line ("L1 48 KiB, L2 2048 KiB, ..."); |lastLevel|
// gets the size of the last level, from sysfs or, where sysfs has none, sysconf or 32 MiB.
std::string DescribeCaches(int cpu, size_t* lastLevel);

// The processor's model name from /proc/cpuinfo, or "unknown".
std::string CpuModel();

// Other work between two frames: every cache line of a buffer larger than the last-level cache
// written with ordinary stores (a large memset may use non-temporal stores, which would leave
// the caches as they were).
class Sweep {
 public:
  explicit Sweep(size_t bytes) : buffer_(bytes) {}
  void Touch() {
    uint64_t* p = reinterpret_cast<uint64_t*>(buffer_.bytes());
    const size_t words = buffer_.size() / sizeof(uint64_t);
    ++round_;
    for (size_t i = 0; i < words; i += 8) p[i] = round_ + i;
    asm volatile("" : : "r"(p) : "memory");
  }
  size_t Bytes() const { return buffer_.size(); }

 private:
  Buffer buffer_;
  uint64_t round_ = 0;
};

}  // namespace vmxbench
