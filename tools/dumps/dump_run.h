// velmorandix-seg dumps: the library's debug dumps in a directory made viewable as PNG images.
#pragma once

#include "tools/common/cli.h"

namespace vmx {
namespace tool {

// Converts the dumps in |o.dumpDir| into |o.out|; returns the exit status.
int RunDumps(const Options& o);

}  // namespace tool
}  // namespace vmx
