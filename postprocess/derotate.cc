#include "postprocess/derotate.h"

#include <math.h>

#include "preprocess/rotate.h"
#include "support/cpu_features.h"

#include "postprocess/derotate_row.h"

namespace vmx {
namespace {

constexpr int kSide = kNetOutputSide;
constexpr float kCentre = kDerotateCentre;

// The vector kernels the switches allow now, or null for the plain loops alone.
BytesToFloatsRow ChooseBytesToFloats() {
#if defined(__x86_64__)
  if (UseSimd()) return BytesToFloats_SSE2;
#elif defined(__aarch64__)
  if (UseSimd()) return BytesToFloats_NEON;
#endif
  return nullptr;
}

template <typename Source>
DerotateRowKernel<Source> ChooseDerotateRow() {
#if defined(__x86_64__)
  if (UseSimd()) return DerotateRow_SSE2;
#elif defined(__aarch64__)
  if (UseSimd()) return DerotateRow_NEON;
#endif
  return nullptr;
}

// Every byte as a float: exact, whichever way it is converted.
void BytesToFloats(const uint8_t* bytes, float* floats, size_t count) {
  size_t i = 0;
  const BytesToFloatsRow kernel = ChooseBytesToFloats();
  if (kernel != nullptr) i = kernel(bytes, floats, count);
  for (; i < count; ++i) floats[i] = static_cast<float>(bytes[i]);
}

}  // namespace

void U8MaskToFloat(const uint8_t* connMask, float* netOutDirectFloat, size_t count) {
  BytesToFloats(connMask, netOutDirectFloat, count);
}

namespace {

// The geometry of DerotateMask_C for a source of floats or of mask bytes: a byte source gives the
// floats U8MaskToFloat would have made of it.
template <typename Source>
void DerotatePlain(const Source* source, float* destination, int32_t angle) {
  // 64-bit difference: any int32 angle is accepted, and 360 - angle may not fit 32 bits.
  const float degrees = static_cast<float>(360 - static_cast<int64_t>(angle));
  const float theta = static_cast<float>(static_cast<double>(degrees) * 3.141592653589793 / 180.0);
  const float ca = cosf(theta);
  const float sa = sinf(theta);
  for (int i = 0; i < kSide; ++i) {
    const float di = static_cast<float>(i) - kCentre;
    for (int j = 0; j < kSide; ++j) {
      const float dj = static_cast<float>(j) - kCentre;
      const int32_t sx = static_cast<int32_t>(roundf((sa * di + ca * dj) + kCentre));
      const int32_t sy = static_cast<int32_t>(roundf((ca * di - sa * dj) + kCentre));
      const bool inside = sx >= 0 && sx < kSide && sy >= 0 && sy < kSide;
      destination[i * kSide + j] = inside ? static_cast<float>(source[sy * kSide + sx]) : 0.0f;
    }
  }
}

}  // namespace

void DerotateMask_C(const float* source, float* destination, int32_t angle) {
  DerotatePlain(source, destination, angle);
}

void DerotateMaskBytes_C(const uint8_t* source, float* destination, int32_t angle) {
  DerotatePlain(source, destination, angle);
}

namespace {

// roundf for |x| < 2^23 without the library call: the fraction x - trunc(x) is exact, so halves
// are seen as halves and go away from zero.
inline int32_t RoundHalfAway(float x) {
  int32_t t = static_cast<int32_t>(x);
  const float fraction = x - static_cast<float>(t);
  if (fraction >= 0.5f) {
    ++t;
  } else if (fraction <= -0.5f) {
    --t;
  }
  return t;
}

template <typename Source>
void DerotateFast(DerotateRowKernel<Source> derotateRow, const Source* source, float* destination,
                  int32_t angle) {
  const float degrees = static_cast<float>(360 - static_cast<int64_t>(angle));
  const float theta = static_cast<float>(static_cast<double>(degrees) * 3.141592653589793 / 180.0);
  const float ca = cosf(theta);
  const float sa = sinf(theta);
  // |sa|, |ca| <= 1 and |di|, |dj| <= 60.5 keep every position far inside the exact range.
  for (int i = 0; i < kSide; ++i) {
    const float di = static_cast<float>(i) - kCentre;
    int j = derotateRow(source, destination + i * kSide, sa * di, ca * di, ca, sa);
    for (; j < kSide; ++j) {
      const float dj = static_cast<float>(j) - kCentre;
      const int32_t sx = RoundHalfAway((sa * di + ca * dj) + kCentre);
      const int32_t sy = RoundHalfAway((ca * di - sa * dj) + kCentre);
      const bool inside = sx >= 0 && sx < kSide && sy >= 0 && sy < kSide;
      destination[i * kSide + j] = inside ? static_cast<float>(source[sy * kSide + sx]) : 0.0f;
    }
  }
}

}  // namespace

void DerotateMask(const float* source, float* destination, int32_t angle) {
  const DerotateRowKernel<float> derotateRow = ChooseDerotateRow<float>();
  if (derotateRow == nullptr) {
    DerotateMask_C(source, destination, angle);
    return;
  }
  DerotateFast(derotateRow, source, destination, angle);
}

namespace {

// The quarter and half turns sample whole source pixels: with one of sa, ca within 1e-4 of 0 and
// the other of +-1, every position lies within 0.01 of the integer the exact turn gives (|di|,
// |dj| <= 60.5), far from a rounding boundary. Returns false, writing nothing, for any other
// turn.
bool DerotateWhole(const uint8_t* source, float* destination, int32_t angle) {
  const int64_t turn = ((static_cast<int64_t>(angle) % 360) + 360) % 360;
  if (turn != 90 && turn != 180 && turn != 270) return false;
  const float degrees = static_cast<float>(360 - static_cast<int64_t>(angle));
  const float theta = static_cast<float>(static_cast<double>(degrees) * 3.141592653589793 / 180.0);
  const float ca = cosf(theta);
  const float sa = sinf(theta);
  // The turn back by 360 - angle: 90 has sa = -1, 270 sa = 1, 180 ca = -1.
  const float wantCa = turn == 180 ? -1.0f : 0.0f;
  const float wantSa = turn == 90 ? -1.0f : turn == 270 ? 1.0f : 0.0f;
  if (fabsf(ca - wantCa) > 1e-4f || fabsf(sa - wantSa) > 1e-4f) return false;
  // Destination (i, j) is source (j, 121 - i) for 90, (121 - i, 121 - j) for 180 and
  // (121 - j, i) for 270: the plane turned back by 270, 180 or 90 degrees clockwise, whose bytes
  // then become floats.
  uint8_t turned[kSide * kSide];
  if (turn == 90) {
    RotatePlane270(turned, source, kSide, kSide, kSide, kSide);
  } else if (turn == 180) {
    RotatePlane180(turned, source, kSide, kSide, kSide, kSide);
  } else {
    RotatePlane90(turned, source, kSide, kSide, kSide, kSide, kSide);
  }
  BytesToFloats(turned, destination, kSide * kSide);
  return true;
}

}  // namespace

void DerotateMaskBytes(const uint8_t* source, float* destination, int32_t angle) {
  if (UseShortcuts() && DerotateWhole(source, destination, angle)) return;
  const DerotateRowKernel<uint8_t> derotateRow = ChooseDerotateRow<uint8_t>();
  if (derotateRow == nullptr) {
    DerotateMaskBytes_C(source, destination, angle);
    return;
  }
  DerotateFast(derotateRow, source, destination, angle);
}

}  // namespace vmx
