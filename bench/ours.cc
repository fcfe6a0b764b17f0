#include "bench/ours.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "inference/nn_adapter.h"
#include "interface/algo_handle.h"
#include "tests/reliability/quiet_adapter.h"

namespace vmxbench {
namespace {

// SegInit over a model file that exists only while it reads it: the adapter never looks inside.
SegHandle InitOverScratchModel(int nnVersion) {
  const char* tmp = getenv("TMPDIR");
  const std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vmx_bench_model_XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    fprintf(stderr, "cannot make a model file under %s\n", pattern.c_str());
    return nullptr;
  }
  const char bytes[64] = "velmorandix benchmark model";
  const bool written = write(fd, bytes, sizeof(bytes)) == static_cast<ssize_t>(sizeof(bytes));
  close(fd);
  ModelInfo model{};
  model.modelPath = name.data();
  model.nnVersion = nnVersion;
  SegInitParams init{};
  init.modelInfo = &model;
  SegHandle handle = nullptr;
  if (!written || SegInit(&handle, &init, sizeof(init)) != 0) handle = nullptr;
  unlink(name.data());
  return handle;
}

}  // namespace

Ours::Ours(const FrameGeometry& g, int angle, int nnVersion)
    : g_(g), angle_(angle), rgb_(kRgb), mask_(kMask * sizeof(float)) {
  quietnn::KeepOutput(kQuantOffset, kQuantScale);
  handle_ = InitOverScratchModel(nnVersion);
  if (handle_ == nullptr) return;
  const std::vector<uint8_t> answer = NetworkOutput(0);
  memcpy(NetOut(), answer.data(), answer.size());
  outMask_.imageBuffer.ptr = mask_.bytes();
  outMask_.imageBuffer.size = mask_.size();
  outRgb_.imageBuffer.ptr = rgb_.bytes();
  outRgb_.imageBuffer.size = rgb_.size();
  params_.inImg = &in_;
  params_.outImg = outs_;
  params_.outImgCnt = 2;
}

Ours::~Ours() {
  if (handle_ != nullptr) SegDestroy(&handle_);
}

void Ours::Describe(const FrameGeometry& g, int angle, uint8_t* frame) {
  in_ = CameraDescriptor(g, angle, frame);
}

int32_t Ours::Process() { return SegProcess(handle_, &params_, sizeof(params_)); }

bool Ours::Run(uint8_t* frame) { return RunAs(g_, frame); }

bool Ours::RunAs(const FrameGeometry& g, uint8_t* frame) {
  Describe(g, angle_, frame);
  return Process() == 0;
}

uint8_t* Ours::NetOut() const {
  return static_cast<uint8_t*>(
      NNTensorBufferGetData(static_cast<vmx::AlgoHandle*>(handle_)->outputTensor));
}

const uint8_t* Ours::Tensor() const {
  return static_cast<const uint8_t*>(
      NNTensorBufferGetData(static_cast<vmx::AlgoHandle*>(handle_)->inputTensor));
}

std::vector<uint8_t> Ours::State() const {
  const uint8_t* p = static_cast<const uint8_t*>(handle_);
  return std::vector<uint8_t>(p, p + sizeof(vmx::AlgoHandle));
}

}  // namespace vmxbench
