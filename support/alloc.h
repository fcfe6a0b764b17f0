// Every heap allocation of the library goes through these helpers, so that a test can make any one
// of them fail and prove that each failure path releases what was built before it.
#pragma once

#include <stddef.h>
#include <stdlib.h>

#include <new>

namespace vmx {

// Where a helper was called from, filled in by the compiler at the call, so that a fault sweep can
// tell the call sites apart without any change to them.
struct AllocSite {
  const char* file;
  const char* function;
  int line;
  static constexpr AllocSite Here(const char* file = __builtin_FILE(),
                                  const char* function = __builtin_FUNCTION(),
                                  int line = __builtin_LINE()) {
    return AllocSite{file, function, line};
  }
};

// Returns true to make the allocation of |bytes| at |site| fail. Tests only; null in production.
using AllocFailHook = bool (*)(size_t bytes, const AllocSite& site);
void SetAllocFailHook(AllocFailHook hook);

bool AllocShouldFail(size_t bytes, const AllocSite& site);
inline bool AllocShouldFail(size_t bytes) { return AllocShouldFail(bytes, AllocSite{"", "", 0}); }

// malloc, or null when a test hook refuses.
inline void* MallocBytes(size_t bytes, AllocSite site = AllocSite::Here()) {
  return AllocShouldFail(bytes, site) ? nullptr : malloc(bytes);
}

// Non-throwing new of one object or an array, or null.
template <typename T>
T* NewObject(AllocSite site = AllocSite::Here()) {
  if (AllocShouldFail(sizeof(T), site)) return nullptr;
  return new (std::nothrow) T();
}

// With constructor arguments the call site is not recorded.
template <typename T, typename Arg, typename... Args>
T* NewObject(Arg&& arg, Args&&... args) {
  if (AllocShouldFail(sizeof(T))) return nullptr;
  return new (std::nothrow) T(static_cast<Arg&&>(arg), static_cast<Args&&>(args)...);
}

template <typename T>
T* NewArray(size_t count, AllocSite site = AllocSite::Here()) {
  if (AllocShouldFail(count * sizeof(T), site)) return nullptr;
  return new (std::nothrow) T[count];
}

}  // namespace vmx
