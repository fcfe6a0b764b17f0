// The tool's logger for the library's liblog lines: it keeps the TIMECOST figures and shows the
// warnings and errors (every line when verbose).
#pragma once

#include <map>
#include <string>

namespace vmx {
namespace tool {

// What the log sink gathers: the TIMECOST figures of the current frame and of SegInit.
struct LogState {
  bool verbose = false;
  std::map<std::string, double> timings;
  double initMs = -1.0;
};

// Makes |state| the one the library's lines go to, until RemoveLogSink.
void InstallLogSink(LogState* state);
void RemoveLogSink();

}  // namespace tool
}  // namespace vmx
