#include "support/alloc.h"

#include <atomic>

namespace vmx {
namespace {
std::atomic<AllocFailHook> gAllocFailHook{nullptr};
}  // namespace

void SetAllocFailHook(AllocFailHook hook) { gAllocFailHook.store(hook, std::memory_order_relaxed); }

bool AllocShouldFail(size_t bytes, const AllocSite& site) {
  const AllocFailHook hook = gAllocFailHook.load(std::memory_order_relaxed);
  return hook != nullptr && hook(bytes, site);
}

}  // namespace vmx
