// velmorandix-seg on a clip: decodes it ahead of the library on a thread, segments every picture
// and writes an overlay clip, a mask clip, the per-frame CSV, a summary and, through
// tools/clips/report.py, plots and an HTML page.
#pragma once

#include <map>
#include <string>

#include "tools/common/cli.h"

namespace vmx {
namespace tool {

enum class ClipKind { kNotClip, kClip, kNoSupport };

// kClip for a file this build reads as a clip; kNoSupport, with the reason in |error|, for a file
// that looks like one (by its name) in a build without FFmpeg.
ClipKind CheckClip(const std::string& path, std::string* error);

// What the tool's sink gathers from the library's log: the TIMECOST figures of the last frame
// and of SegInit.
struct LibraryTimings {
  std::map<std::string, double>* frame = nullptr;
  const double* initMs = nullptr;
};

// Segments the clip |path| with |model| (an absolute path) into |o.out|, which exists; returns the
// exit status.
int RunClip(const Options& o, const std::string& path, const std::string& model,
            const LibraryTimings& timings);

}  // namespace tool
}  // namespace vmx
