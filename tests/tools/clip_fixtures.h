// Clips made at test time with the ffmpeg command line, and ffprobe's view of what came out.
#pragma once

#include <string>

#include "tests/tools/tool_test_util.h"

namespace vmx {
namespace tool {

extern const char kFfmpeg[];  // "ffmpeg" and the options that keep it quiet and non-interactive

// |text| quoted for sh.
std::string Quote(const std::string& text);

// Runs |command| with sh in |dir|; its standard output, or nothing with |ok| false on failure.
std::string Shell(const TempDir& dir, const std::string& command, bool* ok = nullptr);

// True when the ffmpeg and ffprobe command lines are there.
bool HaveFfmpeg();

// Runs ffmpeg with |arguments| in |dir|; true when it succeeded.
bool Make(const TempDir& dir, const std::string& arguments);

}  // namespace tool
}  // namespace vmx
