// The binding over the host's libZqNNAdapter.so, with tiny models whose output is a known function
// of their input: the adapter keeps every promise the library relies on (tensors of the stated
// sizes, a model name registry per manager, a run that writes the model's answer through the
// documented glue), and refuses models, settings and records it cannot honour, on its own tag.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "adapter/tensor_glue.h"
#include "inference/nn_adapter.h"
#include "inference/nn_binding.h"
#include "platform/log_api.h"
#include "tests/adapter/tiny_model.h"
#include "tests/common/log_capture.h"
#include "tests/fake_adapter/model_file.h"

namespace {

using vmx::test::PickChannelModel;

// Tells the adapter's lines from the library's, since both arrive in the same captured log.
constexpr char kAdapterTag[] = "ZqNNAdapter_host";
constexpr int kSide = 488;
constexpr int kOutSide = 122;
// 488 * 488 = 238144 bytes for one channel; the input tensor holds three of these, 714432 bytes,
// and the output 122 * 122 = 14884.
constexpr size_t kPlane = size_t{kSide} * kSide;
constexpr size_t kInputBytes = 3 * kPlane;
constexpr size_t kOutputBytes = size_t{kOutSide} * kOutSide;
// Not square, so that exchanged axes show.
constexpr int kModelHeight = 16;
constexpr int kModelWidth = 24;
// The model's input is ordered red, green, blue, so red is channel 0 there, while the input tensor
// starts with blue.
constexpr int kRed = 0;
// The library's own line about a refused load, not the adapter's. The code is -7 for a bad model,
// whereas a bad thread setting gives -1.
constexpr char kLoadRefused[] = "[InitNN] NNModelLoadFromBuffer error!  ncErrorRet = -7";

// A picture as its three planes, arranged for the input tensor under one layout.
struct Picture {
  // Pictures are built with brace lists in this order, so swapping the members would silently swap
  // the colours.
  std::vector<uint8_t> b, g, r;
  // Pixel k = 1 goes to bytes 3, 4 and 5 when interleaved, and to bytes 1, 238145 and 476289
  // otherwise. Any layout value other than the interleaved one is arranged as planar.
  std::vector<uint8_t> Arranged(int32_t layout) const {
    std::vector<uint8_t> out(kInputBytes);
    for (size_t k = 0; k < kPlane; ++k) {
      if (layout == vmx::kLayoutInterleaved) {
        out[3 * k] = b[k];
        out[3 * k + 1] = g[k];
        out[3 * k + 2] = r[k];
      } else {
        out[k] = b[k];
        out[kPlane + k] = g[k];
        out[2 * kPlane + k] = r[k];
      }
    }
    return out;
  }
};

// The generator's sequence is fixed by the C++ standard, so a seed gives the same picture on each
// run and a failure can be repeated.
Picture RandomPicture(uint32_t seed) {
  std::mt19937 rng(seed);
  Picture p{std::vector<uint8_t>(kPlane), std::vector<uint8_t>(kPlane),
            std::vector<uint8_t>(kPlane)};
  for (std::vector<uint8_t>* plane : {&p.b, &p.g, &p.r})
    for (uint8_t& v : *plane) v = static_cast<uint8_t>(rng() & 0xff);
  return p;
}

// What a run of the pick-red model must write: the glue's two halves around a model whose map is
// its red input (the glue's own tests pin the halves down).
std::vector<uint8_t> ExpectedOutput(const uint8_t* input, int32_t layout) {
  std::vector<float> rgb(size_t{kModelHeight} * kModelWidth * 3);
  // Scales the 488 x 488 tensor down to the model's 24 x 16 and puts the channels in the model's
  // order; rgb is interleaved, so its entry 3 * i is the red of cell i.
  vmx::TensorToModelInput(input, kSide, kSide, layout, rgb.data(), kModelWidth, kModelHeight);
  std::vector<float> red(size_t{kModelHeight} * kModelWidth);
  for (size_t i = 0; i < red.size(); ++i) red[i] = rgb[3 * i];
  std::vector<uint8_t> out(kOutputBytes);
  vmx::ProbabilitiesToTensor(red.data(), kModelWidth, kModelHeight, out.data(), kOutSide, kOutSide);
  return out;
}

// Sets an environment variable for one scope and puts the old state back.
class ScopedEnv {
 public:
  // A null value removes the variable for the scope, which differs from setting it to an empty
  // string. The name is kept as a pointer and must outlive the object.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    // Copied, since setenv may invalidate the text that getenv returned.
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // A variable that did not exist before is removed again, not left behind empty.
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

class HostAdapterTest : public ::testing::Test {
 protected:
  // Prepares the model file and both handles but initialises neither, so that a test can first
  // choose another model or layout.
  void SetUp() override {
    model_ = PickChannelModel(kModelHeight, kModelWidth, kRed);
    UseModel(model_);
  }
  // Runs for both handles, including one that the test never initialised or has destroyed already.
  void TearDown() override {
    vmx::DestroyNN(&a_);
    vmx::DestroyNN(&b_);
  }

  // Call this before InitNN and before choosing a layout: it sets both handles back to planar.
  // Each model gets a new file name, and the handles point into path_, so it must not change while
  // they may still read it.
  void UseModel(const std::vector<uint8_t>& bytes) {
    path_ = dir_.Write("model" + std::to_string(++files_) + ".tflite", bytes);
    for (vmx::AlgoHandle* h : {&a_, &b_}) {
      h->modelPath = path_.c_str();
      h->nnVersion = vmx::kLayoutPlanar;
    }
  }

  // Writes |input| into the handle's input tensor, runs, and returns the output tensor's bytes.
  std::vector<uint8_t> Run(vmx::AlgoHandle* h, const std::vector<uint8_t>& input) {
    auto* in = static_cast<uint8_t*>(NNTensorBufferGetData(h->inputTensor));
    auto* out = static_cast<uint8_t*>(NNTensorBufferGetData(h->outputTensor));
    // An empty result stands for any failure, here or in the run. Tests therefore check the size,
    // or compare with a non-empty expectation.
    if (in == nullptr || out == nullptr) return {};
    memcpy(in, input.data(), kInputBytes);
    // Overwrites the last answer with a pattern, so cells that a run leaves unwritten cannot pass
    // for a repeated result.
    memset(out, 0xA5, kOutputBytes);
    if (!vmx::runModel(h)) return {};
    return std::vector<uint8_t>(out, out + kOutputBytes);
  }

  std::vector<LogLine> AdapterLines() const {
    std::vector<LogLine> out;
    for (const LogLine& line : log_.Lines()) {
      if (line.tag == kAdapterTag) out.push_back(line);
    }
    return out;
  }

  fakenn::TempDir dir_;
  int files_ = 0;
  std::vector<uint8_t> model_;
  std::string path_;
  vmx::AlgoHandle a_;
  vmx::AlgoHandle b_;
  LogCapture log_;
};

TEST_F(HostAdapterTest, RunWritesTheModelsMapThroughTheGlue) {
  ASSERT_TRUE(vmx::InitNN(&a_));  // the model bytes are gone again when it returns
  const std::vector<uint8_t> input = RandomPicture(1).Arranged(vmx::kLayoutPlanar);
  const std::vector<uint8_t> first = Run(&a_, input);
  ASSERT_EQ(first.size(), kOutputBytes);
  EXPECT_EQ(first, ExpectedOutput(input.data(), vmx::kLayoutPlanar));
  EXPECT_EQ(Run(&a_, input), first) << "same input, same output";

  // Values the query must replace; the checks below would fail if it returned true without writing
  // them.
  a_.quantOffset = 9;
  a_.quantScale = 3.0f;
  ASSERT_TRUE(vmx::GetQuantParam(&a_));
  EXPECT_EQ(a_.quantOffset, vmx::kMaskZeroPoint);
  EXPECT_EQ(a_.quantScale, vmx::kMaskScale);
  EXPECT_TRUE(AdapterLines().empty());
}

// Red in the top left (three quarters down, half across), blue elsewhere: the mask of the
// pick-red model must be that rectangle in both layouts. Picking blue would turn it over,
// exchanged axes would move its corner, a wrong layout would scatter it.
TEST_F(HostAdapterTest, BothLayoutsSegmentTheRedRectangleAlike) {
  a_.nnVersion = vmx::kLayoutInterleaved;
  b_.nnVersion = vmx::kLayoutPlanar;
  ASSERT_TRUE(vmx::InitNN(&a_));
  ASSERT_TRUE(vmx::InitNN(&b_));
  // Green is a flat 90, so it adds no shape that could be taken for the rectangle.
  Picture p{std::vector<uint8_t>(kPlane), std::vector<uint8_t>(kPlane, 90),
            std::vector<uint8_t>(kPlane)};
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      // The corner lies at column 244 and row 366 of the input, which is column 61 and row 91.5 of
      // the 122 x 122 output.
      const bool red = x < kSide / 2 && y < kSide * 3 / 4;
      p.r[static_cast<size_t>(y) * kSide + x] = red ? 255 : 0;
      p.b[static_cast<size_t>(y) * kSide + x] = red ? 0 : 255;
    }
  const std::vector<uint8_t> interleaved = Run(&a_, p.Arranged(vmx::kLayoutInterleaved));
  const std::vector<uint8_t> planar = Run(&b_, p.Arranged(vmx::kLayoutPlanar));
  ASSERT_EQ(interleaved.size(), kOutputBytes);
  // With both outputs equal, checking the cells of one below covers the other.
  EXPECT_EQ(interleaved, planar);
  int checked = 0;
  for (int y = 0; y < kOutSide; ++y)
    for (int x = 0; x < kOutSide; ++x) {
      // Signed distance of the cell's centre from the vertical and the horizontal edge. Column 60
      // gives 60.5 - 61 = -0.5, just inside the red part.
      const double ex = x + 0.5 - kOutSide / 2.0, ey = y + 0.5 - kOutSide * 3 / 4.0;
      if (ex > -2 && ex < 2) continue;  // the blended cells along the edges
      if (ey > -2 && ey < 2) continue;
      const bool inside = ex < 0 && ey < 0;
      ASSERT_EQ(interleaved[static_cast<size_t>(y) * kOutSide + x] > vmx::kMaskZeroPoint, inside)
          << "cell " << x << "," << y;
      ++checked;
    }
  // Guards against a loop that skips everything. Columns 59 to 62 and rows 90 to 92 are left out,
  // so 118 * 119 = 14042 cells are compared.
  EXPECT_GT(checked, 12000);
}

TEST_F(HostAdapterTest, LayoutsGiveTheSameResultAndEachIsHonoured) {
  a_.nnVersion = vmx::kLayoutInterleaved;
  b_.nnVersion = vmx::kLayoutPlanar;
  ASSERT_TRUE(vmx::InitNN(&a_));
  ASSERT_TRUE(vmx::InitNN(&b_));
  const Picture p = RandomPicture(2);
  const std::vector<uint8_t> interleaved = Run(&a_, p.Arranged(vmx::kLayoutInterleaved));
  EXPECT_EQ(interleaved, Run(&b_, p.Arranged(vmx::kLayoutPlanar)));
  EXPECT_EQ(interleaved, ExpectedOutput(p.Arranged(vmx::kLayoutPlanar).data(), vmx::kLayoutPlanar));
  // Equal results above could also come from an adapter that ignores nnVersion and guesses; giving
  // the interleaved handle planar bytes must change the answer.
  EXPECT_NE(interleaved, Run(&a_, p.Arranged(vmx::kLayoutPlanar)))
      << "planar bytes read as interleaved";
}

// Each thread has its own manager, tensors and expected bytes. State shared between managers
// inside the adapter would show as a wrong output in one of the 20 overlapping rounds.
TEST_F(HostAdapterTest, TwoManagersRunOnTwoThreadsAtOnce) {
  ASSERT_TRUE(vmx::InitNN(&a_));
  ASSERT_TRUE(vmx::InitNN(&b_));
  const std::vector<uint8_t> inputA = RandomPicture(3).Arranged(vmx::kLayoutPlanar);
  const std::vector<uint8_t> inputB = RandomPicture(4).Arranged(vmx::kLayoutPlanar);
  const std::vector<uint8_t> expectedA = ExpectedOutput(inputA.data(), vmx::kLayoutPlanar);
  const std::vector<uint8_t> expectedB = ExpectedOutput(inputB.data(), vmx::kLayoutPlanar);
  // Plain integers are enough: each is written by one thread, and wrongB is read after the join.
  int wrongA = 0, wrongB = 0;
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) wrongB += Run(&b_, inputB) != expectedB;
  });
  for (int i = 0; i < 20; ++i) wrongA += Run(&a_, inputA) != expectedA;
  other.join();
  EXPECT_EQ(wrongA, 0);
  EXPECT_EQ(wrongB, 0);
  EXPECT_TRUE(AdapterLines().empty());
}

// Takes the log over for its lifetime and keeps every line. The thread that logs the adapter's
// "not a probability" line, which a run writes before it returns, is held there until Release:
// that run stays under way for as long as a test needs. Every wait gives up after a minute or
// two, so that a stalled adapter fails the test instead of hanging it.
class RunHolder {
 public:
  // The pointer is set before the logger is installed, so that the first line to arrive already
  // finds its holder.
  RunHolder() {
    current_.store(this, std::memory_order_release);
    __android_log_set_logger(&Receive);
  }
  // Lets a held thread go before the logger is taken away. The tests also join that thread before
  // this point, since it needs the mutex once more on waking. The stderr logger is put in place,
  // whatever was installed before.
  ~RunHolder() {
    Release();
    __android_log_set_logger(__android_log_stderr_logger);
    current_.store(nullptr, std::memory_order_release);
  }
  // True once a run has reached its line, even if that happened before this call, because the
  // predicate is checked first. False after 60 seconds.
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return held_; });
  }
  // The flag stays set, so calling it again from the destructor does no harm, and a line that
  // arrives later is not held at all.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Returns a copy taken under the lock, as other threads may be adding lines at the same time.
  std::vector<LogLine> AdapterLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LogLine> out;
    for (const LogLine& line : lines_) {
      if (line.tag == kAdapterTag) out.push_back(line);
    }
    return out;
  }

  static constexpr std::chrono::seconds kPatience{60};

 private:
  // The logger is a plain function without a context argument, so the holder is found through
  // current_.
  static void Receive(const __android_logger_data* data, const char* text) {
    RunHolder* self = current_.load(std::memory_order_acquire);
    if (self == nullptr) return __android_log_stderr_logger(data, text);
    // The wait below gives this mutex up while it sleeps, so lines from other threads are still
    // recorded during the hold.
    std::unique_lock<std::mutex> lock(self->mutex_);
    self->lines_.push_back({data->priority, data->tag != nullptr ? data->tag : "", text});
    if (strstr(text, "which is not a probability") == nullptr) return;
    self->held_ = true;
    self->changed_.notify_all();
    // Longer than any wait for the calls made meanwhile, so that a stall is seen as one.
    self->changed_.wait_for(lock, 2 * kPatience, [&] { return self->released_; });
  }

  // One slot for the process, so no two holders may exist at the same time.
  static inline std::atomic<RunHolder*> current_{nullptr};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LogLine> lines_;
  bool held_ = false;
  bool released_ = false;
};

// Sets a flag and wakes whoever waits for it, with the same patience as RunHolder.
class Flag {
 public:
  void Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  // Returns at once if Set came first, since the flag is never cleared; false means that 60
  // seconds passed.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, RunHolder::kPatience, [&] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// A call on manager a that has to wait for a's run under way, since it frees what the run uses.
struct WaitingCall {
  const char* name;
  // A plain function pointer, so the cases use lambdas without captures. Both handles are passed
  // and each case uses the one it needs.
  int32_t (*call)(void* manager, void* inputTensor);
  void (*forget)(vmx::AlgoHandle* h);  // empties the slots the call has released
  const char* warning;                 // the one adapter line the call logs, or null
};
// Lets GoogleTest print the case by name in its messages instead of dumping the struct's bytes.
void PrintTo(const WaitingCall& c, std::ostream* os) { *os << c.name; }

class HostAdapterHeldRun : public HostAdapterTest {
 protected:
  // The model answers 2, not a probability, where red is 255, and 0 where it is 0.
  void SetUp() override {
    HostAdapterTest::SetUp();
    // Replaces the base fixture's model in both handles. With factor 2, red 255 gives 2, which the
    // adapter refuses, and red 0 gives 0, which it accepts.
    UseModel(PickChannelModel(kModelHeight, kModelWidth, kRed, 2.0f));
  }
  static std::vector<uint8_t> Planar(uint8_t red) {
    return Picture{std::vector<uint8_t>(kPlane, 0), std::vector<uint8_t>(kPlane, 0),
                   std::vector<uint8_t>(kPlane, red)}
        .Arranged(vmx::kLayoutPlanar);
  }
  // Starts a run of a_ that fails on its map and is held at its line. False if it never got there.
  bool StartHeldRun(RunHolder* holder, std::thread* run, std::atomic<int32_t>* result) {
    auto* in = static_cast<uint8_t*>(NNTensorBufferGetData(a_.inputTensor));
    if (in == nullptr) return false;
    const std::vector<uint8_t> red = Planar(255);
    memcpy(in, red.data(), kInputBytes);
    // The thread works on copies of the handles, because the test may change a_ while the run is
    // still going on.
    void* manager = a_.modelManager;
    void* input = a_.inputTensor;
    void* output = a_.outputTensor;
    *run = std::thread([=] {
      void* ins[1] = {input};
      void* outs[1] = {output};
      // result is written from the new thread, so it must outlive the join.
      result->store(NNModelRun(manager, vmx::kModelName, ins, 1, outs, 1, 1000));
    });
    // Even when this is false the thread has been started, so the caller must release the holder
    // and join it.
    return holder->WaitUntilHeld();
  }
};

class HostAdapterHeldRunTest : public HostAdapterHeldRun,
                               public ::testing::WithParamInterface<WaitingCall> {};

// While a's run is held, another thread makes a call on a that must wait for that run; b's whole
// life, run included, goes on meanwhile, and the waiting call returns only once the run has.
TEST_P(HostAdapterHeldRunTest, CallWaitingForOneManagersRunStallsNoOther) {
  ASSERT_TRUE(vmx::InitNN(&a_));
  const std::vector<uint8_t> zeros = Planar(0);
  // Red 0 keeps the map a valid probability, so this run logs nothing and gives the bytes that b
  // must reproduce later.
  const std::vector<uint8_t> reference = Run(&a_, zeros);
  ASSERT_EQ(reference.size(), kOutputBytes);
  log_.Clear();

  // Both start at 1, which is neither the 0 of success nor the -8 of the held run, so a call that
  // never happened cannot pass.
  std::atomic<int32_t> runResult{1}, waitingResult{1};
  std::atomic<bool> waitingReturned{false};
  std::atomic<int> otherRounds{0};
  Flag waitingStarted, otherDone;
  std::thread run, waiting, other;
  {
    RunHolder holder;
    const bool held = StartHeldRun(&holder, &run, &runResult);
    EXPECT_TRUE(held) << "the run never reached its line";
    if (held) {
      void* manager = a_.modelManager;
      void* input = a_.inputTensor;
      waiting = std::thread([&, manager, input] {
        waitingStarted.Set();
        waitingResult.store(GetParam().call(manager, input));
        waitingReturned.store(true);
      });
      // b on a thread of its own, so that a stall shows as a timeout rather than a hang. A few
      // rounds, so that b's calls meet the waiting call already inside the adapter.
      other = std::thread([&] {
        // Starts b's rounds no earlier than the waiting thread, so that they overlap with its
        // call.
        waitingStarted.Wait();
        for (int i = 0; i < 3; ++i) {
          const bool ok =
              vmx::InitNN(&b_) && Run(&b_, zeros) == reference && vmx::GetQuantParam(&b_);
          vmx::DestroyNN(&b_);
          if (!ok) break;
          ++otherRounds;
        }
        // Set even when a round failed, so the test sees the wrong count at once and does not sit
        // out the full wait.
        otherDone.Set();
      });
      EXPECT_TRUE(otherDone.Wait()) << "b's calls stalled behind a call waiting for a's run";
      EXPECT_EQ(otherRounds.load(), 3);
      // Must be checked before the release below; afterwards the call is free to return.
      EXPECT_FALSE(waitingReturned.load()) << "returned while a's run was still using a";
    }
    // Has to come before the joins, since the held run would otherwise stay in the logger for up
    // to two minutes and the waiting call behind it.
    holder.Release();
    // The threads may never have been started, and joining such a thread would throw.
    if (run.joinable()) run.join();
    if (waiting.joinable()) waiting.join();
    if (other.joinable()) other.join();

    // The held run's line comes first, as it was recorded before the waiting thread was started.
    // Any warning from the waiting call follows it.
    std::vector<std::string> expected = {"model Velmorandix gave 2 at output 0"};
    if (GetParam().warning != nullptr) expected.push_back(GetParam().warning);
    const std::vector<LogLine> lines = holder.AdapterLines();
    // A failure here leaves the test, which is possible at this point because the threads have
    // been joined.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_NE(lines[i].text.find(expected[i]), std::string::npos) << lines[i].text;
  }
  EXPECT_EQ(runResult.load(), -8) << "the held run ends as it would have";
  EXPECT_EQ(waitingResult.load(), 0);
  // Clears what the call has released, so that TearDown does not hand dead handles to the adapter
  // again.
  GetParam().forget(&a_);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, HostAdapterHeldRunTest,
    ::testing::Values(
        WaitingCall{"tensor_destroy",
                    [](void*, void* input) { return NNTensorBufferDestroy(input); },
                    [](vmx::AlgoHandle* h) { h->inputTensor = nullptr; }, nullptr},
        WaitingCall{"model_unload", [](void* manager, void*) { return NNModelUnload(manager); },
                    [](vmx::AlgoHandle*) {}, nullptr},
        WaitingCall{"manager_destroy",
                    [](void* manager, void*) { return NNModelManagerDestroy(manager); },
                    [](vmx::AlgoHandle* h) {
                      // Destroying the manager takes its tensors with it, so all three slots are
                      // emptied.
                      h->modelManager = h->inputTensor = h->outputTensor = nullptr;
                    },
                    "destroyed with live tensors"}),
    [](const ::testing::TestParamInfo<WaitingCall>& info) { return std::string(info.param.name); });

// A second run on a manager whose run is under way is refused at once; the first is unharmed.
TEST_F(HostAdapterHeldRun, SecondRunOnABusyManagerIsRefused) {
  ASSERT_TRUE(vmx::InitNN(&a_));
  std::atomic<int32_t> runResult{1};
  int32_t second = 1;
  std::thread run;
  std::vector<LogLine> lines;
  {
    RunHolder holder;
    const bool held = StartHeldRun(&holder, &run, &runResult);
    EXPECT_TRUE(held) << "the run never reached its line";
    if (held) {
      void* ins[1] = {a_.inputTensor};
      void* outs[1] = {a_.outputTensor};
      // Made on the test's own thread while the first run is held. It must come back with -9
      // without waiting; the release that would end a wait is further down on this same thread.
      second = NNModelRun(a_.modelManager, vmx::kModelName, ins, 1, outs, 1, 1000);
    }
    holder.Release();
    if (run.joinable()) run.join();
    // Copied out while the holder still exists, but checked after it has gone.
    lines = holder.AdapterLines();
  }
  EXPECT_EQ(second, -9);
  EXPECT_EQ(runResult.load(), -8);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].text.find("which is not a probability"), std::string::npos) << lines[0].text;
  EXPECT_NE(lines[1].text.find("is already running on another thread"), std::string::npos)
      << lines[1].text;
  // Red 0 gives a valid map, so a full-sized output shows that neither the refusal nor the failed
  // run left the manager marked as busy.
  EXPECT_EQ(Run(&a_, Planar(0)).size(), kOutputBytes) << "the manager is free again";
}

struct ThreadCase {
  const char* name;
  const char* value;  // null: unset
  bool loads;
};
void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }

class HostAdapterThreadsTest : public HostAdapterTest,
                               public ::testing::WithParamInterface<ThreadCase> {};

TEST_P(HostAdapterThreadsTest, ThreadSettingIsReadAtLoad) {
  const ThreadCase& c = GetParam();
  {
    // The setting is in force for the load alone. The run further down happens with the old
    // environment restored, so it must rely on what the load read.
    ScopedEnv env("VMX_ADAPTER_THREADS", c.value);
    ASSERT_EQ(vmx::InitNN(&a_), c.loads);
  }
  // The refused cases all have a value, so it may be added to a string here; the null one belongs
  // to a case that loads.
  if (!c.loads) {
    const std::vector<LogLine> lines = AdapterLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find(std::string("VMX_ADAPTER_THREADS=") + c.value +
                                 " is not a thread count from 0 to 256"),
              std::string::npos)
        << lines[0].text;
    EXPECT_EQ(log_.Count("NNModelLoadFromBuffer error!  ncErrorRet = -1"), 1u);
    return;
  }
  const std::vector<uint8_t> input = RandomPicture(5).Arranged(vmx::kLayoutPlanar);
  EXPECT_EQ(Run(&a_, input), ExpectedOutput(input.data(), vmx::kLayoutPlanar));
  EXPECT_TRUE(AdapterLines().empty());
}

// Unset and empty both load. The accepted numbers run from 0 to 256, so 257 is the first too
// large, and "2x" shows that the whole text must be a number, not just its start.
INSTANTIATE_TEST_SUITE_P(
    Settings, HostAdapterThreadsTest,
    ::testing::Values(ThreadCase{"unset", nullptr, true}, ThreadCase{"empty", "", true},
                      ThreadCase{"one_per_core", "0", true}, ThreadCase{"single", "1", true},
                      ThreadCase{"four", "4", true}, ThreadCase{"negative", "-1", false},
                      ThreadCase{"word", "many", false}, ThreadCase{"trailing", "2x", false},
                      ThreadCase{"too_many", "257", false}),
    [](const ::testing::TestParamInfo<ThreadCase>& info) { return std::string(info.param.name); });

// One model the adapter must refuse at load, with the phrase its line carries.
struct ModelRefusal {
  const char* name;
  // A builder and not the bytes themselves, so each model is made inside its own test.
  std::vector<uint8_t> (*build)();
  const char* needle;
};
void PrintTo(const ModelRefusal& c, std::ostream* os) { *os << c.name; }

class HostAdapterModelRefusalTest : public HostAdapterTest,
                                    public ::testing::WithParamInterface<ModelRefusal> {};

TEST_P(HostAdapterModelRefusalTest, LoadFailsWithTheReason) {
  UseModel(GetParam().build());
  EXPECT_FALSE(vmx::InitNN(&a_));
  const std::vector<LogLine> lines = AdapterLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].prio, ANDROID_LOG_ERROR);
  // rfind with position 0 finds the text at the very start or not at all. The line number is
  // stripped first, so that edits to the adapter do not break the comparison.
  EXPECT_EQ(
      StripLineNumber(lines[0].text).rfind("[E] NNModelLoadFromBuffer : model Velmorandix ", 0), 0u)
      << lines[0].text;
  EXPECT_NE(lines[0].text.find(GetParam().needle), std::string::npos) << lines[0].text;
  EXPECT_EQ(log_.Count(kLoadRefused), 1u);
}

// Relu keeps the shape, so input and output are both valid tensors and the three output channels
// are what is left to refuse.
std::vector<uint8_t> ThreeChannelsOut() {
  vmx::test::TinyModel m;
  const int in = m.AddTensor({1, 4, 4, 3});
  const int out = m.AddTensor({1, 4, 4, 3});
  m.AddOp(vmx::tflite::kOpRelu, {in}, {out});
  m.SetInputOutput(in, out);
  return m.Finish();
}

INSTANTIATE_TEST_SUITE_P(
    Models, HostAdapterModelRefusalTest,
    ::testing::Values(
        ModelRefusal{"not_a_model", [] { return fakenn::ModelBytes(1000); },
                     "refused: model file identifier is not \"TFL3\""},
        ModelRefusal{"truncated",
                     [] {
                       std::vector<uint8_t> bytes =
                           PickChannelModel(kModelHeight, kModelWidth, kRed);
                       // Keeps the first two thirds: the file identifier near the start survives,
                       // so the refusal has to come from the contents that are cut off.
                       bytes.resize(bytes.size() * 2 / 3);
                       return bytes;
                     },
                     "corrupt or truncated"},
        ModelRefusal{"unknown_operator", vmx::test::SoftmaxModel,
                     "refused: SOFTMAX (operator 0): operator is not supported"},
        ModelRefusal{
            "three_channels_out", ThreeChannelsOut,
            "maps [1,4,4,3] to [1,4,4,3]; a segmentation model here maps [1,H,W,3] to [1,h,w,1]"},
        ModelRefusal{"one_channel_in",
                     [] {
                       vmx::test::TinyModel m;
                       const int in = m.AddTensor({1, 4, 4, 1});
                       const int out = m.AddTensor({1, 4, 4, 1});
                       // The output shape is acceptable here; the single input channel is what
                       // breaks the rule.
                       m.AddOp(vmx::tflite::kOpLogistic, {in}, {out});
                       m.SetInputOutput(in, out);
                       return m.Finish();
                     },
                     "maps [1,4,4,1] to [1,4,4,1]"}),
    [](const ::testing::TestParamInfo<ModelRefusal>& info) {
      return std::string(info.param.name);
    });

// A model whose map leaves [0, 1] is not a segmentation: the run fails rather than clamp it.
TEST_F(HostAdapterTest, RunRefusesAMapThatIsNotAProbability) {
  // The model doubles its red input, so red 100 gives 2 * 100 / 255 = 0.78 and passes, while 255
  // gives 2.
  UseModel(PickChannelModel(kModelHeight, kModelWidth, kRed, 2.0f));
  ASSERT_TRUE(vmx::InitNN(&a_));
  Picture p{std::vector<uint8_t>(kPlane, 0), std::vector<uint8_t>(kPlane, 0),
            std::vector<uint8_t>(kPlane, 100)};
  EXPECT_EQ(Run(&a_, p.Arranged(vmx::kLayoutPlanar)).size(), kOutputBytes)
      << "red up to 100: map up to 0.78";
  // Red 255 in the bottom half: the model's rows from 8 on see it and answer 2.
  for (size_t k = kPlane / 2; k < kPlane; ++k) p.r[k] = 255;
  EXPECT_TRUE(Run(&a_, p.Arranged(vmx::kLayoutPlanar)).empty());
  const std::vector<LogLine> lines = AdapterLines();
  // Many cells are out of range, yet one line is logged, for the first: row 8, column 0 of the
  // 24-wide map is output 8 * 24 + 0 = 192.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(
      lines[0].text.find("model Velmorandix gave 2 at output 192, which is not a probability"),
      std::string::npos)
      << lines[0].text;
  EXPECT_EQ(log_.Count("runModel Fail! ret=-8"), 1u);
}

TEST_F(HostAdapterTest, RunRefusesAnUnknownLayout) {
  // Set after SetUp, which had chosen planar, and before InitNN, which creates the manager with
  // this value.
  a_.nnVersion = 3;
  ASSERT_TRUE(vmx::InitNN(&a_)) << "the layout is only needed by a run";
  EXPECT_TRUE(Run(&a_, RandomPicture(6).Arranged(vmx::kLayoutPlanar)).empty());
  const std::vector<LogLine> lines = AdapterLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("nnVersion 3 names no input layout (1 interleaved, 2 planar)"),
            std::string::npos)
      << lines[0].text;
}

TEST_F(HostAdapterTest, EachManagerHoldsTheModelUnderTheSameName) {
  ASSERT_TRUE(vmx::InitNN(&a_));
  ASSERT_TRUE(vmx::InitNN(&b_));
  EXPECT_NE(a_.modelManager, b_.modelManager);

  // A second load under the same name into one manager is refused.
  ModelBufferDesc desc{};
  desc.modelName = vmx::kModelName;
  desc.modelData = model_.data();
  desc.modelSize = static_cast<int32_t>(model_.size());
  // Filled in as a proper record with a valid model, so that the name already in use is the reason
  // left for a refusal.
  desc.magic = NN_MODEL_BUFFER_MAGIC;
  desc.bufferKind = 1;
  desc.bufferFormat = 4;
  EXPECT_NE(NNModelLoadFromBuffer(a_.modelManager, &desc, 1), 0);

  // Releases a before b runs, so a registry shared between managers would lose b's model here.
  vmx::DestroyNN(&a_);
  const std::vector<uint8_t> input = RandomPicture(7).Arranged(vmx::kLayoutPlanar);
  EXPECT_EQ(Run(&b_, input), ExpectedOutput(input.data(), vmx::kLayoutPlanar))
      << "b's model survives a's release";
  EXPECT_TRUE(vmx::GetQuantParam(&b_));
  // The line comes from the second load. b's run and query and a's release must add none.
  ASSERT_EQ(AdapterLines().size(), 1u);
  EXPECT_NE(AdapterLines()[0].text.find("already loaded"), std::string::npos);
}

TEST_F(HostAdapterTest, StaleHandlesAreRefused) {
  ASSERT_TRUE(vmx::InitNN(&a_));
  // Kept aside before the release, to be passed to the adapter afterwards as handles that no
  // longer exist.
  void* manager = a_.modelManager;
  void* tensor = a_.inputTensor;
  vmx::DestroyNN(&a_);
  log_.Clear();
  EXPECT_EQ(NNTensorBufferGetData(tensor), nullptr);
  EXPECT_NE(NNTensorBufferDestroy(tensor), 0);
  EXPECT_NE(NNModelUnload(manager), 0);
  EXPECT_NE(NNModelManagerDestroy(manager), 0);
  const std::vector<LogLine> lines = AdapterLines();
  // One line for each of the four calls, so each is refused on its own and none passes silently.
  ASSERT_EQ(lines.size(), 4u);
  for (const LogLine& line : lines) {
    EXPECT_EQ(line.prio, ANDROID_LOG_ERROR);
    EXPECT_EQ(line.text.rfind("[E] ", 0), 0u) << line.text;
  }
}

// One record the adapter must not accept, each a small change from what the library sends.
struct Refusal {
  const char* name;
  const char* needle;  // part of the adapter's line
  // Returns true when the adapter refused. It must leave the handle's own model and tensors
  // usable, because the test runs the model again afterwards.
  bool (*refused)(vmx::AlgoHandle* h);
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class HostAdapterRefusalTest : public HostAdapterTest,
                               public ::testing::WithParamInterface<Refusal> {};

TEST_P(HostAdapterRefusalTest, RefusesWithALineOfItsOwn) {
  ASSERT_TRUE(vmx::InitNN(&a_));
  // Removes the lines of the set-up, so that the count below covers the refused call alone.
  log_.Clear();
  EXPECT_TRUE(GetParam().refused(&a_));
  const std::vector<LogLine> lines = AdapterLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].prio, ANDROID_LOG_ERROR);
  EXPECT_NE(lines[0].text.find(GetParam().needle), std::string::npos) << lines[0].text;
  EXPECT_TRUE(vmx::runModel(&a_)) << "a refusal changes nothing";
}

// An acceptable record from which a case changes one field, so that the refusal can be put down to
// that field.
ModelManagerConfig GoodConfig() {
  ModelManagerConfig c{};
  c.managerKind = 1;
  return c;
}

// Describes a 1 x 1 x 8 x 8 tensor that the adapter accepts as it stands; one case below creates
// it unchanged to use it as a wrong input.
NNTensorBufferDesc GoodTensor() {
  NNTensorBufferDesc d{};
  d.dims[0] = d.dims[1] = 1;
  d.dims[2] = d.dims[3] = 8;
  d.dataFormat = 4;
  d.name = "extra";
  return d;
}

// Sends a quantisation query on the handle's output tensor. The command, the reserved pointer, the
// stated size and the model name are the parts the cases vary; a size of 64 matches the parameter
// record.
int32_t Query(vmx::AlgoHandle* h, int32_t cmd, void* reserved, int32_t size, const char* name) {
  QuantParam param{};
  param.tensor = h->outputTensor;
  param.scale = 1.0f;
  strncpy(param.modelName, name, sizeof(param.modelName));
  QuantParamRequest request{};
  request.paramCount = 1;
  request.paramSize = size;
  request.param = &param;
  return NNSendRequestCmd(h->modelManager, cmd, reserved, &request);
}

INSTANTIATE_TEST_SUITE_P(
    Records, HostAdapterRefusalTest,
    ::testing::Values(
        Refusal{"config_reserved_byte", "ModelManagerConfig",
                [](vmx::AlgoHandle*) {
                  ModelManagerConfig c = GoodConfig();
                  c.reserved1[19] = 1;
                  return NNModelManagerCreateWithConfig(&c) == nullptr;
                }},
        Refusal{"config_kind", "ModelManagerConfig",
                [](vmx::AlgoHandle*) {
                  ModelManagerConfig c = GoodConfig();
                  c.managerKind = 2;
                  return NNModelManagerCreateWithConfig(&c) == nullptr;
                }},
        Refusal{"load_magic", "ModelBufferDesc",
                [](vmx::AlgoHandle* h) {
                  static const uint8_t bytes[4] = {1, 2, 3, 4};
                  ModelBufferDesc d{};
                  // A name not yet loaded, so the refusal cannot be the one for a duplicate. The
                  // four bytes are no model either, but the expected phrase shows that the record
                  // is judged first.
                  d.modelName = "other";
                  d.modelData = bytes;
                  d.modelSize = 4;
                  d.magic = 0x46454143u;  // the bytes in the wrong order
                  d.bufferKind = 1;
                  d.bufferFormat = 4;
                  return NNModelLoadFromBuffer(h->modelManager, &d, 1) != 0;
                }},
        Refusal{"tensor_format", "NNTensorBufferDesc",
                [](vmx::AlgoHandle* h) {
                  NNTensorBufferDesc d = GoodTensor();
                  d.dataFormat = 3;
                  return NNTensorBufferCreateWithConfig(h->modelManager, &d) == nullptr;
                }},
        Refusal{"tensor_zero_dim", "NNTensorBufferDesc",
                [](vmx::AlgoHandle* h) {
                  NNTensorBufferDesc d = GoodTensor();
                  d.dims[1] = 0;
                  return NNTensorBufferCreateWithConfig(h->modelManager, &d) == nullptr;
                }},
        Refusal{"run_unknown_model", "no model",
                [](vmx::AlgoHandle* h) {
                  void* in[1] = {h->inputTensor};
                  void* out[1] = {h->outputTensor};
                  // One letter short of the loaded name, so a comparison that accepts a prefix
                  // would let this run through.
                  return NNModelRun(h->modelManager, "Velmorandi", in, 1, out, 1, 1000) != 0;
                }},
        Refusal{"run_two_inputs", "run arguments",
                [](vmx::AlgoHandle* h) {
                  // The same valid tensor twice, so the count of two is what must be refused.
                  void* in[2] = {h->inputTensor, h->inputTensor};
                  void* out[1] = {h->outputTensor};
                  return NNModelRun(h->modelManager, vmx::kModelName, in, 2, out, 1, 1000) != 0;
                }},
        Refusal{
            "run_input_not_three_channels", "tensors 1 x 1 x 8 x 8 -> 1 x 1 x 122 x 122, expected",
            [](vmx::AlgoHandle* h) {
              NNTensorBufferDesc d = GoodTensor();
              void* extra = NNTensorBufferCreateWithConfig(h->modelManager, &d);
              void* in[1] = {extra};
              void* out[1] = {h->outputTensor};
              // Checks the creation first, so that a tensor that could not be made fails the case
              // and is not taken for a refused run.
              const bool refused = extra != nullptr && NNModelRun(h->modelManager, vmx::kModelName,
                                                                  in, 1, out, 1, 1000) != 0;
              // The destroy stands on the left so that it is carried out even when the run was not
              // refused; the extra tensor would otherwise stay with the manager.
              return NNTensorBufferDestroy(extra) == 0 && refused;
            }},
        Refusal{"run_output_of_three_channels", "tensors 1 x 3 x 488 x 488 -> 1 x 3 x 488 x 488",
                [](vmx::AlgoHandle* h) {
                  void* in[1] = {h->inputTensor};
                  // Uses the input tensor as the output as well: it is live and belongs to this
                  // manager, but has three channels where one is expected.
                  void* out[1] = {h->inputTensor};
                  return NNModelRun(h->modelManager, vmx::kModelName, in, 1, out, 1, 1000) != 0;
                }},
        Refusal{"query_size", "QuantParamRequest",
                [](vmx::AlgoHandle* h) {
                  // One byte less than the 64 that the other query cases state.
                  return Query(h, NN_GET_QUANTIZE_PARAM, nullptr, 63, vmx::kModelName) != 0;
                }},
        Refusal{"query_command", "unsupported command",
                [](vmx::AlgoHandle* h) { return Query(h, 5, nullptr, 64, vmx::kModelName) != 0; }},
        Refusal{"query_reserved", "takes a null",
                [](vmx::AlgoHandle* h) {
                  // Its value does not matter; it supplies a non-null address for an argument that
                  // must be null.
                  int dummy = 0;
                  return Query(h, NN_GET_QUANTIZE_PARAM, &dummy, 64, vmx::kModelName) != 0;
                }},
        Refusal{"query_unknown_model", "no model",
                [](vmx::AlgoHandle* h) {
                  return Query(h, NN_GET_QUANTIZE_PARAM, nullptr, 64, "other") != 0;
                }}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
