/*
 * Tests how property values turn into switches, with environment variables standing in as the
 * properties. GetProperty is read afresh in the test process for one probe name. The switch table
 * is filled once and then kept, so each test of it runs in a fresh process and sets up the
 * environment before the first read.
 */
#include "support/switches.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include "tests/common/fresh_process.h"

namespace vmx {
namespace {

// Not among the names in kSwitchNames, so setting it turns on none of the switches listed there.
constexpr char kProbe[] = "vendor.camera.kvo.Velmorandix.test.probe";

struct ValueCase {
  const char* value;  // null: unset
  bool on;
};

// Null needs its own branch, as a std::string can't be built from it; the quotes make the empty
// value and a leading space visible.
void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << (c.value != nullptr ? '"' + std::string(c.value) + '"' : std::string("unset"));
}

class PropertyValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(PropertyValueTest, ReadsAsBoolean) {
  const ValueCase& c = GetParam();
  if (c.value != nullptr) {
    setenv(kProbe, c.value, 1);
  } else {
    unsetenv(kProbe);
  }
  EXPECT_EQ(GetProperty(kProbe), c.on);
  // Keeps the value from leaking into later tests, which share this process.
  unsetenv(kProbe);
}

// A value is on if it starts with 1 or with "true" in any case, so "10" and "trueish" count. "tru"
// is too short, and " 1" fails because leading blanks are not skipped.
INSTANTIATE_TEST_SUITE_P(Table, PropertyValueTest,
                         ::testing::Values(ValueCase{"1", true}, ValueCase{"10", true},
                                           ValueCase{"TRUE", true}, ValueCase{"True", true},
                                           ValueCase{"trueish", true}, ValueCase{"0", false},
                                           ValueCase{"false", false}, ValueCase{"yes", false},
                                           ValueCase{"on", false}, ValueCase{"tru", false},
                                           ValueCase{" 1", false}, ValueCase{"", false},
                                           ValueCase{nullptr, false}));

TEST(PropertyValueTest, LongValueIsCutAtThePlatformLimit) {
  // Only the head of a value matters, and a value longer than the platform keeps must not overrun.
  std::string value = "1" + std::string(300, 'x');
  // 301 characters with the deciding "1" in front, so cutting the tail must not change the answer.
  setenv(kProbe, value.c_str(), 1);
  EXPECT_TRUE(GetProperty(kProbe));
  unsetenv(kProbe);
}

struct SwitchName {
  SwitchIndex index;
  const char* property;
};

// The tests clear and check just the switches listed here, so a new switch needs its own row to be
// covered.
constexpr SwitchName kSwitchNames[] = {
    {kSwitchTime, "vendor.camera.kvo.Velmorandix.time.enable"},
    {kSwitchSystrace, "vendor.camera.kvo.Velmorandix.systrace.enable"},
    {kSwitchDebugLog, "vendor.camera.kvo.Velmorandix.debuglog.enable"},
    {kSwitchLogiDisable, "vendor.camera.kvo.Velmorandix.logi.disable"},
    {kSwitchDumpFile, "vendor.camera.kvo.Velmorandix.dumpfile.enable"},
    {kSwitchAccKernelVersionShow, "vendor.camera.kvo.Velmorandix.acckernelversionshow.enable"},
    {kSwitchBypass, "vendor.camera.kvo.Velmorandix.Bypass.enable"},
};

TEST(SwitchesTest, EachPropertyFillsItsOwnIndex) {
  // One process per switch, since the table of a process can't be filled a second time.
  for (const SwitchName& only : kSwitchNames) {
    SCOPED_TRACE(only.property);
    EXPECT_IN_FRESH_PROCESS({
      for (const SwitchName& s : kSwitchNames) unsetenv(s.property);
      setenv(only.property, "1", 1);
      const SegSwitches& table = GetSwitches();
      bool ok = true;
      for (const SwitchName& s : kSwitchNames) {
        // Fails both when the chosen switch reads off and when another reads on, which catches two
        // swapped indexes.
        if (table.value[s.index] != (s.index == only.index)) {
          fprintf(stderr, "index %d reads %d\n", s.index, table.value[s.index]);
          ok = false;
        }
      }
      return ok;
    });
  }
}

TEST(SwitchesTest, AllOffWhenNothingIsSet) {
  EXPECT_IN_FRESH_PROCESS({
    for (const SwitchName& s : kSwitchNames) unsetenv(s.property);
    const SegSwitches& table = GetSwitches();
    for (const SwitchName& s : kSwitchNames) {
      if (table.value[s.index]) return false;
    }
    return true;
  });
}

// The variable is set only after the first read, so the second must still say off. Both
// GetSwitches calls must also return the same object.
TEST(SwitchesTest, ReadOncePerProcess) {
  EXPECT_IN_FRESH_PROCESS({
    unsetenv("vendor.camera.kvo.Velmorandix.dumpfile.enable");
    const bool before = SwitchOn(kSwitchDumpFile);
    setenv("vendor.camera.kvo.Velmorandix.dumpfile.enable", "1", 1);
    const bool after = SwitchOn(kSwitchDumpFile);
    return !before && !after && &GetSwitches() == &GetSwitches();
  });
}

}  // namespace
}  // namespace vmx
