#include "tests/reliability/quiet_adapter.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "inference/nn_adapter.h"
#include "interface/algo_handle.h"
#include "tests/common/frames.h"

namespace {

// The benchmarks rely on the switch: once it is thrown, a run must leave the answer written into
// the output tensor, and the quantisation query must report the values given, not the echo's.
TEST(QuietAdapterTest, KeepOutputLeavesTheAnswerAndReportsTheGivenQuantisation) {
  vmxtest::ModelFile model;
  SegHandle handle = vmxtest::MakeHandle(model.path(), 1);
  ASSERT_NE(handle, nullptr);
  vmx::AlgoHandle* h = static_cast<vmx::AlgoHandle*>(handle);
  uint8_t* out = static_cast<uint8_t*>(NNTensorBufferGetData(h->outputTensor));
  ASSERT_NE(out, nullptr);
  std::vector<uint8_t> answer(122 * 122);
  for (size_t k = 0; k < answer.size(); ++k) answer[k] = static_cast<uint8_t>(k * 7 + 3);

  struct Step {
    bool keep;
    bool answerKept;
    int offset;
    float scale;
  };
  // The echo first (the default), then the switch thrown.
  for (const Step& step : {Step{false, false, 0, 1.0f}, Step{true, true, 128, 0.0625f}}) {
    SCOPED_TRACE(step.keep ? "keeping the output" : "echoing");
    if (step.keep) quietnn::KeepOutput(128, 0.0625f);
    memcpy(out, answer.data(), answer.size());
    vmxtest::Frame frame(640, 480, 640, 480, 90);
    ASSERT_EQ(frame.Process(handle), 0);
    EXPECT_EQ(memcmp(out, answer.data(), answer.size()) == 0, step.answerKept);
    EXPECT_EQ(h->quantOffset, step.offset);
    EXPECT_EQ(h->quantScale, step.scale);
  }
  SegDestroy(&handle);
  EXPECT_EQ(quietnn::LiveManagers(), 0);
  EXPECT_EQ(quietnn::LiveTensors(), 0);
  EXPECT_EQ(quietnn::Refusals(), 0);
}

}  // namespace
