// Watches the library's own heap allocations during a test: every request made through the
// allocation helpers (MallocBytes, NewObject, NewArray) is counted, any one of them can be made
// to fail, and each one granted is followed until it is freed. The frees are seen through a
// malloc/free interposer in plain builds and through the sanitizer's allocation hooks in
// sanitizer builds, so the same test proves "nothing leaked" in both.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace vmxtest {

struct LibraryAlloc {
  size_t bytes = 0;
  const void* ptr = nullptr;
  bool freed = false;
  uint64_t freeOrder = 0;  // 1-based among the frees of watched allocations
  uint64_t freeTick = 0;   // the tick source's value when it was freed
};

// One request as the allocation helper saw it, with the helper's call site.
struct LibraryRequest {
  size_t bytes = 0;
  const char* file = "";      // as the compiler spelled it
  const char* function = "";  // the function that called the helper
  int line = 0;
  bool refused = false;
};

// One at a time; installs the library's allocation hook for its lifetime.
class LibraryAllocs {
 public:
  LibraryAllocs();
  ~LibraryAllocs();
  LibraryAllocs(const LibraryAllocs&) = delete;
  LibraryAllocs& operator=(const LibraryAllocs&) = delete;

  // The |n|-th request (1-based) gets null; 0 lets every request through.
  void FailNth(int n);
  // Called at every watched free, e.g. to place it among the fake adapter's calls.
  void SetTickSource(uint64_t (*tick)());

  // Sizes of every request so far, refused ones included.
  std::vector<size_t> Requests() const;
  // The same requests with their call sites (the first 256 of them).
  std::vector<LibraryRequest> RequestSites() const;
  // Number of requests so far, also past the 256 that are kept.
  int RequestCount() const;
  // The granted requests, in the order they were made.
  std::vector<LibraryAlloc> Granted() const;
  // Granted and not yet freed.
  size_t Live() const;
};

}  // namespace vmxtest
