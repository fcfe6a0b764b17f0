#include "postprocess/derotate.h"

#include <math.h>

#include "support/bounded_memory.h"
#include "support/log.h"

namespace vmx {
namespace {

constexpr int kSide = kNetOutputSide;
constexpr float kCentre = 60.5f;
constexpr char kStageName[] = "SegProcess";

}  // namespace

void U8MaskToFloat(const uint8_t* connMask, float* netOutDirectFloat, size_t count) {
  for (size_t i = 0; i < count; ++i) netOutDirectFloat[i] = static_cast<float>(connMask[i]);
}

void DerotateMask(const float* source, float* destination, int32_t angle) {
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
      destination[i * kSide + j] = inside ? source[sy * kSide + sx] : 0.0f;
    }
  }
}

int32_t DerotateOutputMask(AlgoHandle* algoHandle, int32_t angle, float* outMask) {
  if (algoHandle == nullptr || outMask == nullptr) {
    VLOGE_AS(kStageName, "[E] %s : %d %s invalid mask output: algoHandle(%p), pOut1Buffer(%p)",
             kStageName, static_cast<void*>(algoHandle), static_cast<void*>(outMask));
    return -1;
  }
  const float* netOutDirectFloat = algoHandle->netOutDirectFloat;
  if (algoHandle->nnVersion == 1) {
    float* netOutRotateFloat = algoHandle->netOutRotateFloat;
    if (angle == 0) {
      const int32_t err =
          memcpy_s(netOutRotateFloat, kMaskFloatBytes, netOutDirectFloat, kMaskFloatBytes);
      if (err != 0) {
        VLOGE_AS(kStageName, "[E] %s : %d %s algoHandle->netOutRotateFloat memcpy failed, err = %d\n",
                 kStageName, err);
        return -1;
      }
    } else {
      DerotateMask(netOutDirectFloat, netOutRotateFloat, angle);
    }
    const int32_t err = memcpy_s(outMask, kMaskFloatBytes, netOutRotateFloat, kMaskFloatBytes);
    if (err != 0) {
      VLOGE_AS(kStageName, "[E] %s : %d %s static_cast<float*>(out1->imageBuffer.ptr) memcpy failed, err = %d\n",
               kStageName, err);
      return -1;
    }
    return 0;
  }
  if (algoHandle->nnVersion == 2) {
    if (angle == 0) {
      const int32_t err = memcpy_s(outMask, kMaskFloatBytes, netOutDirectFloat, kMaskFloatBytes);
      if (err != 0) {
        VLOGE_AS(kStageName, "[E] %s : %d %s static_cast<float*>(out1->imageBuffer.ptr) memcpy failed, err = %d\n",
                 kStageName, err);
        return -1;
      }
    } else {
      DerotateMask(netOutDirectFloat, outMask, angle);
    }
    return 0;
  }
  // The input stage refuses other versions first; should one get here, nothing is written.
  VLOGE_AS(kStageName, "[E] %s : %d %s nnVersion error, nnVersion = %d\n", kStageName,
           algoHandle->nnVersion);
  return -1;
}

}  // namespace vmx
