// The filtered mask back to floats, turned back to the frame's orientation and written out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/geometry.h"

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

}  // namespace vmx
