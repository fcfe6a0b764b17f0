// Host stand-in for the platform's neural-network adapter, until a CPU adapter that executes the
// model takes its place. It keeps the adapter's promises to the library (record checks, a model
// name registry per manager, tensors with data areas of the size their dimensions give) but does
// not interpret the model and does not segment anything. What a run computes:
//
//   The input area is cut into as many consecutive blocks of B = inputBytes / outputBytes bytes
//   as the output has bytes; output byte j = (S + sum of the bytes of block j) mod 256, where S is
//   the sum of the model file's bytes mod 256. Bytes past the last whole block are ignored.
//
// The quantisation query answers offset 0 and scale 1.0: the output bytes are reported as they
// are. Every refusal logs one line under this library's own tag.
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>

#include "inference/nn_adapter.h"
#include "platform/log_api.h"

#define ZQ_EXPORT __attribute__((visibility("default")))

namespace {

constexpr char kTag[] = "ZqNNAdapter_host";

#define ZQ_LOGE(fmt, ...)                                                              \
  __android_log_print(ANDROID_LOG_ERROR, kTag, "[E] %s : %d " fmt, __func__, __LINE__, \
                      ##__VA_ARGS__)
#define ZQ_LOGW(fmt, ...) \
  __android_log_print(ANDROID_LOG_WARN, kTag, "[W] %s : %d " fmt, __func__, __LINE__, ##__VA_ARGS__)

// Result codes of this adapter.
constexpr int32_t kOk = 0;
constexpr int32_t kBadArgument = -1;
constexpr int32_t kUnknownHandle = -2;
constexpr int32_t kUnknownModel = -3;
constexpr int32_t kDuplicateModel = -4;
constexpr int32_t kOutOfMemory = -5;
constexpr int32_t kUnsupportedCmd = -6;

constexpr size_t kMaxModelName = sizeof(QuantParam::modelName) - 1;  // it must fit a QuantParam
constexpr size_t kMaxTensorName = 31;
constexpr int32_t kMaxDim = 1 << 16;
constexpr size_t kMaxTensorBytes = size_t{1} << 30;

struct Model {
  char name[kMaxModelName + 1];
  uint8_t byteSum;
  Model* next;
};

struct Manager;

struct Tensor {
  Manager* owner;
  size_t bytes;
  uint8_t* data;
  char name[kMaxTensorName + 1];
  Tensor* next;
};

struct Manager {
  int32_t nnVersion;
  Model* models;
  Tensor* tensors;
  Manager* next;
};

std::mutex gMutex;
Manager* gManagers = nullptr;  // every live manager, so that a stale handle is refused, not used

bool AllZero(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Length of a NUL-terminated name of 1..maxLength characters, or 0.
size_t NameLength(const char* name, size_t maxLength) {
  if (name == nullptr) return 0;
  for (size_t i = 0; i <= maxLength; ++i) {
    if (name[i] == '\0') return i;
  }
  return 0;
}

Manager* FindManager(void* handle) {
  for (Manager* m = gManagers; m != nullptr; m = m->next) {
    if (m == handle) return m;
  }
  return nullptr;
}

Tensor* FindTensor(void* handle) {
  for (Manager* m = gManagers; m != nullptr; m = m->next) {
    for (Tensor* t = m->tensors; t != nullptr; t = t->next) {
      if (t == handle) return t;
    }
  }
  return nullptr;
}

Model* FindModel(Manager* manager, const char* name) {
  for (Model* model = manager->models; model != nullptr; model = model->next) {
    if (strcmp(model->name, name) == 0) return model;
  }
  return nullptr;
}

void FreeTensor(Tensor* tensor) {
  free(tensor->data);
  delete tensor;
}

void DropModels(Manager* manager) {
  while (manager->models != nullptr) {
    Model* model = manager->models;
    manager->models = model->next;
    delete model;
  }
}

}  // namespace

extern "C" ZQ_EXPORT NNModelManagerHandle
NNModelManagerCreateWithConfig(const ModelManagerConfig* config) {
  if (config == nullptr) {
    ZQ_LOGE("null config");
    return nullptr;
  }
  ModelManagerConfig copy;
  memcpy(&copy, config, sizeof(copy));
  if (!AllZero(copy.reserved0, sizeof(copy.reserved0)) ||
      !AllZero(copy.reserved1, sizeof(copy.reserved1)) || copy.managerKind != 1 ||
      copy.managerFlags != 0) {
    ZQ_LOGE("unexpected ModelManagerConfig (kind %d, flags %d or reserved bytes set)",
            copy.managerKind, copy.managerFlags);
    return nullptr;
  }
  Manager* manager = new (std::nothrow) Manager{copy.nnVersion, nullptr, nullptr, nullptr};
  if (manager == nullptr) {
    ZQ_LOGE("out of memory");
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(gMutex);
  manager->next = gManagers;
  gManagers = manager;
  return manager;
}

extern "C" ZQ_EXPORT int32_t NNModelLoadFromBuffer(NNModelManagerHandle handle,
                                                   const ModelBufferDesc* desc, int32_t descCount) {
  if (desc == nullptr || descCount != 1) {
    ZQ_LOGE("expected one ModelBufferDesc, got %p x %d", static_cast<const void*>(desc), descCount);
    return kBadArgument;
  }
  ModelBufferDesc copy;
  memcpy(&copy, desc, sizeof(copy));
  const size_t nameLength = NameLength(copy.modelName, kMaxModelName);
  if (nameLength == 0 || copy.modelData == nullptr || copy.modelSize <= 0 ||
      !AllZero(copy.reserved0, sizeof(copy.reserved0)) ||
      !AllZero(copy.reserved1, sizeof(copy.reserved1)) || copy.magic != NN_MODEL_BUFFER_MAGIC ||
      copy.bufferKind != 1 || copy.bufferFormat != 4 || copy.bufferFlags != 0) {
    ZQ_LOGE("unexpected ModelBufferDesc (name length %zu, data %p, size %d, magic 0x%08x)",
            nameLength, copy.modelData, copy.modelSize, copy.magic);
    return kBadArgument;
  }
  std::lock_guard<std::mutex> lock(gMutex);
  Manager* manager = FindManager(handle);
  if (manager == nullptr) {
    ZQ_LOGE("unknown manager %p", handle);
    return kUnknownHandle;
  }
  if (FindModel(manager, copy.modelName) != nullptr) {
    ZQ_LOGE("model %s is already loaded in manager %p", copy.modelName, handle);
    return kDuplicateModel;
  }
  Model* model = new (std::nothrow) Model{};
  if (model == nullptr) {
    ZQ_LOGE("out of memory");
    return kOutOfMemory;
  }
  memcpy(model->name, copy.modelName, nameLength + 1);
  // All a run needs of the bytes, taken now: they are not ours after the tensors exist.
  const uint8_t* bytes = static_cast<const uint8_t*>(copy.modelData);
  unsigned sum = 0;
  for (int32_t i = 0; i < copy.modelSize; ++i) sum += bytes[i];
  model->byteSum = static_cast<uint8_t>(sum);
  model->next = manager->models;
  manager->models = model;
  return kOk;
}

extern "C" ZQ_EXPORT NNTensorBufferHandle
NNTensorBufferCreateWithConfig(NNModelManagerHandle handle, const NNTensorBufferDesc* desc) {
  if (desc == nullptr) {
    ZQ_LOGE("null NNTensorBufferDesc");
    return nullptr;
  }
  NNTensorBufferDesc copy;
  memcpy(&copy, desc, sizeof(copy));
  const size_t nameLength = NameLength(copy.name, kMaxTensorName);
  size_t bytes = 1;
  bool dimsOk = true;
  for (int i = 0; i < 4; ++i) {
    const int32_t dim = copy.dims[i];
    dimsOk = dimsOk && dim > 0 && dim <= kMaxDim;
    if (dimsOk) bytes *= static_cast<size_t>(dim);
    dimsOk = dimsOk && bytes <= kMaxTensorBytes;
  }
  if (!dimsOk || nameLength == 0 || copy.dataType != 0 || copy.dataFormat != 4 ||
      !AllZero(copy.reserved0, sizeof(copy.reserved0)) ||
      !AllZero(copy.reserved1, sizeof(copy.reserved1))) {
    ZQ_LOGE(
        "unexpected NNTensorBufferDesc (dims %d x %d x %d x %d, type %d, format %d, "
        "name length %zu)",
        copy.dims[0], copy.dims[1], copy.dims[2], copy.dims[3], copy.dataType, copy.dataFormat,
        nameLength);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(gMutex);
  Manager* manager = FindManager(handle);
  if (manager == nullptr) {
    ZQ_LOGE("unknown manager %p", handle);
    return nullptr;
  }
  Tensor* tensor = new (std::nothrow) Tensor{};
  uint8_t* data = static_cast<uint8_t*>(calloc(bytes, 1));
  if (tensor == nullptr || data == nullptr) {
    ZQ_LOGE("out of memory for a tensor of %zu bytes", bytes);
    delete tensor;
    free(data);
    return nullptr;
  }
  tensor->owner = manager;
  tensor->bytes = bytes;
  tensor->data = data;
  memcpy(tensor->name, copy.name, nameLength + 1);
  tensor->next = manager->tensors;
  manager->tensors = tensor;
  return tensor;
}

extern "C" ZQ_EXPORT void* NNTensorBufferGetData(NNTensorBufferHandle handle) {
  std::lock_guard<std::mutex> lock(gMutex);
  Tensor* tensor = FindTensor(handle);
  if (tensor == nullptr) {
    ZQ_LOGE("unknown tensor %p", handle);
    return nullptr;
  }
  return tensor->data;
}

extern "C" ZQ_EXPORT int32_t NNModelRun(NNModelManagerHandle handle, const char* modelName,
                                        const NNTensorBufferHandle* inputs, int32_t inputCount,
                                        const NNTensorBufferHandle* outputs, int32_t outputCount,
                                        int32_t timeoutMs) {
  if (NameLength(modelName, kMaxModelName) == 0 || inputs == nullptr || outputs == nullptr ||
      inputCount != 1 || outputCount != 1 || timeoutMs <= 0) {
    ZQ_LOGE("unexpected run arguments (inputs %d, outputs %d, timeout %d ms)", inputCount,
            outputCount, timeoutMs);
    return kBadArgument;
  }
  std::lock_guard<std::mutex> lock(gMutex);
  Manager* manager = FindManager(handle);
  if (manager == nullptr) {
    ZQ_LOGE("unknown manager %p", handle);
    return kUnknownHandle;
  }
  const Model* model = FindModel(manager, modelName);
  if (model == nullptr) {
    ZQ_LOGE("no model %s in manager %p", modelName, handle);
    return kUnknownModel;
  }
  const Tensor* input = FindTensor(inputs[0]);
  Tensor* output = FindTensor(outputs[0]);
  if (input == nullptr || output == nullptr || input->owner != manager ||
      output->owner != manager || input == output || input->bytes < output->bytes) {
    ZQ_LOGE("tensors %p -> %p do not fit manager %p", inputs[0], outputs[0], handle);
    return kUnknownHandle;
  }
  const size_t block = input->bytes / output->bytes;
  for (size_t j = 0; j < output->bytes; ++j) {
    unsigned sum = model->byteSum;
    const uint8_t* in = input->data + j * block;
    for (size_t k = 0; k < block; ++k) sum += in[k];
    output->data[j] = static_cast<uint8_t>(sum);
  }
  return kOk;
}

extern "C" ZQ_EXPORT int32_t NNSendRequestCmd(NNModelManagerHandle handle, int32_t cmd,
                                              void* reserved, void* request) {
  if (cmd != NN_GET_QUANTIZE_PARAM) {
    ZQ_LOGE("unsupported command %d", cmd);
    return kUnsupportedCmd;
  }
  if (reserved != nullptr || request == nullptr) {
    ZQ_LOGE("NN_GET_QUANTIZE_PARAM takes a null and a request, got %p and %p", reserved, request);
    return kBadArgument;
  }
  QuantParamRequest req;
  memcpy(&req, request, sizeof(req));
  if (req.paramCount != 1 || req.paramSize != static_cast<int32_t>(sizeof(QuantParam)) ||
      req.param == nullptr || !AllZero(req.reserved0, sizeof(req.reserved0))) {
    ZQ_LOGE("unexpected QuantParamRequest (count %d, size %d, param %p)", req.paramCount,
            req.paramSize, static_cast<void*>(req.param));
    return kBadArgument;
  }
  QuantParam param;
  memcpy(&param, req.param, sizeof(param));
  if (memchr(param.modelName, '\0', sizeof(param.modelName)) == nullptr) {
    ZQ_LOGE("model name of the QuantParam is not terminated");
    return kBadArgument;
  }
  std::lock_guard<std::mutex> lock(gMutex);
  Manager* manager = FindManager(handle);
  if (manager == nullptr) {
    ZQ_LOGE("unknown manager %p", handle);
    return kUnknownHandle;
  }
  if (FindModel(manager, param.modelName) == nullptr) {
    ZQ_LOGE("no model %s in manager %p", param.modelName, handle);
    return kUnknownModel;
  }
  const Tensor* tensor = FindTensor(param.tensor);
  if (tensor == nullptr || tensor->owner != manager) {
    ZQ_LOGE("tensor %p is not one of manager %p", param.tensor, handle);
    return kUnknownHandle;
  }
  param.offset = 0;
  param.scale = 1.0f;
  memcpy(req.param, &param, sizeof(param));
  return kOk;
}

extern "C" ZQ_EXPORT int32_t NNTensorBufferDestroy(NNTensorBufferHandle handle) {
  std::lock_guard<std::mutex> lock(gMutex);
  Tensor* tensor = FindTensor(handle);
  if (tensor == nullptr) {
    ZQ_LOGE("unknown tensor %p", handle);
    return kUnknownHandle;
  }
  Tensor** link = &tensor->owner->tensors;
  while (*link != tensor) link = &(*link)->next;
  *link = tensor->next;
  FreeTensor(tensor);
  return kOk;
}

extern "C" ZQ_EXPORT int32_t NNModelUnload(NNModelManagerHandle handle) {
  std::lock_guard<std::mutex> lock(gMutex);
  Manager* manager = FindManager(handle);
  if (manager == nullptr) {
    ZQ_LOGE("unknown manager %p", handle);
    return kUnknownHandle;
  }
  // A manager without a model has nothing to unload, which is not a failure.
  DropModels(manager);
  return kOk;
}

extern "C" ZQ_EXPORT int32_t NNModelManagerDestroy(NNModelManagerHandle handle) {
  std::lock_guard<std::mutex> lock(gMutex);
  Manager** link = &gManagers;
  while (*link != nullptr && *link != handle) link = &(*link)->next;
  Manager* manager = *link;
  if (manager == nullptr) {
    ZQ_LOGE("unknown manager %p", handle);
    return kUnknownHandle;
  }
  *link = manager->next;
  if (manager->tensors != nullptr) ZQ_LOGW("manager %p destroyed with live tensors", handle);
  while (manager->tensors != nullptr) {
    Tensor* tensor = manager->tensors;
    manager->tensors = tensor->next;
    FreeTensor(tensor);
  }
  DropModels(manager);
  delete manager;
  return kOk;
}
