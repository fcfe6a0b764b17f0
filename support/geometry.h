// Geometry of the network, shared by the stages and the driver.
#pragma once

#include <stdint.h>

namespace vmx {

inline constexpr int kNetInputSide = 488;
inline constexpr int kNetOutputSide = 122;
inline constexpr uint32_t kPlaneBytes = 488 * 488;           // 238144
inline constexpr uint32_t kNV12Bytes = kPlaneBytes * 3 / 2;  // 357216
inline constexpr uint32_t kRgbBytes = kPlaneBytes * 3;       // 714432, also the input values
inline constexpr uint32_t kMaskCount = 122 * 122;            // 14884
inline constexpr uint32_t kMaskFloatBytes = kMaskCount * 4;  // 59536

}  // namespace vmx
