#include "support/switches.h"

#include <strings.h>

#include "platform/property_api.h"

namespace vmx {
namespace {

#define VMX_PROPERTY(suffix) "vendor.camera.kvo.Velmorandix." suffix

// In the order the table has always been read in.
constexpr struct {
  SwitchIndex index;
  const char* property;
} kSwitchProperties[kSwitchCount] = {
    {kSwitchSystrace, VMX_PROPERTY("systrace.enable")},
    {kSwitchTime, VMX_PROPERTY("time.enable")},
    {kSwitchDebugLog, VMX_PROPERTY("debuglog.enable")},
    {kSwitchLogiDisable, VMX_PROPERTY("logi.disable")},
    {kSwitchDumpFile, VMX_PROPERTY("dumpfile.enable")},
    {kSwitchAccKernelVersionShow, VMX_PROPERTY("acckernelversionshow.enable")},
    {kSwitchBypass, VMX_PROPERTY("Bypass.enable")},
};

SegSwitches ReadSwitches() {
  SegSwitches table = {};
  for (const auto& entry : kSwitchProperties)
    table.value[entry.index] = GetProperty(entry.property);
  return table;
}

}  // namespace

bool GetProperty(const char* name) {
  char value[256] = {};
  if (__system_property_get(name, value) < 1) return false;
  return value[0] == '1' || strncasecmp(value, "true", 4) == 0;
}

const SegSwitches& GetSwitches() {
  // A function-local static is initialised exactly once even when the first calls race, and no
  // thread sees the table before all seven values are in it.
  static const SegSwitches table = ReadSwitches();
  return table;
}

}  // namespace vmx
