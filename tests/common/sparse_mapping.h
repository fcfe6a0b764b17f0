// Frames whose offsets pass 2^32 bytes, for the tests of 64-bit frame arithmetic.
#pragma once

#include <stdint.h>
#include <sys/mman.h>

namespace vmxtest {

// A large anonymous mapping whose pages exist only once touched: frames past 2^32 bytes of offset
// without gigabytes of memory.
class SparseMapping {
 public:
  explicit SparseMapping(uint64_t bytes) : bytes_(bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  ~SparseMapping() {
    if (data_ != nullptr) munmap(data_, bytes_);
  }
  SparseMapping(const SparseMapping&) = delete;
  SparseMapping& operator=(const SparseMapping&) = delete;
  uint8_t* data() const { return data_; }

 private:
  uint64_t bytes_;
  uint8_t* data_;
};

}  // namespace vmxtest
