// The stage calls whose arguments are the handle or a caller's record: each reads what it needs
// from them and runs the stage's kernel on plain buffers, so the stages never see the handle.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "interface/algo_handle.h"
#include "interface/velmorandix.h"

namespace vmx {

// CompactNV12 of the input image descriptor: its width, height, stride, scanline and buffer.
bool CompactNV12(const SegImage& inImg);

// The de-rotation stage of a frame: from algoHandle->netOutDirectFloat (U8MaskToFloat's output)
// into outMask, 14884 floats, which holds |outMaskBytes|; by way of netOutRotateFloat under
// nnVersion 1, directly under 2. 0, or -1 after an error line (logged as SegProcess) when a
// bounded copy fails, outMask or the handle is null, outMask holds fewer than 59536 bytes, or
// nnVersion is neither 1 nor 2.
int32_t DerotateOutputMask(AlgoHandle* algoHandle, int32_t angle, float* outMask,
                           size_t outMaskBytes = kMaskFloatBytes);

// The same stage for a frame whose handle buffers nobody reads: from the filtered byte mask
// straight into outMask, which receives exactly what DerotateOutputMask would have written under
// either version, with the same checks and error lines, reported as false; netOutDirectFloat and
// netOutRotateFloat are not touched.
bool DerotateBytesToOutputMask(int32_t nnVersion, const uint8_t* connMask, int32_t angle,
                               float* outMask, size_t outMaskBytes = kMaskFloatBytes);

}  // namespace vmx
