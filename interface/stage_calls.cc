#include "interface/stage_calls.h"

#include "postprocess/derotate.h"
#include "preprocess/nv12_resize.h"
#include "support/bounded_memory.h"
#include "support/log.h"
#include "support/log_texts.h"

namespace vmx {
namespace {

// The de-rotation's lines name the entry point the caller called.
constexpr char kStageName[] = "SegProcess";

}  // namespace

bool CompactNV12(const SegImage& inImg) {
  return CompactNV12(static_cast<uint8_t*>(inImg.imageBuffer.ptr), inImg.width, inImg.height,
                     inImg.stride, inImg.scanline);
}

int32_t DerotateOutputMask(AlgoHandle* algoHandle, int32_t angle, float* outMask,
                           size_t outMaskBytes) {
  if (algoHandle == nullptr || outMask == nullptr) {
    VLOGE_AS(kStageName, kLogInvalidMaskOutputHandle, kStageName, static_cast<void*>(algoHandle),
             static_cast<void*>(outMask));
    return -1;
  }
  // The direct de-rotation writes the whole grid unbounded, so a short mask is refused first.
  if (outMaskBytes < kMaskFloatBytes) {
    VLOGE_AS(kStageName, kLogInvalidMaskOutputPOut1BufferSize, kStageName,
             static_cast<void*>(outMask), outMaskBytes);
    return -1;
  }
  // The caller's size bounds the copies into the mask; a larger one than the bounded functions
  // take is held to their limit.
  const size_t outMaskBound =
      outMaskBytes < kBoundedMaxDestSize ? outMaskBytes : kBoundedMaxDestSize;
  const float* netOutDirectFloat = algoHandle->netOutDirectFloat;
  if (algoHandle->nnVersion == 1) {
    float* netOutRotateFloat = algoHandle->netOutRotateFloat;
    if (angle == 0) {
      const int32_t err =
          memcpy_s(netOutRotateFloat, kMaskFloatBytes, netOutDirectFloat, kMaskFloatBytes);
      if (err != 0) {
        VLOGE_AS(kStageName, kLogRotateFloatMemcpyFailed, kStageName, err);
        return -1;
      }
    } else {
      DerotateMask(netOutDirectFloat, netOutRotateFloat, angle);
    }
    const int32_t err = memcpy_s(outMask, outMaskBound, netOutRotateFloat, kMaskFloatBytes);
    if (err != 0) {
      VLOGE_AS(kStageName, kLogMaskMemcpyFailed, kStageName, err);
      return -1;
    }
    return 0;
  }
  if (algoHandle->nnVersion == 2) {
    if (angle == 0) {
      const int32_t err = memcpy_s(outMask, outMaskBound, netOutDirectFloat, kMaskFloatBytes);
      if (err != 0) {
        VLOGE_AS(kStageName, kLogMaskMemcpyFailed, kStageName, err);
        return -1;
      }
    } else {
      DerotateMask(netOutDirectFloat, outMask, angle);
    }
    return 0;
  }
  // The input stage refuses other versions first; should one get here, nothing is written.
  VLOGE_AS(kStageName, kLogNnVersionErrorNnVersion, kStageName, algoHandle->nnVersion);
  return -1;
}

bool DerotateBytesToOutputMask(int32_t nnVersion, const uint8_t* connMask, int32_t angle,
                               float* outMask, size_t outMaskBytes) {
  if (connMask == nullptr || outMask == nullptr) {
    VLOGE_AS(kStageName, kLogInvalidMaskOutputConnMaskPOut1Buffer, kStageName,
             static_cast<const void*>(connMask), static_cast<void*>(outMask));
    return false;
  }
  // The grid is written whole, so a short mask is refused before any write, as the way through
  // the handle's buffers refuses it.
  if (outMaskBytes < kMaskFloatBytes) {
    VLOGE_AS(kStageName, kLogInvalidMaskOutputPOut1BufferSize, kStageName,
             static_cast<void*>(outMask), outMaskBytes);
    return false;
  }
  if (nnVersion != 1 && nnVersion != 2) {
    VLOGE_AS(kStageName, kLogNnVersionErrorNnVersion, kStageName, nnVersion);
    return false;
  }
  // Both versions give the caller the same mask; only the way through the handle differs.
  if (angle == 0) {
    U8MaskToFloat(connMask, outMask, kMaskCount);
  } else {
    DerotateMaskBytes(connMask, outMask, angle);
  }
  return true;
}

}  // namespace vmx
