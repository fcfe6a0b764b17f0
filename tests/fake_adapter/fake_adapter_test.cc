// The fake adapter's own promises, which the binding and driver tests build on: planned failures
// hit exactly the call asked for, the echo output reads the input in the manager's layout, and
// misuse is caught rather than absorbed.
#include "tests/fake_adapter/fake_adapter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inference/nn_adapter.h"

namespace {

using fakenn::Call;

// The handles of one manager and its two tensors. They are plain pointers with no destructor, so a
// test passes them to Release itself, and copies name the same objects.
struct Objects {
  void* manager = nullptr;
  void* input = nullptr;
  void* output = nullptr;
};

// Loads a three-byte model "m" and creates an input of 1 x 3 x side x side and an output of 1 x 1
// x outSide x outSide: 192 and 4 bytes by default. No result is checked here, so a failed step
// shows up in the calls that follow.
Objects Create(int32_t nnVersion, int32_t side = 8, int32_t outSide = 2) {
  Objects s;
  ModelManagerConfig config{};
  config.managerKind = 1;
  config.nnVersion = nnVersion;
  s.manager = NNModelManagerCreateWithConfig(&config);
  static const uint8_t model[3] = {1, 2, 3};
  ModelBufferDesc desc{};
  desc.modelName = "m";
  desc.modelData = model;
  desc.modelSize = 3;
  NNModelLoadFromBuffer(s.manager, &desc, 1);
  NNTensorBufferDesc in{};
  in.dims[0] = 1;
  in.dims[1] = 3;
  in.dims[2] = in.dims[3] = side;
  in.name = "input";
  NNTensorBufferDesc out = in;
  out.dims[1] = 1;
  out.dims[2] = out.dims[3] = outSide;
  out.name = "output";
  s.input = NNTensorBufferCreateWithConfig(s.manager, &in);
  s.output = NNTensorBufferCreateWithConfig(s.manager, &out);
  return s;
}

int32_t RunOn(const Objects& s, const char* name = "m") {
  void* in[1] = {s.input};
  void* out[1] = {s.output};
  return NNModelRun(s.manager, name, in, 1, out, 1, 1000);
}

// Tensors go before the manager, because destroying a manager that still has tensors is recorded
// as a misuse. The unload comes before the manager too, or the model would not count as unloaded.
void Release(const Objects& s) {
  NNTensorBufferDestroy(s.output);
  NNTensorBufferDestroy(s.input);
  NNModelUnload(s.manager);
  NNModelManagerDestroy(s.manager);
}

class FakeAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override { fakenn::Reset(); }
};

TEST_F(FakeAdapterTest, EchoReadsTheChannelInTheManagersLayout) {
  for (int32_t nnVersion : {1, 2}) {
    SCOPED_TRACE(nnVersion);
    // SetUp ran once for both passes; this makes the run of the second pass record 0 again.
    fakenn::Reset();
    const Objects s = Create(nnVersion);
    uint8_t* in = static_cast<uint8_t*>(NNTensorBufferGetData(s.input));
    // Every input byte says where it sits: channel in the high bits, row and column below.
    for (int c = 0; c < 3; ++c) {
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          // For c = 1, y = 4, x = 4 this is (36 * 3) + 1 = 109 interleaved and 64 + 36 = 100
          // planar; the value stored is 100 either way.
          const int index = nnVersion == 1 ? (y * 8 + x) * 3 + c : c * 64 + y * 8 + x;
          in[index] = static_cast<uint8_t>(c << 6 | y << 3 | x);
        }
      }
    }
    fakenn::SetRunEchoInputChannel(1);
    ASSERT_EQ(RunOn(s), 0);
    const uint8_t* out = fakenn::TensorData(s.output);
    // 8 x 8 down to 2 x 2: rows and columns 0 and 4 of channel 1.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4),
              (std::vector<uint8_t>{1 << 6 | 0, 1 << 6 | 4, 1 << 6 | 4 << 3, 1 << 6 | 4 << 3 | 4}));
    // 192 is 3 * 8 * 8. The input has not been touched since the run, so the recorded copy must
    // still equal it.
    EXPECT_EQ(fakenn::CallsOf(Call::kRun)[0].data, std::vector<uint8_t>(in, in + 192));
    Release(s);
    EXPECT_TRUE(fakenn::Misuses().empty());
  }
}

TEST_F(FakeAdapterTest, EchoFailsTheRunForAnUnknownLayout) {
  const Objects s = Create(3);
  fakenn::SetRunEchoInputChannel(0);
  EXPECT_NE(RunOn(s), 0);
  // Replaces the echo on the same manager, which shows that the layout, not the manager, made the
  // first run fail.
  fakenn::SetRunOutput({9, 8, 7});
  EXPECT_EQ(RunOn(s), 0);
  const uint8_t* out = fakenn::TensorData(s.output);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{9, 8, 7, 0}));
  Release(s);
}

TEST_F(FakeAdapterTest, PlannedFailuresHitTheNthCallOnly) {
  const Objects s = Create(1);
  fakenn::FailCall(Call::kRun, 2, -42);
  fakenn::FailCall(Call::kGetData, fakenn::kEveryCall);
  EXPECT_EQ(RunOn(s), 0);
  EXPECT_EQ(RunOn(s), -42);
  EXPECT_EQ(RunOn(s), 0);
  EXPECT_EQ(NNTensorBufferGetData(s.input), nullptr);
  EXPECT_EQ(NNTensorBufferGetData(s.output), nullptr);
  const std::vector<fakenn::CallRecord> runs = fakenn::CallsOf(Call::kRun);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_TRUE(runs[1].planned);
  EXPECT_EQ(runs[1].nth, 2);
  EXPECT_FALSE(runs[2].planned);

  // Drops the plans but not the per-kind counts. No unload has happened yet, so the next one is
  // number 1.
  fakenn::ClearFailures();
  fakenn::FailCall(Call::kModelUnload, 1, -9);
  EXPECT_EQ(NNModelUnload(s.manager), -9);
  EXPECT_EQ(fakenn::GetStats().modelsUnloaded, 0) << "a failed unload leaves the model loaded";
  // Its unload is the second of its kind, for which nothing is planned, so the model now counts as
  // unloaded.
  Release(s);
  const fakenn::Stats stats = fakenn::GetStats();
  EXPECT_EQ(stats.liveManagers(), 0);
  EXPECT_EQ(stats.liveTensors(), 0);
  EXPECT_EQ(stats.modelsUnloaded, 1);
}

TEST_F(FakeAdapterTest, MisuseIsCaughtAndFails) {
  const Objects s = Create(1);
  EXPECT_NE(RunOn(s, "other"), 0);
  NNTensorBufferDestroy(s.input);
  EXPECT_NE(NNTensorBufferDestroy(s.input), 0);
  EXPECT_EQ(NNTensorBufferGetData(s.input), nullptr);
  NNModelManagerDestroy(s.manager);  // the output tensor is still alive
  const std::vector<std::string> misuses = fakenn::Misuses();
  // One each for the wrong name, the second destroy, the query of the dead tensor and the
  // manager's early end, in call order. The first destroy was legitimate.
  ASSERT_EQ(misuses.size(), 4u);
  const char* const expected[4] = {"no model named 'other'",
                                   "NNTensorBufferDestroy: unknown tensor",
                                   "NNTensorBufferGetData: unknown tensor", "still has 1 tensors"};
  for (size_t i = 0; i < 4; ++i)
    EXPECT_NE(misuses[i].find(expected[i]), std::string::npos) << misuses[i];
  EXPECT_EQ(fakenn::GetStats().liveManagers(), 0);
}

}  // namespace
