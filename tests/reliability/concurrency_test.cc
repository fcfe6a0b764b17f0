// Handles on threads of their own, and the first entry-point calls of a process racing each other
// on the switch table. Meant to run under ThreadSanitizer (scripts/tsan.sh) as much as in the
// plain and AddressSanitizer builds: each check here also holds without it.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "interface/velmorandix.h"
#include "support/switches.h"
#include "tests/common/fresh_process.h"
#include "tests/common/log_capture.h"
#include "tests/common/digest.h"
#include "tests/common/frames.h"
#include "tests/reliability/quiet_adapter.h"

namespace {

// Starts every waiting thread at the same moment.
class StartLine {
 public:
  explicit StartLine(int threads) : waiting_(threads) {}
  void Wait() {
    waiting_.fetch_sub(1);
    while (waiting_.load() > 0) std::this_thread::yield();
  }

 private:
  std::atomic<int> waiting_;
};

struct Job {
  int32_t nnVersion;
  uint32_t width, height, stride, scanline;
  int32_t angle;
};

// Each thread's own instance and frame sizes; both layouts, every angle, padded and tight frames.
const std::vector<Job> kJobs = {
    {1, 640, 480, 640, 480, 0},   {2, 480, 480, 512, 496, 90},  {1, 1280, 720, 1280, 736, 180},
    {2, 200, 150, 224, 160, 270}, {1, 976, 488, 1024, 488, 90}, {2, 322, 242, 322, 242, 0},
};
constexpr int kFramesPerThread = 6;

struct Digests {
  uint64_t pixels = 0, mask = 0, rgb = 0;
  bool operator==(const Digests& o) const {
    return pixels == o.pixels && mask == o.mask && rgb == o.rgb;
  }
};

Digests DigestsOf(const vmxtest::Frame& frame) {
  return {vmxtest::Fnv1aAltBasis(frame.pixels.data(), frame.pixels.size()),
          vmxtest::Fnv1aAltBasis(frame.mask.data(), frame.mask.size() * sizeof(float)),
          vmxtest::Fnv1aAltBasis(frame.rgb.data(), frame.rgb.size())};
}

// Runs |job|'s frames on |handle|; a failed frame gets an empty digest.
std::vector<Digests> RunFrames(SegHandle handle, const Job& job) {
  std::vector<Digests> digests;
  for (int f = 0; f < kFramesPerThread; ++f) {
    vmxtest::Frame frame(job.width, job.height, job.stride, job.scanline, job.angle,
                         static_cast<uint32_t>(f + 1));
    digests.push_back(frame.Process(handle) == 0 ? DigestsOf(frame) : Digests{});
  }
  return digests;
}

TEST(ConcurrencyTest, HandlesOnTheirOwnThreadsGiveWhatTheyGiveAlone) {
  vmxtest::ModelFile model;
  LogCapture log;
  std::vector<std::vector<Digests>> alone;
  for (const Job& job : kJobs) {
    SegHandle handle = vmxtest::MakeHandle(model.path(), job.nnVersion);
    ASSERT_NE(handle, nullptr);
    alone.push_back(RunFrames(handle, job));
    SegDestroy(&handle);
  }

  // Every thread creates its handle, runs its frames and destroys its handle, all at once.
  std::vector<std::vector<Digests>> together(kJobs.size());
  std::vector<int> created(kJobs.size(), 0);
  StartLine start(static_cast<int>(kJobs.size()));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kJobs.size(); ++i) {
    threads.emplace_back([&, i]() {
      start.Wait();
      SegHandle handle = vmxtest::MakeHandle(model.path(), kJobs[i].nnVersion);
      if (handle == nullptr) return;
      created[i] = 1;
      together[i] = RunFrames(handle, kJobs[i]);
      SegDestroy(&handle);
    });
  }
  for (std::thread& t : threads) t.join();

  for (size_t i = 0; i < kJobs.size(); ++i) {
    SCOPED_TRACE("thread " + std::to_string(i));
    ASSERT_TRUE(created[i]);
    ASSERT_EQ(together[i].size(), alone[i].size());
    for (size_t f = 0; f < alone[i].size(); ++f) {
      EXPECT_NE(alone[i][f].mask, 0u) << "frame " << f << " failed alone";
      EXPECT_TRUE(together[i][f] == alone[i][f])
          << "frame " << f << " differs beside other threads";
    }
  }
  EXPECT_EQ(log.Count("[E]"), 0u);
  EXPECT_EQ(quietnn::LiveManagers(), 0);
  EXPECT_EQ(quietnn::LiveTensors(), 0);
  EXPECT_EQ(quietnn::Refusals(), 0);
}

// One handle, two callers at once, which the contract forbids: a call that finds the handle in
// use is refused at once with its line and its buffers as they were, and the call that holds the
// handle completes as if alone.
constexpr char kInUseLine[] = "is in use by another call";

std::atomic<int> gRunsSeen{0};
std::atomic<bool> gFirstRunInside{false};
std::atomic<bool> gFirstRunRelease{false};

// Holds the first run inside the library until released; later runs pass, so that a library
// that let the second call in would fail the test instead of hanging it.
void HoldFirstRun() {
  if (gRunsSeen.fetch_add(1) != 0) return;
  gFirstRunInside.store(true);
  while (!gFirstRunRelease.load()) std::this_thread::yield();
}

TEST(OneHandleTest, ASecondCallWhileAFrameRunsIsRefusedAtOnce) {
  vmxtest::ModelFile model;
  SegHandle handle = vmxtest::MakeHandle(model.path(), 2);
  ASSERT_NE(handle, nullptr);
  vmxtest::Frame alone(480, 480, 512, 496, 90);
  ASSERT_EQ(alone.Process(handle), 0);

  LogCapture log;
  quietnn::SetRunHook(&HoldFirstRun);
  vmxtest::Frame first(480, 480, 512, 496, 90);
  int32_t firstResult = -2;
  std::thread runner([&]() { firstResult = first.Process(handle); });
  while (!gFirstRunInside.load()) std::this_thread::yield();
  vmxtest::Frame second(640, 480, 640, 480, 0, 3);
  const Digests untouched = DigestsOf(second);
  EXPECT_EQ(second.Process(handle), -1);
  EXPECT_TRUE(DigestsOf(second) == untouched) << "a refused call touched its buffers";
  EXPECT_TRUE(second.DescriptorsUntouched());
  gFirstRunRelease.store(true);
  runner.join();
  quietnn::SetRunHook(nullptr);

  EXPECT_EQ(firstResult, 0);
  EXPECT_TRUE(DigestsOf(first) == DigestsOf(alone)) << "the holder's frame differs";
  char handleText[32];
  snprintf(handleText, sizeof(handleText), "%p", handle);
  std::vector<std::string> errors;
  for (const std::string& line : log.TextsWithoutLines()) {
    if (line.rfind("[E]", 0) == 0) errors.push_back(line);
  }
  EXPECT_EQ(errors, std::vector<std::string>{"[E] SegProcess : segHandle(" +
                                             std::string(handleText) + ") " + kInUseLine});
  // The handle is free again once the holder returns.
  EXPECT_EQ(second.Process(handle), 0);
  SegDestroy(&handle);
  EXPECT_EQ(quietnn::Refusals(), 0);
}

// Two threads hammering one handle: every call either is refused with its line and leaves its
// buffers as they were, or returns 0 with exactly the output the frame gives alone. Under
// ThreadSanitizer, no refused call may race with the one holding the handle.
TEST(OneHandleTest, TwoThreadsOnOneHandleGetTheirOutputOrARefusal) {
  constexpr int kThreads = 2, kFrames = 24;
  const Job jobs[kThreads] = {{1, 320, 240, 336, 256, 90}, {1, 200, 150, 200, 150, 270}};
  vmxtest::ModelFile model;
  LogCapture log;
  SegHandle handle = vmxtest::MakeHandle(model.path(), 1);
  ASSERT_NE(handle, nullptr);
  auto seedOf = [](int f) { return static_cast<uint32_t>(f % 4 + 1); };
  std::vector<Digests> alone[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    for (int f = 0; f < 4; ++f) {
      const Job& j = jobs[t];
      vmxtest::Frame frame(j.width, j.height, j.stride, j.scanline, j.angle, seedOf(f));
      ASSERT_EQ(frame.Process(handle), 0);
      alone[t].push_back(DigestsOf(frame));
    }
  }

  StartLine start(kThreads);
  std::atomic<int> refused{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t]() {
      start.Wait();
      const Job& j = jobs[t];
      for (int f = 0; f < kFrames; ++f) {
        vmxtest::Frame frame(j.width, j.height, j.stride, j.scanline, j.angle, seedOf(f));
        const Digests before = DigestsOf(frame);
        const int32_t result = frame.Process(handle);
        if (result == -1) {
          ++refused;
          if (!(DigestsOf(frame) == before) || !frame.DescriptorsUntouched()) ++wrong;
        } else if (result != 0 || !(DigestsOf(frame) == alone[t][f % 4])) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0) << "calls that raced or reported success with wrong output";
  EXPECT_EQ(log.Count("[E]"), static_cast<size_t>(refused.load()));
  EXPECT_EQ(log.Count(kInUseLine), static_cast<size_t>(refused.load()));
  printf("%d of %d calls found the handle in use\n", refused.load(), kThreads * kFrames);
  SegDestroy(&handle);
  EXPECT_EQ(quietnn::LiveManagers(), 0);
  EXPECT_EQ(quietnn::Refusals(), 0);
}

constexpr char kBypassProperty[] = "vendor.camera.kvo.Velmorandix.Bypass.enable";

// The first calls of a fresh process, one entry point per thread, all released at once: every one
// must see the whole switch table, so each gives the answer of the process's bypass setting.
bool RaceFirstCalls(bool bypass) {
  constexpr int kThreads = 12;
  LogCapture log;
  StartLine start(kThreads);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i]() {
      start.Wait();
      SegHandle slot = reinterpret_cast<SegHandle>(0x5eed);
      switch (i % 4) {
        case 0:
          if (SegInit(&slot, nullptr, 0) != (bypass ? 0 : -1)) ++wrong;
          break;
        case 1:
          if (SegProcess(nullptr, nullptr, 0) != (bypass ? 0 : -1)) ++wrong;
          break;
        case 2:
          SegDestroy(nullptr);
          break;
        case 3:
          if (vmx::SwitchOn(vmx::kSwitchBypass) != bypass) ++wrong;
          break;
      }
      if (slot != reinterpret_cast<SegHandle>(0x5eed)) ++wrong;
    });
  }
  for (std::thread& t : threads) t.join();
  if (wrong.load() != 0) {
    fprintf(stderr, "%d threads saw the wrong switch table\n", wrong.load());
    return false;
  }
  // Three of every four threads called an entry point; each logged its bypass warning or its
  // argument error, and nothing else went wrong.
  const size_t calls = kThreads / 4 * 3;
  const size_t expected = bypass ? log.Count("Bypass Velmorandix.")
                                 : log.Count("input error!") + log.Count("segHandle is nullptr");
  if (expected != calls) {
    fprintf(stderr, "expected %zu lines of the %s path, got %zu\n", calls,
            bypass ? "bypass" : "argument", expected);
    return false;
  }
  return true;
}

TEST(SwitchRaceTest, FirstCallsRacingSeeTheWholeTableWithBypassOff) {
  unsetenv(kBypassProperty);
  EXPECT_IN_FRESH_PROCESS({ return RaceFirstCalls(false); });
}

TEST(SwitchRaceTest, FirstCallsRacingSeeTheWholeTableWithBypassOn) {
  setenv(kBypassProperty, "1", 1);
  EXPECT_IN_FRESH_PROCESS({ return RaceFirstCalls(true); });
  unsetenv(kBypassProperty);
}

}  // namespace
