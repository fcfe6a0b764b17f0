#include "bench/ours.h"

#include <stdio.h>
#include <stdlib.h>

#include "inference/nn_adapter.h"
#include "interface/algo_handle.h"

namespace vmxbench {

const std::string& ModelPath() {
  static const std::string path = [] {
    char dir[] = "/tmp/vmx_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) return std::string();
    std::string file = std::string(dir) + "/model.bin";
    FILE* f = fopen(file.c_str(), "wb");
    if (f != nullptr) {
      const char bytes[64] = "velmorandix benchmark model";
      fwrite(bytes, 1, sizeof(bytes), f);
      fclose(f);
    }
    return file;
  }();
  return path;
}

Ours::Ours(const FrameGeometry& g, int angle, int nnVersion)
    : g_(g), angle_(angle), rgb_(kRgb), mask_(kMask * sizeof(float)) {
  ModelInfo model{};
  model.modelPath = ModelPath().c_str();
  model.nnVersion = nnVersion;
  SegInitParams init{};
  init.modelInfo = &model;
  if (SegInit(&handle_, &init, sizeof(init)) != 0) handle_ = nullptr;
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

bool Ours::Run(uint8_t* frame) { return RunAs(g_, frame); }

bool Ours::RunAs(const FrameGeometry& g, uint8_t* frame) {
  in_ = CameraDescriptor(g, angle_, frame);
  return SegProcess(handle_, &params_, sizeof(params_)) == 0;
}

uint8_t* Ours::NetOut() const {
  return static_cast<uint8_t*>(
      NNTensorBufferGetData(static_cast<vmx::AlgoHandle*>(handle_)->outputTensor));
}

const uint8_t* Ours::Tensor() const {
  return static_cast<const uint8_t*>(
      NNTensorBufferGetData(static_cast<vmx::AlgoHandle*>(handle_)->inputTensor));
}

}  // namespace vmxbench
