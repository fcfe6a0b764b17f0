// Uniform draws for test fixtures that come out the same with every C++ library. The standard
// fixes the sequence of an engine such as std::mt19937 but not how std::uniform_int_distribution
// and its kin map it onto a range: libc++ draws other numbers than libstdc++ from the same seed,
// and a fixture would change with the library it is built against. The mappings here are the ones
// GCC 12's libstdc++ uses with a 32-bit engine, so fixtures made with it keep their values.
#pragma once

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include <random>
#include <vector>

namespace vmxtest {

// |Engine| yields uniform 32-bit words (std::mt19937 does).
template <typename Engine>
constexpr bool kWordEngine = Engine::min() == 0 && Engine::max() == 0xFFFFFFFFu;

// An integer in [lo, hi], each equally likely: the high half of word x span, with the products
// whose low half falls below 2^32 mod span drawn again (Lemire's nearly divisionless method).
template <typename Engine>
int UniformInt(Engine& engine, int lo, int hi) {
  static_assert(kWordEngine<Engine>, "the engine must yield 32-bit words");
  const uint32_t span = static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo) + 1u;
  if (span == 0) {  // the whole range of int
    return static_cast<int>(static_cast<uint32_t>(lo) + static_cast<uint32_t>(engine()));
  }
  uint64_t product = uint64_t{static_cast<uint32_t>(engine())} * span;
  if (static_cast<uint32_t>(product) < span) {
    const uint32_t threshold = (0u - span) % span;
    while (static_cast<uint32_t>(product) < threshold) {
      product = uint64_t{static_cast<uint32_t>(engine())} * span;
    }
  }
  return static_cast<int>(static_cast<uint32_t>(lo) + static_cast<uint32_t>(product >> 32));
}

// A float in [lo, hi): one word rounded to float and divided by 2^32 (kept below one), then
// scaled onto the range, in float.
template <typename Engine>
float UniformFloat(Engine& engine, float lo, float hi) {
  static_assert(kWordEngine<Engine>, "the engine must yield 32-bit words");
  float unit = static_cast<float>(static_cast<uint32_t>(engine())) / 4294967296.0f;
  if (unit >= 1.0f) unit = nextafterf(1.0f, 0.0f);
  return unit * (hi - lo) + lo;
}

// |count| bytes, each the low byte of one std::mt19937 word: the engine's sequence is fixed by the
// standard, so the bytes are too.
inline std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// A well-mixed byte for a position, so that a read from the wrong row or plane shows up.
inline uint8_t PatternByte(uint64_t a, uint64_t b, uint64_t c = 0) {
  uint64_t x = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full ^
               (c + 1) * 0x165667B19E3779F9ull;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  return static_cast<uint8_t>(x);
}

}  // namespace vmxtest
