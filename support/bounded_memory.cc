#include "support/bounded_memory.h"

#include <string.h>

namespace vmx {

int32_t memcpy_s(void* dest, size_t destSize, const void* src, size_t count) {
  const uintptr_t d = reinterpret_cast<uintptr_t>(dest);
  const uintptr_t s = reinterpret_cast<uintptr_t>(src);
  // Every condition of success in one test; the diagnosis below runs only on failure.
  if (count != 0 && destSize <= kBoundedMaxDestSize && dest != nullptr && src != nullptr &&
      count <= destSize && (s + count <= d || d + count <= s)) {
    memcpy(dest, src, count);
    return kBoundedOk;
  }
  if (destSize == 0 || destSize > kBoundedMaxDestSize) return kBoundedBadDestSize;
  if (dest == nullptr) return kBoundedNullDest;
  if (src == nullptr) {
    memset(dest, 0, destSize);
    return kBoundedNullSrc;
  }
  if (count > destSize) {
    memset(dest, 0, destSize);
    return kBoundedCountTooBig;
  }
  if ((s < d && s + count > d) || (d < s && d + count > s)) {
    memset(dest, 0, destSize);
    return kBoundedOverlap;
  }
  return kBoundedOk;  // nothing to copy: a count of 0, or src equal to dest
}

int32_t memset_s(void* dest, size_t destSize, int value, size_t count) {
  if (dest != nullptr && destSize <= kBoundedMaxDestSize && count <= destSize) {
    memset(dest, value, count);
    return kBoundedOk;
  }
  if (destSize == 0 || destSize > kBoundedMaxDestSize) return kBoundedBadDestSize;
  if (dest == nullptr) return kBoundedNullDest;
  memset(dest, value, destSize);
  return kBoundedCountTooBig;
}

}  // namespace vmx
