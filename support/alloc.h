// Every heap allocation of the library goes through these helpers, so that a test can make any one
// of them fail and prove that each failure path releases what was built before it.
#pragma once

#include <stddef.h>
#include <stdlib.h>

#include <new>

namespace vmx {

// Returns true to make the allocation of |bytes| fail. Tests only; null in production.
using AllocFailHook = bool (*)(size_t bytes);
void SetAllocFailHook(AllocFailHook hook);
bool AllocShouldFail(size_t bytes);

// malloc, or null when the test hook refuses.
inline void* MallocBytes(size_t bytes) { return AllocShouldFail(bytes) ? nullptr : malloc(bytes); }

// Non-throwing new of one object or an array, or null.
template <typename T, typename... Args>
T* NewObject(Args&&... args) {
  if (AllocShouldFail(sizeof(T))) return nullptr;
  return new (std::nothrow) T(static_cast<Args&&>(args)...);
}

template <typename T>
T* NewArray(size_t count) {
  if (AllocShouldFail(count * sizeof(T))) return nullptr;
  return new (std::nothrow) T[count];
}

}  // namespace vmx
