// Runs a kernel under each kernel level and compares the vector variants with the plain
// reference twin byte for byte. Shared by the preprocessing and postprocessing twin tests.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/cpu_features.h"

namespace vmx {
namespace twins {

// Restores the unlimited kernel choice however the test ends.
class LevelGuard {
 public:
  explicit LevelGuard(KernelLevel level) { LimitKernels(level); }
  ~LevelGuard() { LimitKernels(KernelLevel::kBest); }
  LevelGuard(const LevelGuard&) = delete;
  LevelGuard& operator=(const LevelGuard&) = delete;
};

inline const char* LevelName(KernelLevel level) {
  return level == KernelLevel::kPlain ? "plain" : level == KernelLevel::kBase ? "base" : "best";
}

// The vector levels, each compared with the plain one.
inline std::vector<KernelLevel> VectorLevels() { return {KernelLevel::kBase, KernelLevel::kBest}; }

// Index of the first differing byte, or -1.
inline long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return -1;
}

// Runs |kernel|(out) under |level| into |bytes| bytes that start as |fill|. The buffer is exactly
// as large as the output, so a write past it is caught by the sanitizer build.
template <typename Kernel>
std::vector<uint8_t> RunAt(KernelLevel level, size_t bytes, uint8_t fill, Kernel kernel) {
  LevelGuard guard(level);
  std::vector<uint8_t> out(bytes, fill);
  kernel(out.data());
  return out;
}

// The plain output (pre-filled 0xA5) against each vector level's (pre-filled 0x5A, or the same
// when |sameFill|, for outputs with bytes no variant writes).
template <typename Kernel>
void ExpectTwinsAgree(size_t bytes, Kernel kernel, const std::string& what, bool sameFill = false) {
  const std::vector<uint8_t> plain = RunAt(KernelLevel::kPlain, bytes, 0xA5, kernel);
  for (KernelLevel level : VectorLevels()) {
    const std::vector<uint8_t> fast = RunAt(level, bytes, sameFill ? 0xA5 : 0x5A, kernel);
    const long at = FirstDifference(plain, fast);
    EXPECT_EQ(at, -1) << what << ", level " << LevelName(level) << ": first difference at byte "
                      << at << " (plain " << (at >= 0 ? int{plain[at]} : 0) << ", vector "
                      << (at >= 0 ? int{fast[at]} : 0) << ")";
  }
}

}  // namespace twins
}  // namespace vmx
