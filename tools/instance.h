// The library instance both of velmorandix-seg's ways (photos and frames, clips) segment with.
#pragma once

#include <string>

#include "interface/velmorandix.h"

namespace vmx {
namespace tool {

// SegInit over |model| (an absolute path) with the network layout |nnVersion|. Null, after a line
// on standard error, when the library loads nothing or runs in bypass mode, where it would
// succeed without an instance and hand back untouched buffers.
SegHandle OpenInstance(const std::string& model, int nnVersion);

}  // namespace tool
}  // namespace vmx
