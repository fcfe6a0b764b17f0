// The library instance both of velmorandix-seg's ways (photos and frames, clips) segment with.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "interface/velmorandix.h"

namespace vmx {
namespace tool {

// The cores this process may run on (its CPU affinity), at least 1.
int UsableCores();

// The cores this process may use that sat idle over the next |milliseconds| (/proc/stat),
// rounded to the nearest whole core; UsableCores() when /proc/stat cannot be read.
int IdleCores(int milliseconds);

// The threads for the network's pool when the user gave none: at most |most|, no more than the
// cores this process may use that sat idle over the next |milliseconds| (/proc/stat), and no
// more than it could claim of them against the other runs of this tool: each claim is a lock
// on a file per core (in $XDG_RUNTIME_DIR, else /tmp, in a directory of the user's own) held
// until the process ends, so that runs side by side split the cores instead of each taking all
// of them. At least 1: a single thread, which needs no pool.
int PoolThreads(int most, int milliseconds);

// SegInit over |model| (an absolute path) with the network layout |nnVersion|. Null, after a line
// on standard error, when the library loads nothing or runs in bypass mode, where it would
// succeed without an instance and hand back untouched buffers.
SegHandle OpenInstance(const std::string& model, int nnVersion);

// One SegProcess call, as a camera makes it, on the NV12 |frame| (|stride| x |scanline| luma
// bytes, then the chroma rows), into |mask| (122 x 122 floats) and |rgb| (three 488 x 488 planes),
// every buffer with its size stated; the library's result.
int32_t SegmentFrame(SegHandle handle, std::vector<uint8_t>& frame, uint32_t width, uint32_t height,
                     uint32_t stride, uint32_t scanline, int angle, std::vector<float>& mask,
                     std::vector<uint8_t>& rgb);

}  // namespace tool
}  // namespace vmx
