// The filtered mask back to floats, turned back to the frame's orientation and written out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "interface/algo_handle.h"

namespace vmx {

// netOutDirectFloat[i] = connMask[i] as a float (0.0 or 255.0 for a 0/255 mask).
void U8MaskToFloat(const uint8_t* connMask, float* netOutDirectFloat, size_t count);

// Turns the 122 x 122 source by (360 - angle) degrees about the grid's centre into destination,
// nearest neighbour, 0.0 where the sample falls outside. The two buffers must not overlap.
void DerotateMask(const float* source, float* destination, int32_t angle);

// The plain reference, with the library's roundf for every position.
void DerotateMask_C(const float* source, float* destination, int32_t angle);

// DerotateMask of the floats U8MaskToFloat would make of the 0/255 mask |source|, read from the
// bytes themselves; and its plain twin.
void DerotateMaskBytes(const uint8_t* source, float* destination, int32_t angle);
void DerotateMaskBytes_C(const uint8_t* source, float* destination, int32_t angle);

// The de-rotation stage of a frame: from algoHandle->netOutDirectFloat (U8MaskToFloat's output)
// into outMask, 14884 floats, which holds |outMaskBytes|; by way of netOutRotateFloat under
// nnVersion 1, directly under 2. 0, or -1 after an error line (logged as SegProcess) when a
// bounded copy fails, outMask or the handle is null, outMask holds fewer than 59536 bytes, or
// nnVersion is neither 1 nor 2.
int32_t DerotateOutputMask(AlgoHandle* algoHandle, int32_t angle, float* outMask,
                           size_t outMaskBytes = kMaskFloatBytes);

// The same stage for a frame whose handle buffers nobody reads: from the filtered byte mask
// straight into outMask, which receives exactly what DerotateOutputMask would have written under
// either version, with the same checks and error lines; netOutDirectFloat and netOutRotateFloat
// are not touched.
int32_t DerotateBytesToOutputMask(int32_t nnVersion, const uint8_t* connMask, int32_t angle,
                                  float* outMask, size_t outMaskBytes = kMaskFloatBytes);

}  // namespace vmx
