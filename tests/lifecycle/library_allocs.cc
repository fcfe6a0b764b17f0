#include "tests/lifecycle/library_allocs.h"

#include <stdlib.h>

#include <atomic>

#include "support/alloc.h"

#if defined(__SANITIZE_ADDRESS__)
// Also leaves out the malloc and free replacements at the end, as the sanitizer brings its own.
#define VMXTEST_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VMXTEST_SANITIZER 1
#endif
#endif

#ifdef VMXTEST_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

namespace vmxtest {
namespace {

// Nothing here may allocate: it runs inside malloc and free.
constexpr int kMaxWatched = 256;

// Fixed arrays keep recording free of allocation. |requests| goes on counting past kMaxWatched,
// while |granted| stops there.
struct Watch {
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  bool active = false;
  int failNth = 0;
  int requests = 0;
  LibraryRequest requestSites[kMaxWatched] = {};
  int granted = 0;
  LibraryAlloc allocs[kMaxWatched];
  uint64_t frees = 0;
  uint64_t (*tick)() = nullptr;
};

Watch gWatch;
// Set between a granted request and the allocation that serves it, on the requesting thread.
thread_local size_t tPendingBytes = 0;

// Not reentrant: freeing memory while holding it would enter OnFreed on the same thread and spin
// forever.
struct Lock {
  Lock() {
    while (gWatch.busy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~Lock() { gWatch.busy.clear(std::memory_order_release); }
};

// Returns true to refuse. With failNth 2, the second request is refused and leaves no pending
// size, so no later block is taken for it.
bool OnRequest(size_t bytes, const vmx::AllocSite& site) {
  Lock lock;
  if (!gWatch.active) return false;
  const int n = ++gWatch.requests;
  const bool refuse = n == gWatch.failNth;
  if (n <= kMaxWatched) {
    LibraryRequest& r = gWatch.requestSites[n - 1];
    r.bytes = bytes;
    r.file = site.file != nullptr ? site.file : "";
    r.function = site.function != nullptr ? site.function : "";
    r.line = site.line;
    r.refused = refuse;
  }
  if (refuse) return true;
  tPendingBytes = bytes;
  return false;
}

// A pending size of 100 accepts blocks of 100 to 116 bytes; others pass by and leave it pending.
// Threads with nothing pending return before taking the lock.
void OnAllocated(const void* ptr, size_t bytes) {
  const size_t pending = tPendingBytes;
  // new[] may add a small array cookie to the request.
  if (pending == 0 || ptr == nullptr || bytes < pending || bytes > pending + 16) return;
  tPendingBytes = 0;
  Lock lock;
  if (!gWatch.active || gWatch.granted >= kMaxWatched) return;
  LibraryAlloc& a = gWatch.allocs[gWatch.granted++];
  a = LibraryAlloc();
  // Records the size asked for, without the cookie.
  a.bytes = pending;
  a.ptr = ptr;
}

void OnFreed(const void* ptr) {
  if (ptr == nullptr) return;
  uint64_t (*tick)() = nullptr;
  LibraryAlloc* hit = nullptr;
  {
    Lock lock;
    if (!gWatch.active) return;
    for (int i = 0; i < gWatch.granted; ++i) {
      // The heap reuses addresses, so several records may share one pointer; only the one not yet
      // freed is meant.
      if (gWatch.allocs[i].ptr == ptr && !gWatch.allocs[i].freed) {
        hit = &gWatch.allocs[i];
        hit->freed = true;
        hit->freeOrder = ++gWatch.frees;
        tick = gWatch.tick;
        break;
      }
    }
  }
  // Outside the lock: the tick source may take locks of its own (never while freeing ours).
  if (hit != nullptr && tick != nullptr) hit->freeTick = tick();
}

#ifdef VMXTEST_SANITIZER
void SanitizerMallocHook(const volatile void* ptr, size_t bytes) {
  OnAllocated(const_cast<const void*>(ptr), bytes);
}
void SanitizerFreeHook(const volatile void* ptr) { OnFreed(const_cast<const void*>(ptr)); }
#endif

void InstallAllocationObservers() {
#ifdef VMXTEST_SANITIZER
  // The static limits this to once per process; a second registration would report each block
  // twice.
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(SanitizerMallocHook, SanitizerFreeHook) != 0;
  (void)installed;
#endif
}

}  // namespace

LibraryAllocs::LibraryAllocs() {
  InstallAllocationObservers();
  {
    Lock lock;
    gWatch.failNth = 0;
    gWatch.requests = 0;
    gWatch.granted = 0;
    gWatch.frees = 0;
    gWatch.tick = nullptr;
    gWatch.active = true;
  }
  vmx::SetAllocFailHook(&OnRequest);
}

LibraryAllocs::~LibraryAllocs() {
  vmx::SetAllocFailHook(nullptr);
  Lock lock;
  gWatch.active = false;
}

// |n| counts from construction, not from this call: after three requests, FailNth(4) refuses the
// next one.
void LibraryAllocs::FailNth(int n) {
  Lock lock;
  gWatch.failNth = n;
}

void LibraryAllocs::SetTickSource(uint64_t (*tick)()) {
  Lock lock;
  gWatch.tick = tick;
}

std::vector<size_t> LibraryAllocs::Requests() const {
  std::vector<size_t> sizes;
  for (const LibraryRequest& r : RequestSites()) sizes.push_back(r.bytes);
  return sizes;
}

std::vector<LibraryRequest> LibraryAllocs::RequestSites() const {
  // Copied to the stack under the lock; the vector allocates, so it is built after the lock is
  // released.
  LibraryRequest copy[kMaxWatched];
  int n;
  {
    Lock lock;
    n = gWatch.requests < kMaxWatched ? gWatch.requests : kMaxWatched;
    for (int i = 0; i < n; ++i) copy[i] = gWatch.requestSites[i];
  }
  return std::vector<LibraryRequest>(copy, copy + n);
}

int LibraryAllocs::RequestCount() const {
  Lock lock;
  return gWatch.requests;
}

std::vector<LibraryAlloc> LibraryAllocs::Granted() const {
  LibraryAlloc copy[kMaxWatched];
  int n;
  {
    Lock lock;
    n = gWatch.granted;
    for (int i = 0; i < n; ++i) copy[i] = gWatch.allocs[i];
  }
  return std::vector<LibraryAlloc>(copy, copy + n);
}

size_t LibraryAllocs::Live() const {
  Lock lock;
  size_t live = 0;
  for (int i = 0; i < gWatch.granted; ++i) live += gWatch.allocs[i].freed ? 0 : 1;
  return live;
}

}  // namespace vmxtest

#ifndef VMXTEST_SANITIZER
// The interposer: every allocation of the process passes here on its way to glibc's allocator,
// so the library's own requests can be matched with the blocks that serve them.
extern "C" {
void* __libc_malloc(size_t bytes);
void __libc_free(void* ptr);

__attribute__((visibility("default"))) void* malloc(size_t bytes) noexcept {
  void* ptr = __libc_malloc(bytes);
  vmxtest::OnAllocated(ptr, bytes);
  return ptr;
}

__attribute__((visibility("default"))) void free(void* ptr) noexcept {
  // Must come before the release: afterwards another thread could be given the same address and
  // the records would be confused.
  vmxtest::OnFreed(ptr);
  __libc_free(ptr);
}
}  // extern "C"
#endif
