// Which kernel variants may run, under two switches. The vector switch limits the instruction
// set: the plain reference kernels, the vector kernels of the base set (SSE2 on x86-64, NEON on
// AArch64), or the best this CPU has (AVX2 where present). The shortcut switch allows the exact
// shortcuts that need no vector code: per-frame tables (the resize's column taps, the score of
// each byte), reuse along runs of equal labels, the quarter turn copied whole, the threshold far
// from zero. Every optimised kernel keeps its plain twin; ForcePlainKernels turns both off, so
// that tests run every variant on the same input and compare them byte for byte. A plane-level
// call reads the switches once, when it starts, and picks its row function then.
#pragma once

#include <atomic>

namespace vmx {

enum class KernelLevel : int { kPlain = 0, kBase = 1, kBest = 2 };

inline std::atomic<int>& KernelLevelLimit() {
  static std::atomic<int> limit{static_cast<int>(KernelLevel::kBest)};
  return limit;
}

inline std::atomic<bool>& ShortcutsAllowedFlag() {
  static std::atomic<bool> allowed{true};
  return allowed;
}

// Limits the vector kernels to |level| and below everywhere; kBest releases the limit. The
// shortcuts are left as they are.
inline void LimitKernels(KernelLevel level) {
  KernelLevelLimit().store(static_cast<int>(level), std::memory_order_relaxed);
}

// Allows or forbids the shortcuts that need no vector code; the vector limit is left as it is.
inline void AllowShortcuts(bool allowed) {
  ShortcutsAllowedFlag().store(allowed, std::memory_order_relaxed);
}

// The one switch to the plain path: no vector kernel and no shortcut (or both back).
inline void ForcePlainKernels(bool plain) {
  LimitKernels(plain ? KernelLevel::kPlain : KernelLevel::kBest);
  AllowShortcuts(!plain);
}

// Neither vector kernels nor shortcuts may run: every call takes its plain twin.
inline bool PlainKernelsForced() {
  return KernelLevelLimit().load(std::memory_order_relaxed) ==
             static_cast<int>(KernelLevel::kPlain) &&
         !ShortcutsAllowedFlag().load(std::memory_order_relaxed);
}

// The exact shortcuts that need no vector code may run.
inline bool UseShortcuts() { return ShortcutsAllowedFlag().load(std::memory_order_relaxed); }

// Vector kernels of the base instruction set may run.
inline bool UseSimd() {
#if defined(__x86_64__) || defined(__aarch64__)
  return KernelLevelLimit().load(std::memory_order_relaxed) >= static_cast<int>(KernelLevel::kBase);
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
