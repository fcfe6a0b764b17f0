// Bounded copy and fill: the destination's size travels with the count, and misuse is reported by
// a result code instead of an overrun. These are the library's own semantics, kept in a namespace
// away from any platform function of the same name.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vmx {

enum BoundedResult : int32_t {
  kBoundedOk = 0,
  kBoundedNullDest = 22,      // destination untouched
  kBoundedBadDestSize = 34,   // destSize 0 or above kBoundedMaxDestSize; destination untouched
  kBoundedNullSrc = 150,      // memcpy_s: destination cleared
  kBoundedCountTooBig = 162,  // memcpy_s: destination cleared; memset_s: destination filled
  kBoundedOverlap = 182,      // memcpy_s: destination cleared
};

inline constexpr size_t kBoundedMaxDestSize = 0x7fffffff;

// Copies |count| bytes from |src| to |dest|, which holds |destSize| bytes.
int32_t memcpy_s(void* dest, size_t destSize, const void* src, size_t count);

// Sets |count| bytes of |dest|, which holds |destSize| bytes, to the low byte of |value|.
int32_t memset_s(void* dest, size_t destSize, int value, size_t count);

}  // namespace vmx
