#include "support/alloc.h"

#include <atomic>

namespace vmx {
namespace {
std::atomic<AllocFailHook> gAllocFailHook{nullptr};
std::atomic<AllocSiteFailHook> gAllocSiteFailHook{nullptr};
}  // namespace

void SetAllocFailHook(AllocFailHook hook) { gAllocFailHook.store(hook, std::memory_order_relaxed); }

void SetAllocSiteFailHook(AllocSiteFailHook hook) {
  gAllocSiteFailHook.store(hook, std::memory_order_relaxed);
}

bool AllocShouldFail(size_t bytes, const AllocSite& site) {
  // Both hooks see every request, so that each one's counting stays whole.
  const AllocSiteFailHook siteHook = gAllocSiteFailHook.load(std::memory_order_relaxed);
  const AllocFailHook hook = gAllocFailHook.load(std::memory_order_relaxed);
  const bool siteRefuses = siteHook != nullptr && siteHook(bytes, site);
  const bool refuses = hook != nullptr && hook(bytes);
  return siteRefuses || refuses;
}

}  // namespace vmx
