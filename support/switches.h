// Run-time switches, read once per process from Android system properties.
#pragma once

namespace vmx {

enum SwitchIndex {
  kSwitchTime = 0,
  kSwitchSystrace = 1,
  kSwitchDebugLog = 2,
  kSwitchLogiDisable = 3,
  kSwitchDumpFile = 4,  // every debug dump point of a frame
  kSwitchAccKernelVersionShow = 5,
  kSwitchBypass = 6,  // the three entry points return at once
  kSwitchCount = 7,
};

struct SegSwitches {
  bool value[kSwitchCount];
};

// Reads the property |name| as a boolean: on when its value starts with "1" or, in any case,
// with "true"; off when it is unset, empty or anything else.
bool GetProperty(const char* name);

// The process-wide table, filled from the seven properties on the first call (safe to race).
// Later changes of a property have no effect while the library stays loaded.
const SegSwitches& GetSwitches();

inline bool SwitchOn(SwitchIndex index) { return GetSwitches().value[index]; }

}  // namespace vmx
