// Expected byte images of the records the library hands the adapter, to compare with the fake's
// byte copies: a record of |size| zero bytes with the listed fields written little-endian.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace fakenn {

struct Field {
  size_t offset;
  std::vector<uint8_t> bytes;
};

template <typename T>
std::vector<uint8_t> LE(T value) {
  std::vector<uint8_t> bytes(sizeof(T));
  memcpy(bytes.data(), &value, sizeof(T));  // the hosts are little-endian, like the phone
  return bytes;
}
inline Field I32(size_t offset, int32_t v) { return {offset, LE(v)}; }
inline Field U32(size_t offset, uint32_t v) { return {offset, LE(v)}; }
inline Field F32(size_t offset, float v) { return {offset, LE(v)}; }
inline Field Ptr(size_t offset, const void* p) {
  return {offset, LE(reinterpret_cast<uintptr_t>(p))};
}
// |text| and its NUL, in a field of |width| bytes padded with NULs.
inline Field Text(size_t offset, const std::string& text, size_t width) {
  std::vector<uint8_t> bytes(width, 0);
  memcpy(bytes.data(), text.data(), text.size() < width ? text.size() : width);
  return {offset, bytes};
}

inline std::vector<uint8_t> Image(size_t size, std::initializer_list<Field> fields) {
  std::vector<uint8_t> image(size, 0);
  for (const Field& f : fields) {
    for (size_t i = 0; i < f.bytes.size() && f.offset + i < size; ++i)
      image[f.offset + i] = f.bytes[i];
  }
  return image;
}

// The pointer stored at |offset| of a byte copy.
inline const void* PtrAt(const std::vector<uint8_t>& bytes, size_t offset) {
  uintptr_t value = 0;
  if (offset + sizeof(value) <= bytes.size()) memcpy(&value, bytes.data() + offset, sizeof(value));
  return reinterpret_cast<const void*>(value);
}

// Equal size and bytes; on a difference names the first differing offset.
inline ::testing::AssertionResult SameBytes(const std::vector<uint8_t>& actual,
                                            const std::vector<uint8_t>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "size " << actual.size() << ", expected " << expected.size();
  }
  for (size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] != expected[i]) {
      return ::testing::AssertionFailure()
             << "first difference at offset " << i << ": 0x" << std::hex << int(actual[i])
             << ", expected 0x" << int(expected[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace fakenn
