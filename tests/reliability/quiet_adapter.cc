#include "tests/reliability/quiet_adapter.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "inference/nn_adapter.h"

namespace quietnn {
namespace {

constexpr uint32_t kManagerMagic = 0x4d414e31;  // tells our objects from foreign pointers
constexpr uint32_t kTensorMagic = 0x54454e31;

struct Manager {
  uint32_t magic = kManagerMagic;
  int32_t nnVersion = 0;
  bool loaded = false;
  std::atomic<int32_t> tensors{0};
};

struct Tensor {
  uint32_t magic = kTensorMagic;
  Manager* manager = nullptr;
  int32_t dims[4] = {};
  size_t bytes = 0;
  uint8_t* data = nullptr;
};

std::atomic<int64_t> gManagers{0};
std::atomic<int64_t> gTensors{0};
std::atomic<int64_t> gRefusals{0};
std::atomic<void (*)()> gRunHook{nullptr};
std::atomic<bool> gKeepOutput{false};
std::atomic<int32_t> gOffset{0};
std::atomic<float> gScale{1.0f};

Manager* AsManager(void* handle) {
  Manager* m = static_cast<Manager*>(handle);
  if (m == nullptr || m->magic != kManagerMagic) {
    ++gRefusals;
    return nullptr;
  }
  return m;
}

Tensor* AsTensor(void* handle) {
  Tensor* t = static_cast<Tensor*>(handle);
  if (t == nullptr || t->magic != kTensorMagic) {
    ++gRefusals;
    return nullptr;
  }
  return t;
}

}  // namespace

int64_t LiveManagers() { return gManagers.load(); }
int64_t LiveTensors() { return gTensors.load(); }
int64_t Refusals() { return gRefusals.load(); }
void SetRunHook(void (*hook)()) { gRunHook.store(hook); }

void KeepOutput(int32_t offset, float scale) {
  gOffset.store(offset);
  gScale.store(scale);
  gKeepOutput.store(true);
}

}  // namespace quietnn

using namespace quietnn;

extern "C" {

QUIETNN_API NNModelManagerHandle NNModelManagerCreateWithConfig(const ModelManagerConfig* config) {
  if (config == nullptr) {
    ++gRefusals;
    return nullptr;
  }
  Manager* m = new (std::nothrow) Manager;
  if (m == nullptr) return nullptr;
  int32_t nnVersion;
  memcpy(&nnVersion, reinterpret_cast<const uint8_t*>(config) + 40, sizeof(nnVersion));
  m->nnVersion = nnVersion;
  ++gManagers;
  return m;
}

QUIETNN_API int32_t NNModelLoadFromBuffer(NNModelManagerHandle manager, const ModelBufferDesc* desc,
                                          int32_t descCount) {
  Manager* m = AsManager(manager);
  if (m == nullptr || desc == nullptr || descCount != 1 || m->loaded) {
    ++gRefusals;
    return -1;
  }
  m->loaded = true;
  return 0;
}

QUIETNN_API NNTensorBufferHandle NNTensorBufferCreateWithConfig(NNModelManagerHandle manager,
                                                                const NNTensorBufferDesc* desc) {
  Manager* m = AsManager(manager);
  if (m == nullptr || desc == nullptr) return nullptr;
  Tensor* t = new (std::nothrow) Tensor;
  if (t == nullptr) return nullptr;
  int32_t dims[4];
  memcpy(dims, desc, sizeof(dims));
  size_t bytes = 1;
  for (int i = 0; i < 4; ++i) {
    t->dims[i] = dims[i];
    bytes *= dims[i] > 0 ? static_cast<size_t>(dims[i]) : 0;
  }
  t->data = bytes > 0 ? static_cast<uint8_t*>(calloc(bytes, 1)) : nullptr;
  if (t->data == nullptr) {
    delete t;
    ++gRefusals;
    return nullptr;
  }
  t->bytes = bytes;
  t->manager = m;
  ++m->tensors;
  ++gTensors;
  return t;
}

QUIETNN_API void* NNTensorBufferGetData(NNTensorBufferHandle tensor) {
  Tensor* t = AsTensor(tensor);
  return t != nullptr ? t->data : nullptr;
}

QUIETNN_API int32_t NNModelRun(NNModelManagerHandle manager, const char* modelName,
                               const NNTensorBufferHandle* inputs, int32_t inputCount,
                               const NNTensorBufferHandle* outputs, int32_t outputCount,
                               int32_t timeoutMs) {
  (void)timeoutMs;
  if (void (*hook)() = gRunHook.load()) hook();
  Manager* m = AsManager(manager);
  if (m == nullptr || !m->loaded || modelName == nullptr || inputs == nullptr ||
      outputs == nullptr || inputCount != 1 || outputCount != 1) {
    ++gRefusals;
    return -1;
  }
  Tensor* in = AsTensor(inputs[0]);
  Tensor* out = AsTensor(outputs[0]);
  if (in == nullptr || out == nullptr || in->manager != m || out->manager != m ||
      (m->nnVersion != 1 && m->nnVersion != 2)) {
    ++gRefusals;
    return -1;
  }
  if (gKeepOutput.load(std::memory_order_relaxed)) return 0;
  const size_t H = static_cast<size_t>(in->dims[2]), W = static_cast<size_t>(in->dims[3]);
  const size_t h = static_cast<size_t>(out->dims[2]), w = static_cast<size_t>(out->dims[3]);
  const size_t fy = H / h, fx = W / w;
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const size_t row = y * fy, col = x * fx;
      const size_t at = m->nnVersion == 1 ? (row * W + col) * 3 + 1 : H * W + row * W + col;
      out->data[y * w + x] = in->data[at];
    }
  }
  return 0;
}

QUIETNN_API int32_t NNSendRequestCmd(NNModelManagerHandle manager, int32_t cmd, void* reserved,
                                     void* request) {
  (void)reserved;
  Manager* m = AsManager(manager);
  if (m == nullptr || cmd != NN_GET_QUANTIZE_PARAM || request == nullptr) {
    ++gRefusals;
    return -1;
  }
  QuantParam* param;
  memcpy(&param, static_cast<uint8_t*>(request) + 8, sizeof(param));
  if (param == nullptr) {
    ++gRefusals;
    return -1;
  }
  const int32_t offset = gOffset.load(std::memory_order_relaxed);
  const float scale = gScale.load(std::memory_order_relaxed);
  memcpy(reinterpret_cast<uint8_t*>(param) + 8, &offset, sizeof(offset));
  memcpy(reinterpret_cast<uint8_t*>(param) + 12, &scale, sizeof(scale));
  return 0;
}

QUIETNN_API int32_t NNTensorBufferDestroy(NNTensorBufferHandle tensor) {
  Tensor* t = AsTensor(tensor);
  if (t == nullptr) return -1;
  --t->manager->tensors;
  t->magic = 0;
  free(t->data);
  delete t;
  --gTensors;
  return 0;
}

QUIETNN_API int32_t NNModelUnload(NNModelManagerHandle manager) {
  Manager* m = AsManager(manager);
  if (m == nullptr || !m->loaded) return -1;
  m->loaded = false;
  return 0;
}

QUIETNN_API int32_t NNModelManagerDestroy(NNModelManagerHandle manager) {
  Manager* m = AsManager(manager);
  if (m == nullptr) return -1;
  if (m->tensors.load() != 0) ++gRefusals;
  m->magic = 0;
  delete m;
  --gManagers;
  return 0;
}

}  // extern "C"
