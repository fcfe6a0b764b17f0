// Helpers shared by the postprocessing tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <regex>
#include <string>
#include <vector>

#include "support/alloc.h"

namespace vmx {

// Makes the n-th allocation (1-based) after construction fail, and counts the allocations made;
// uninstalls itself when it goes.
class FailNthAllocation {
 public:
  explicit FailNthAllocation(int n) {
    target_ = n;
    seen_ = 0;
    SetAllocFailHook(&Hook);
  }
  ~FailNthAllocation() { SetAllocFailHook(nullptr); }
  FailNthAllocation(const FailNthAllocation&) = delete;
  FailNthAllocation& operator=(const FailNthAllocation&) = delete;

  // Allocations attempted so far, the failed one included.
  static int Seen() { return seen_; }
  // Size of each attempt, in order.
  static const std::vector<size_t>& Sizes() { return sizes_; }

 private:
  static bool Hook(size_t bytes) {
    if (seen_ == 0) sizes_.clear();
    sizes_.push_back(bytes);
    return ++seen_ == target_;
  }
  static inline int target_ = 0;
  static inline int seen_ = 0;
  static inline std::vector<size_t> sizes_;
};

// "[E] Name : 12 [Name][12] rest" -> "[E] Name : [Name][] rest": lines whose bracketed pair must
// repeat the function name and line. Returns the text unchanged when the pair does not repeat them.
inline std::string StripRepeatedNameAndLine(const std::string& text) {
  static const std::regex pattern(R"(^\[(\w)\] (\w+) : (\d+) \[\2\]\[\3\])");
  std::smatch m;
  if (!std::regex_search(text, m, pattern)) return text;
  return "[" + m[1].str() + "] " + m[2].str() + " : [" + m[2].str() + "][]" + m.suffix().str();
}

}  // namespace vmx
