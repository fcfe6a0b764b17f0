// Which kernel variants may run: the plain reference kernels, the vector kernels of the base
// instruction set (SSE2 on x86-64, NEON on AArch64), or the best this CPU has (AVX2 where
// present). Every optimised kernel keeps its plain twin; one switch limits the choice, so that
// tests run every variant on the same input and compare them byte for byte.
#pragma once

#include <atomic>

namespace vmx {

enum class KernelLevel : int { kPlain = 0, kBase = 1, kBest = 2 };

inline std::atomic<int>& KernelLevelLimit() {
  static std::atomic<int> limit{static_cast<int>(KernelLevel::kBest)};
  return limit;
}

// Limits the kernels to |level| and below everywhere; kBest releases the limit.
inline void LimitKernels(KernelLevel level) {
  KernelLevelLimit().store(static_cast<int>(level), std::memory_order_relaxed);
}

inline void ForcePlainKernels(bool plain) {
  LimitKernels(plain ? KernelLevel::kPlain : KernelLevel::kBest);
}

inline bool PlainKernelsForced() {
  return KernelLevelLimit().load(std::memory_order_relaxed) == static_cast<int>(KernelLevel::kPlain);
}

// Vector kernels of the base instruction set may run.
inline bool UseSimd() {
#if defined(__x86_64__) || defined(__aarch64__)
  return !PlainKernelsForced();
#else
  return false;
#endif
}

// AVX2 is probed once; its kernels live in their own translation units, built with -mavx2.
inline bool UseAvx2() {
#if defined(__x86_64__)
  static const bool has = __builtin_cpu_supports("avx2");
  return has &&
         KernelLevelLimit().load(std::memory_order_relaxed) >= static_cast<int>(KernelLevel::kBest);
#else
  return false;
#endif
}

}  // namespace vmx
