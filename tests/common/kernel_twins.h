// Runs a kernel under each kernel level and compares the vector variants with the plain
// reference twin byte for byte. Shared by the preprocessing and postprocessing twin tests.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/cpu_features.h"

namespace vmxtest {

// Sets both kernel switches and restores the unlimited choice however the test ends. With the
// level alone, the plain level turns the shortcuts off too (the plain twins alone) and a vector
// level allows them.
class LevelGuard {
 public:
  explicit LevelGuard(vmx::KernelLevel level)
      : LevelGuard(level, level != vmx::KernelLevel::kPlain) {}
  LevelGuard(vmx::KernelLevel level, bool shortcuts) {
    vmx::LimitKernels(level);
    vmx::AllowShortcuts(shortcuts);
  }
  ~LevelGuard() { vmx::ForcePlainKernels(false); }
  LevelGuard(const LevelGuard&) = delete;
  LevelGuard& operator=(const LevelGuard&) = delete;
};

inline const char* LevelName(vmx::KernelLevel level) {
  return level == vmx::KernelLevel::kPlain  ? "plain"
         : level == vmx::KernelLevel::kBase ? "base"
                                            : "best";
}

// The vector levels, each compared with the plain one.
inline std::vector<vmx::KernelLevel> VectorLevels() {
  return {vmx::KernelLevel::kBase, vmx::KernelLevel::kBest};
}

// One setting of both switches that a twin runs under besides the plain one.
struct Variant {
  vmx::KernelLevel level;
  bool shortcuts;
};

// Each vector level with the shortcuts, the best one without them, and the shortcuts over the
// plain kernels: every switch on its own must keep the plain bytes.
inline std::vector<Variant> Variants() {
  return {{vmx::KernelLevel::kBase, true},
          {vmx::KernelLevel::kBest, true},
          {vmx::KernelLevel::kBest, false},
          {vmx::KernelLevel::kPlain, true}};
}

inline std::string VariantName(const Variant& v) {
  return std::string(LevelName(v.level)) + (v.shortcuts ? "" : " without shortcuts");
}

// Index of the first differing byte, or -1.
inline long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return -1;
}

// Runs |kernel|(out) under |level| (and |shortcuts|) into |bytes| bytes that start as |fill|. The
// buffer is exactly as large as the output, so a write past it is caught by the sanitizer build.
template <typename Kernel>
std::vector<uint8_t> RunAt(vmx::KernelLevel level, size_t bytes, uint8_t fill, Kernel kernel,
                           bool shortcuts) {
  LevelGuard guard(level, shortcuts);
  std::vector<uint8_t> out(bytes, fill);
  kernel(out.data());
  return out;
}

// The plain output (pre-filled 0xA5) against each variant's (pre-filled 0x5A, or the same when
// |sameFill|, for outputs with bytes no variant writes).
template <typename Kernel>
void ExpectTwinsAgree(size_t bytes, Kernel kernel, const std::string& what, bool sameFill = false) {
  const std::vector<uint8_t> plain = RunAt(vmx::KernelLevel::kPlain, bytes, 0xA5, kernel, false);
  for (const Variant& variant : Variants()) {
    const std::vector<uint8_t> fast =
        RunAt(variant.level, bytes, sameFill ? 0xA5 : 0x5A, kernel, variant.shortcuts);
    const long at = FirstDifference(plain, fast);
    EXPECT_EQ(at, -1) << what << ", " << VariantName(variant) << ": first difference at byte " << at
                      << " (plain " << (at >= 0 ? int{plain[at]} : 0) << ", fast "
                      << (at >= 0 ? int{fast[at]} : 0) << ")";
  }
}

}  // namespace vmxtest
