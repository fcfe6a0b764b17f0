// The one digest of output buffers in the tests, the bench's instruction-count driver included.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vmxtest {

// The FNV-1a step (xor a byte, multiply by the 64-bit FNV prime) from the basis
// 1469598103934665603, a digit short of FNV's own 14695981039346656037. The digests recorded
// from earlier builds were taken with this basis, so it stays.
inline constexpr uint64_t kFnv1aAltBasis = 1469598103934665603ull;

inline uint64_t Fnv1aAltBasis(const void* data, size_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t hash = kFnv1aAltBasis;
  for (size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  return hash;
}

}  // namespace vmxtest
