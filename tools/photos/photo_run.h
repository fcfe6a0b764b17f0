// velmorandix-seg on photos, raw NV12 frames or synthetic frames: each frame is segmented and
// written as four PNG images. A clip among the inputs is handed to the clip run.
#pragma once

#include "tools/common/cli.h"
#include "tools/common/log_capture.h"

namespace vmx {
namespace tool {

// Segments the inputs of |o| with the library, reading its timings from |log|; returns the exit
// status.
int RunSegment(const Options& o, LogState* log);

}  // namespace tool
}  // namespace vmx
