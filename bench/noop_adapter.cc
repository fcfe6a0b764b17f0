// An adapter whose run costs nothing, so that a benchmark of SegProcess measures only the
// library's own work. Tensors are plain heap areas; the output area keeps whatever the benchmark
// wrote into it, which stands in for the network's answer on every frame.
#include <stdlib.h>
#include <string.h>

#include "inference/nn_adapter.h"

namespace {

struct Manager {
  int models = 0;
};

struct Tensor {
  void* data = nullptr;
};

// The zero point and scale the benchmark's fixed output is quantised with.
constexpr int32_t kOffset = 128;
constexpr float kScale = 0.0625f;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) NNModelManagerHandle NNModelManagerCreateWithConfig(
    const ModelManagerConfig* config) {
  return config != nullptr ? new Manager() : nullptr;
}

__attribute__((visibility("default"))) int32_t NNModelLoadFromBuffer(NNModelManagerHandle manager,
                                                                     const ModelBufferDesc* desc,
                                                                     int32_t descCount) {
  if (manager == nullptr || desc == nullptr || descCount != 1) return -1;
  static_cast<Manager*>(manager)->models = 1;
  return 0;
}

__attribute__((visibility("default"))) NNTensorBufferHandle NNTensorBufferCreateWithConfig(
    NNModelManagerHandle manager, const NNTensorBufferDesc* desc) {
  if (manager == nullptr || desc == nullptr) return nullptr;
  size_t bytes = 1;
  for (int32_t d : desc->dims) bytes *= d > 0 ? static_cast<size_t>(d) : 0;
  Tensor* tensor = new Tensor();
  tensor->data = calloc(bytes > 0 ? bytes : 1, 1);
  return tensor;
}

__attribute__((visibility("default"))) void* NNTensorBufferGetData(NNTensorBufferHandle tensor) {
  return tensor != nullptr ? static_cast<Tensor*>(tensor)->data : nullptr;
}

__attribute__((visibility("default"))) int32_t NNModelRun(NNModelManagerHandle manager, const char*,
                                                          const NNTensorBufferHandle*, int32_t,
                                                          const NNTensorBufferHandle*, int32_t,
                                                          int32_t) {
  return manager != nullptr ? 0 : -1;
}

__attribute__((visibility("default"))) int32_t NNSendRequestCmd(NNModelManagerHandle manager,
                                                                int32_t cmd, void*, void* request) {
  if (manager == nullptr || cmd != NN_GET_QUANTIZE_PARAM || request == nullptr) return -1;
  QuantParam* param = static_cast<QuantParamRequest*>(request)->param;
  if (param == nullptr) return -1;
  param->offset = kOffset;
  param->scale = kScale;
  return 0;
}

__attribute__((visibility("default"))) int32_t NNTensorBufferDestroy(NNTensorBufferHandle tensor) {
  if (tensor == nullptr) return -1;
  free(static_cast<Tensor*>(tensor)->data);
  delete static_cast<Tensor*>(tensor);
  return 0;
}

__attribute__((visibility("default"))) int32_t NNModelUnload(NNModelManagerHandle manager) {
  if (manager == nullptr) return -1;
  static_cast<Manager*>(manager)->models = 0;
  return 0;
}

__attribute__((visibility("default"))) int32_t NNModelManagerDestroy(NNModelManagerHandle manager) {
  delete static_cast<Manager*>(manager);
  return 0;
}

}  // extern "C"
