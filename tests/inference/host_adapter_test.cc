// The binding over the host's libZqNNAdapter.so: the adapter keeps every promise the library
// relies on (tensors of the stated sizes, a model name registry per manager, a deterministic run
// that fills the output) and refuses records it does not expect, on its own log tag.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "inference/nn_adapter.h"
#include "inference/nn_binding.h"
#include "platform/log_api.h"
#include "tests/common/log_capture.h"
#include "tests/fake_adapter/model_file.h"

namespace {

constexpr char kAdapterTag[] = "ZqNNAdapter_host";
constexpr size_t kInputBytes = 714432;
constexpr size_t kOutputBytes = 14884;

class HostAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = fakenn::ModelBytes(1000);
    path_ = dir_.Write("model.bin", model_);
    for (vmx::AlgoHandle* h : {&a_, &b_}) {
      h->modelPath = path_.c_str();
      h->nnVersion = 2;
    }
  }
  void TearDown() override {
    vmx::DestroyNN(&a_);
    vmx::DestroyNN(&b_);
  }

  // What the adapter documents its run to compute.
  std::vector<uint8_t> Reference(const uint8_t* input) const {
    unsigned modelSum = 0;
    for (uint8_t byte : model_) modelSum += byte;
    std::vector<uint8_t> out(kOutputBytes);
    const size_t block = kInputBytes / kOutputBytes;
    for (size_t j = 0; j < kOutputBytes; ++j) {
      unsigned sum = modelSum;
      for (size_t k = 0; k < block; ++k) sum += input[j * block + k];
      out[j] = static_cast<uint8_t>(sum);
    }
    return out;
  }

  std::vector<LogLine> AdapterLines() const {
    std::vector<LogLine> out;
    for (const LogLine& line : log_.Lines()) {
      if (line.tag == kAdapterTag) out.push_back(line);
    }
    return out;
  }

  fakenn::TempDir dir_;
  std::vector<uint8_t> model_;
  std::string path_;
  vmx::AlgoHandle a_;
  vmx::AlgoHandle b_;
  LogCapture log_;
};

TEST_F(HostAdapterTest, RunFillsTheWholeOutputDeterministically) {
  ASSERT_TRUE(vmx::InitNN(&a_));
  auto* input = static_cast<uint8_t*>(NNTensorBufferGetData(a_.inputTensor));
  auto* output = static_cast<uint8_t*>(NNTensorBufferGetData(a_.outputTensor));
  ASSERT_NE(input, nullptr);
  ASSERT_NE(output, nullptr);
  // Every byte of both areas is ours to write (the sanitizer build checks the extent).
  for (size_t i = 0; i < kInputBytes; ++i) input[i] = static_cast<uint8_t>(i * 7 + i / 488);
  memset(output, 0xA5, kOutputBytes);

  ASSERT_TRUE(vmx::runModel(&a_));
  const std::vector<uint8_t> first(output, output + kOutputBytes);
  EXPECT_EQ(first, Reference(input));

  memset(output, 0x5A, kOutputBytes);
  ASSERT_TRUE(vmx::runModel(&a_));
  EXPECT_EQ(std::vector<uint8_t>(output, output + kOutputBytes), first)
      << "same input, same output";

  input[5 * 48 + 3] ^= 0x10;
  ASSERT_TRUE(vmx::runModel(&a_));
  std::vector<uint8_t> changed(output, output + kOutputBytes);
  EXPECT_NE(changed[5], first[5]);
  changed[5] = first[5];
  EXPECT_EQ(changed, first) << "one input block reaches one output byte";

  a_.quantOffset = 9;
  a_.quantScale = 3.0f;
  ASSERT_TRUE(vmx::GetQuantParam(&a_));
  EXPECT_EQ(a_.quantOffset, 0);
  EXPECT_EQ(a_.quantScale, 1.0f);
  EXPECT_TRUE(AdapterLines().empty());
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
  desc.magic = NN_MODEL_BUFFER_MAGIC;
  desc.bufferKind = 1;
  desc.bufferFormat = 4;
  EXPECT_NE(NNModelLoadFromBuffer(a_.modelManager, &desc, 1), 0);

  vmx::DestroyNN(&a_);
  EXPECT_TRUE(vmx::runModel(&b_)) << "b's model survives a's release";
  EXPECT_TRUE(vmx::GetQuantParam(&b_));
  ASSERT_EQ(AdapterLines().size(), 1u);
  EXPECT_NE(AdapterLines()[0].text.find("already loaded"), std::string::npos);
}

TEST_F(HostAdapterTest, StaleHandlesAreRefused) {
  ASSERT_TRUE(vmx::InitNN(&a_));
  void* manager = a_.modelManager;
  void* tensor = a_.inputTensor;
  vmx::DestroyNN(&a_);
  log_.Clear();
  EXPECT_EQ(NNTensorBufferGetData(tensor), nullptr);
  EXPECT_NE(NNTensorBufferDestroy(tensor), 0);
  EXPECT_NE(NNModelUnload(manager), 0);
  EXPECT_NE(NNModelManagerDestroy(manager), 0);
  const std::vector<LogLine> lines = AdapterLines();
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
  bool (*refused)(vmx::AlgoHandle* h);
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class HostAdapterRefusalTest : public HostAdapterTest,
                               public ::testing::WithParamInterface<Refusal> {};

TEST_P(HostAdapterRefusalTest, RefusesWithALineOfItsOwn) {
  ASSERT_TRUE(vmx::InitNN(&a_));
  log_.Clear();
  EXPECT_TRUE(GetParam().refused(&a_));
  const std::vector<LogLine> lines = AdapterLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].prio, ANDROID_LOG_ERROR);
  EXPECT_NE(lines[0].text.find(GetParam().needle), std::string::npos) << lines[0].text;
  EXPECT_TRUE(vmx::runModel(&a_)) << "a refusal changes nothing";
}

ModelManagerConfig GoodConfig() {
  ModelManagerConfig c{};
  c.managerKind = 1;
  return c;
}

NNTensorBufferDesc GoodTensor() {
  NNTensorBufferDesc d{};
  d.dims[0] = d.dims[1] = 1;
  d.dims[2] = d.dims[3] = 8;
  d.dataFormat = 4;
  d.name = "extra";
  return d;
}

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
                  return NNModelRun(h->modelManager, "Velmorandi", in, 1, out, 1, 1000) != 0;
                }},
        Refusal{"run_two_inputs", "run arguments",
                [](vmx::AlgoHandle* h) {
                  void* in[2] = {h->inputTensor, h->inputTensor};
                  void* out[1] = {h->outputTensor};
                  return NNModelRun(h->modelManager, vmx::kModelName, in, 2, out, 1, 1000) != 0;
                }},
        Refusal{"query_size", "QuantParamRequest",
                [](vmx::AlgoHandle* h) {
                  return Query(h, NN_GET_QUANTIZE_PARAM, nullptr, 63, vmx::kModelName) != 0;
                }},
        Refusal{"query_command", "unsupported command",
                [](vmx::AlgoHandle* h) { return Query(h, 5, nullptr, 64, vmx::kModelName) != 0; }},
        Refusal{"query_reserved", "takes a null",
                [](vmx::AlgoHandle* h) {
                  int dummy = 0;
                  return Query(h, NN_GET_QUANTIZE_PARAM, &dummy, 64, vmx::kModelName) != 0;
                }},
        Refusal{"query_unknown_model", "no model", [](vmx::AlgoHandle* h) {
                  return Query(h, NN_GET_QUANTIZE_PARAM, nullptr, 64, "other") != 0;
                }}));

}  // namespace
