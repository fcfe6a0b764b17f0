// Soak: two long-lived handles process frames on their own threads while a third thread keeps
// creating handles (now and then with a model file that does not exist), running a frame or two on
// them and destroying them. At the end of every round all threads meet, with only the two
// long-lived handles alive, and the heap in use is sampled: it must be as high after the last round
// as after the first thousand frames.
//
// Bounded in count and time: VMX_SOAK_FRAMES frames in all (default 1200) and at most
// VMX_SOAK_SECONDS seconds (default 120), whichever comes first; scripts/soak.sh runs it long.
#include <gtest/gtest.h>

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "interface/velmorandix.h"
#include "platform/log_api.h"
#include "tests/common/frames.h"
#include "tests/reliability/quiet_adapter.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VMXREL_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VMXREL_SANITIZER_HEAP 1
#endif
#endif
#ifdef VMXREL_SANITIZER_HEAP
#include <sanitizer/allocator_interface.h>
#endif

namespace {

// Bytes the program holds on the heap right now (freed blocks in a sanitizer's quarantine are not
// counted).
size_t HeapInUse() {
#ifdef VMXREL_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

size_t ResidentBytes() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long pages = 0, resident = 0;
  const int got = fscanf(f, "%lu %lu", &pages, &resident);
  fclose(f);
  return got == 2 ? resident * 4096ul : 0;
}

long EnvOr(const char* name, long fallback) {
  const char* value = getenv(name);
  return value != nullptr && *value != '\0' ? strtol(value, nullptr, 10) : fallback;
}

double Seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// All threads wait here at the end of a round; the last to arrive runs |between| first.
class RoundBarrier {
 public:
  explicit RoundBarrier(int threads) : threads_(threads) {}
  template <typename F>
  void Arrive(F between) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t round = round_;
    if (++arrived_ == threads_) {
      between();
      arrived_ = 0;
      ++round_;
      changed_.notify_all();
      return;
    }
    changed_.wait(lock, [&] { return round_ != round; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const int threads_;
  int arrived_ = 0;
  uint64_t round_ = 0;
};

struct Shape {
  uint32_t width, height, stride, scanline;
  int32_t angle;
};

const Shape kShapes[] = {
    {640, 480, 640, 480, 0},   {480, 480, 512, 496, 90}, {1280, 720, 1280, 736, 180},
    {200, 150, 224, 160, 270}, {976, 488, 976, 488, 90}, {322, 242, 336, 256, 0},
};
constexpr int kShapeCount = sizeof(kShapes) / sizeof(kShapes[0]);

bool RunFrame(SegHandle handle, uint64_t n) {
  const Shape& s = kShapes[n % kShapeCount];
  vmxtest::Frame frame(s.width, s.height, s.stride, s.scanline, s.angle, static_cast<uint32_t>(n));
  return frame.Process(handle) == 0;
}

TEST(SoakTest, HandlesComeAndGoWhileFramesRunAndMemoryStaysFlat) {
  const long totalFrames = std::max(EnvOr("VMX_SOAK_FRAMES", 1200), 1100L);
  const double deadline = Seconds() + static_cast<double>(EnvOr("VMX_SOAK_SECONDS", 120));
  constexpr int kFramesPerRound = 100;  // both long-lived threads together
  constexpr int kWorkers = 2;

  vmxtest::ModelFile model;
  const std::string missing = model.path() + ".absent";
  // The lines of thousands of frames go nowhere: neither the terminal nor the heap being measured.
  __android_log_set_logger([](const __android_logger_data*, const char*) {});

  std::atomic<long> frames{0};
  std::atomic<long> failures{0};
  std::atomic<long> handlesMade{0};
  std::atomic<long> refusedInits{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> roundEnding{false};
  std::vector<size_t> heapAtRound;
  heapAtRound.reserve(100000);
  std::vector<long> framesAtRound;
  framesAtRound.reserve(100000);
  size_t residentAtFirstThousand = 0, residentAtEnd = 0;

  RoundBarrier barrier(kWorkers + 1);
  auto endRound = [&]() {
    roundEnding = false;
    heapAtRound.push_back(HeapInUse());
    framesAtRound.push_back(frames.load());
    if (residentAtFirstThousand == 0 && frames.load() >= 1000)
      residentAtFirstThousand = ResidentBytes();
    residentAtEnd = ResidentBytes();
    if (frames.load() >= totalFrames || Seconds() > deadline) stop = true;
  };

  auto worker = [&](int index) {
    SegHandle handle = vmxtest::MakeHandle(model.path(), index % 2 + 1);
    if (handle == nullptr) {
      ++failures;
      stop = true;
    }
    uint64_t n = static_cast<uint64_t>(index) * 1000003u;
    while (!stop.load()) {
      for (int f = 0; f < kFramesPerRound / kWorkers && handle != nullptr; ++f) {
        if (!RunFrame(handle, n++)) ++failures;
        ++frames;
      }
      roundEnding = true;
      barrier.Arrive(endRound);
    }
    if (handle != nullptr) SegDestroy(&handle);
  };

  // Creates, uses and destroys handles until the round ends.
  auto churn = [&]() {
    uint64_t n = 7;
    while (!stop.load()) {
      while (!roundEnding.load()) {
        const bool refuse = n % 11 == 0;
        SegHandle handle = vmxtest::MakeHandle(refuse ? missing : model.path(), n % 2 + 1);
        if (refuse) {
          if (handle != nullptr) ++failures;
          ++refusedInits;
        } else if (handle == nullptr) {
          ++failures;
        } else {
          ++handlesMade;
          for (uint64_t f = 0; f < n % 3; ++f) {
            if (!RunFrame(handle, n * 31 + f)) ++failures;
          }
          SegDestroy(&handle);
        }
        ++n;
      }
      barrier.Arrive(endRound);
    }
  };

  std::vector<std::thread> threads;
  for (int i = 0; i < kWorkers; ++i) threads.emplace_back(worker, i);
  threads.emplace_back(churn);
  for (std::thread& t : threads) t.join();

  ASSERT_EQ(failures.load(), 0);
  ASSERT_GE(frames.load(), 1000) << "the time bound ended the soak before a thousand frames";
  size_t firstThousand = 0;
  for (size_t r = 0; r < heapAtRound.size(); ++r) {
    if (framesAtRound[r] >= 1000) {
      firstThousand = r;
      break;
    }
  }
  const size_t heapFirst = heapAtRound[firstThousand];
  const size_t heapLast = heapAtRound.back();
  printf(
      "soak: %ld frames, %ld handles created and destroyed beside them, %ld refused inits, "
      "%zu rounds\n",
      frames.load(), handlesMade.load(), refusedInits.load(), heapAtRound.size());
  printf("soak: heap in use after %ld frames: %zu bytes; after %ld frames: %zu bytes\n",
         framesAtRound[firstThousand], heapFirst, framesAtRound.back(), heapLast);
  printf("soak: resident after the first thousand frames: %zu KiB; at the end: %zu KiB\n",
         residentAtFirstThousand / 1024, residentAtEnd / 1024);
  // Far below one leaked working buffer (59536 bytes) or label image per frame.
  EXPECT_LE(heapLast, heapFirst + 64 * 1024) << "the heap grew between the first thousand frames "
                                                "and the last";
  EXPECT_EQ(quietnn::LiveManagers(), 0);
  EXPECT_EQ(quietnn::LiveTensors(), 0);
  EXPECT_EQ(quietnn::Refusals(), 0);
  __android_log_set_logger(__android_log_stderr_logger);
}

}  // namespace
