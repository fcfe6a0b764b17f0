// Shared by the fuzz targets: a reader over the fuzzer's bytes and a log that drops every line
// (formatting thousands of lines a second to the terminal would be most of the work).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "platform/log_api.h"

namespace vmxfuzz {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Little-endian values from the front; zeros once the input runs out.
  template <typename T>
  T Take() {
    T value{};
    const size_t n = size_ < sizeof(T) ? size_ : sizeof(T);
    memcpy(&value, data_, n);
    data_ += n;
    size_ -= n;
    return value;
  }
  const uint8_t* rest() const { return data_; }
  size_t left() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

inline void DropLine(const __android_logger_data*, const char*) {}
inline void QuietLog() { __android_log_set_logger(&DropLine); }

}  // namespace vmxfuzz
