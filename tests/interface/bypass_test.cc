// Bypass mode through the product library itself: each entry point returns at once, examines no
// argument and writes nothing. The switch table is read once per process, so every case runs in a
// fresh process.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "interface/velmorandix.h"
#include "tests/common/fresh_process.h"
#include "tests/common/log_capture.h"

namespace {

// Each case sets this name with setenv, so the library's property lookup has to see the
// environment variable.
constexpr char kBypass[] = "vendor.camera.kvo.Velmorandix.Bypass.enable";

// Hands |ok| back so that checks can be chained with &=, which evaluates its right side even after
// an earlier failure; one run then names each failed check on stderr.
bool Report(bool ok, const char* what) {
  if (!ok) fprintf(stderr, "failed: %s\n", what);
  return ok;
}

// Compares the whole log in order, so an extra, missing or swapped line fails too.
bool LinesAre(const LogCapture& log, const std::vector<std::string>& expected) {
  const std::vector<std::string> texts = log.TextsWithoutLines();
  if (texts == expected) return true;
  for (const std::string& text : texts) fprintf(stderr, "logged: %s\n", text.c_str());
  return false;
}

// An entry point that wrote through its arguments would show in the comparisons of slot and
// record. SegProcess and SegDestroy are called twice each, hence their two warnings each; SegInit
// logs its version line before its warning.
TEST(BypassTest, EntryPointsReturnAtOnceAndTouchNothing) {
  EXPECT_IN_FRESH_PROCESS({
    setenv(kBypass, "1", 1);
    LogCapture log;
    // Records full of garbage and a wrong size: bypass must look at none of it.
    std::vector<unsigned char> record(512, 0x5A);
    const std::vector<unsigned char> before = record;
    SegHandle slot = reinterpret_cast<SegHandle>(0x1234);

    bool ok = Report(SegInit(&slot, reinterpret_cast<SegInitParams*>(record.data()), 1) == 0,
                     "SegInit result");
    ok &= Report(SegProcess(reinterpret_cast<SegHandle>(record.data()),
                            reinterpret_cast<SegProcessParams*>(record.data()), 1) == 0,
                 "SegProcess result");
    ok &= Report(SegProcess(nullptr, nullptr, 0) == 0, "SegProcess on nulls");
    SegDestroy(&slot);
    SegDestroy(nullptr);
    ok &= Report(slot == reinterpret_cast<SegHandle>(0x1234), "slot unchanged");
    ok &= Report(record == before, "records unchanged");
    ok &= LinesAre(
        log, {"[I] SegInit : Velmorandix_V0.0.1", "[W] SegInit : Bypass Velmorandix.",
              "[W] SegProcess : Bypass Velmorandix.", "[W] SegProcess : Bypass Velmorandix.",
              "[W] SegDestroy : Bypass Velmorandix.", "[W] SegDestroy : Bypass Velmorandix."});
    return ok;
  });
}

// "TRUE1" and "1x" have trailing characters, so an exact comparison with "true" or "1" would fail
// here.
TEST(BypassTest, PropertyValuesThatTurnItOn) {
  for (const char* value : {"true", "TRUE1", "1x"}) {
    SCOPED_TRACE(value);
    EXPECT_IN_FRESH_PROCESS({
      setenv(kBypass, value, 1);
      LogCapture log;
      return SegInit(nullptr, nullptr, 0) == 0 && log.Count("Bypass Velmorandix.") == 1;
    });
  }
}

// SegInit gets 64 and SegProcess 384, the sizes of their records, so the refusals must come from
// the null pointers. The three calls together leave three error lines.
TEST(BypassTest, OffMeansArgumentsAreChecked) {
  // The cast gives the list a single element type, const char*; a bare nullptr would not compile
  // beside the strings.
  for (const char* value : {"0", "", "yes", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(value != nullptr ? value : "unset");
    EXPECT_IN_FRESH_PROCESS({
      if (value != nullptr) {
        setenv(kBypass, value, 1);
      } else {
        // Clears a value inherited from the environment the test was started in.
        unsetenv(kBypass);
      }
      LogCapture log;
      SegHandle slot = reinterpret_cast<SegHandle>(0x1234);
      bool ok = Report(SegInit(&slot, nullptr, 64) == -1, "SegInit refuses");
      ok &= Report(SegProcess(nullptr, nullptr, 384) == -1, "SegProcess refuses");
      SegDestroy(nullptr);
      ok &= Report(slot == reinterpret_cast<SegHandle>(0x1234), "slot unchanged");
      ok &= Report(log.Count("Bypass") == 0, "no bypass line");
      ok &= Report(log.Count("input error!") == 2 && log.Count("segHandle is nullptr") == 1,
                   "argument errors logged");
      return ok;
    });
  }
}

}  // namespace
