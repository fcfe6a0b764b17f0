// The host's neural-network adapter: runs a TensorFlow Lite person-segmentation model on the CPU
// (adapter/model/) behind the nine functions the library calls, and keeps the adapter's promises
// to it: exact record checks, a model name registry per manager, tensors with data areas of the
// size their dimensions give, a run that is complete on return, the quantisation query.
//
// A run takes the input tensor (1 x 3 x H x W bytes, B, G, R, interleaved under the manager's
// nnVersion 1 and planar under 2), resamples it to the model's input as R, G, B floats in [0, 1],
// runs the model, resamples its probability map to the output tensor (1 x 1 x h x w) and writes
// quantised logits there (adapter/tensor_glue.h). The tensors hold bytes and the model floats, so
// the glue is the one conversion each way: it writes the model's input straight into the runner's
// input area and reads the map straight from its output area, with no buffer or copy between.
// VMX_ADAPTER_THREADS sets the threads of each model loaded afterwards: unset up to 4, 0 one per
// core, 1 the calling thread only. Every refusal logs one line under this library's own tag.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "adapter/model/model_runner.h"
#include "adapter/tensor_glue.h"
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
constexpr int32_t kModelRefused = -7;
constexpr int32_t kRunFailed = -8;
constexpr int32_t kBusy = -9;

constexpr size_t kMaxModelName = sizeof(QuantParam::modelName) - 1;  // it must fit a QuantParam
constexpr size_t kMaxTensorName = 31;
constexpr int32_t kMaxDim = 1 << 16;
constexpr size_t kMaxTensorBytes = size_t{1} << 30;

constexpr char kThreadsVariable[] = "VMX_ADAPTER_THREADS";
constexpr int kDefaultThreads = 4;
constexpr long kMaxThreads = 256;

struct Model {
  char name[kMaxModelName + 1] = {0};
  // Its float input and output areas are made at load, so that a frame allocates nothing.
  std::unique_ptr<vmx::ModelRunner> runner;
  size_t outputCount = 0;
  int inputHeight = 0, inputWidth = 0;
  int outputHeight = 0, outputWidth = 0;
  Model* next = nullptr;
};

struct Manager;

struct Tensor {
  Manager* owner;
  int32_t dims[4];
  size_t bytes;
  uint8_t* data;
  char name[kMaxTensorName + 1];
  Tensor* next;
};

struct Manager {
  int32_t nnVersion = 0;
  Model* models = nullptr;
  Tensor* tensors = nullptr;
  Manager* next = nullptr;
  // The rest is guarded by gMutex. A run works outside the registry lock with |running| set.
  // Freeing a model or a tensor first takes it out of the next run's reach, then waits for the
  // run under way, on gIdle, which lets the registry lock go meanwhile: one manager's long run
  // stalls no other manager. |waiters| keeps a manager being destroyed alive until they are done.
  bool running = false;
  uint64_t runsDone = 0;
  int waiters = 0;
};

std::mutex gMutex;
Manager* gManagers = nullptr;  // every live manager, so that a stale handle is refused, not used
// Woken when a run of some manager ends or a manager's last waiter leaves; waited on with gMutex.
std::condition_variable gIdle;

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

// The live manager behind |handle|, or null after the line that says so.
Manager* FindManager(void* handle) {
  for (Manager* m = gManagers; m != nullptr; m = m->next) {
    if (m == handle) return m;
  }
  ZQ_LOGE("unknown manager %p", handle);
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

void FreeModels(Model* models) {
  while (models != nullptr) {
    Model* model = models;
    models = model->next;
    delete model;
  }
}

// Returns once a run of |manager| that was under way on entry has ended; |lock| holds gMutex and
// is let go while waiting. A caller takes what it frees out of reach first, so the next run
// cannot pick it up again.
void AwaitRun(std::unique_lock<std::mutex>& lock, Manager* manager) {
  if (!manager->running) return;
  const uint64_t seen = manager->runsDone;
  ++manager->waiters;
  gIdle.wait(lock, [&] { return manager->runsDone != seen; });
  if (--manager->waiters == 0) gIdle.notify_all();  // a destroy may wait for the last waiter
}

// Ends the run of |manager| when the run returns, and wakes whoever waits for it.
struct RunMark {
  Manager* manager;
  ~RunMark() {
    std::lock_guard<std::mutex> lock(gMutex);
    manager->running = false;
    ++manager->runsDone;
    gIdle.notify_all();
  }
};

// Threads for a model's runs from VMX_ADAPTER_THREADS (0: one per core). Unset or empty: at most
// kDefaultThreads, since a pool waits for its slowest thread at every operator and a pool as wide
// as the machine stalls whenever anything else runs. False for anything but a whole number from
// 0 to kMaxThreads.
bool ThreadSetting(const char* text, int* threads) {
  if (text == nullptr || text[0] == '\0') {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    *threads = cores > 0 && cores < kDefaultThreads ? static_cast<int>(cores) : kDefaultThreads;
    return true;
  }
  *threads = 0;
  char* end = nullptr;
  errno = 0;
  const long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < 0 || value > kMaxThreads) return false;
  *threads = static_cast<int>(value);
  return true;
}

// The glue reads one 3-channel picture and writes one probability per output pixel.
bool ModelShapesFit(const vmx::ModelShape& in, const vmx::ModelShape& out) {
  return in.rank == 4 && in.dims[0] == 1 && in.dims[3] == 3 && out.rank == 4 && out.dims[0] == 1 &&
         out.dims[3] == 1;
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
  Manager* manager = new (std::nothrow) Manager;
  if (manager == nullptr) {
    ZQ_LOGE("out of memory");
    return nullptr;
  }
  // Any layout is accepted here: the library refuses an unknown one per frame, and so does a run.
  manager->nnVersion = copy.nnVersion;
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
  {
    std::lock_guard<std::mutex> lock(gMutex);
    Manager* manager = FindManager(handle);
    if (manager == nullptr) {
      return kUnknownHandle;
    }
    if (FindModel(manager, copy.modelName) != nullptr) {
      ZQ_LOGE("model %s is already loaded in manager %p", copy.modelName, handle);
      return kDuplicateModel;
    }
  }
  int threads = 0;
  const char* threadText = getenv(kThreadsVariable);
  if (!ThreadSetting(threadText, &threads)) {
    ZQ_LOGE("%s=%s is not a thread count from 0 to %ld", kThreadsVariable, threadText, kMaxThreads);
    return kBadArgument;
  }

  // Built outside the registry lock: preparing a model takes a while, and other managers keep
  // running meanwhile. The runner copies what it needs; the bytes are not ours after this call.
  std::unique_ptr<Model> model(new (std::nothrow) Model);
  if (!model) {
    ZQ_LOGE("out of memory");
    return kOutOfMemory;
  }
  memcpy(model->name, copy.modelName, nameLength + 1);
  char error[384];
  model->runner =
      vmx::ModelRunner::Create(static_cast<const uint8_t*>(copy.modelData),
                               static_cast<size_t>(copy.modelSize), threads, error, sizeof(error));
  if (!model->runner) {
    ZQ_LOGE("model %s refused: %s", model->name, error);
    return kModelRefused;
  }
  const vmx::ModelShape& in = model->runner->InputShape();
  const vmx::ModelShape& out = model->runner->OutputShape();
  if (!ModelShapesFit(in, out)) {
    char inText[64], outText[64];
    vmx::ShapeText(in, ",", inText, sizeof(inText));
    vmx::ShapeText(out, ",", outText, sizeof(outText));
    ZQ_LOGE("model %s maps %s to %s; a segmentation model here maps [1,H,W,3] to [1,h,w,1]",
            model->name, inText, outText);
    return kModelRefused;
  }
  model->inputHeight = in.dims[1];
  model->inputWidth = in.dims[2];
  model->outputHeight = out.dims[1];
  model->outputWidth = out.dims[2];
  model->outputCount = out.Elements();

  std::lock_guard<std::mutex> lock(gMutex);
  // Looked up again: the manager may have gone, or the name been taken, while the model was built.
  Manager* manager = FindManager(handle);
  if (manager == nullptr) {
    return kUnknownHandle;
  }
  if (FindModel(manager, model->name) != nullptr) {
    ZQ_LOGE("model %s is already loaded in manager %p", model->name, handle);
    return kDuplicateModel;
  }
  model->next = manager->models;
  manager->models = model.release();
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
  memcpy(tensor->dims, copy.dims, sizeof(tensor->dims));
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
  std::unique_lock<std::mutex> registry(gMutex);
  Manager* manager = FindManager(handle);
  if (manager == nullptr) {
    return kUnknownHandle;
  }
  Model* model = FindModel(manager, modelName);
  if (model == nullptr) {
    ZQ_LOGE("no model %s in manager %p", modelName, handle);
    return kUnknownModel;
  }
  const Tensor* input = FindTensor(inputs[0]);
  Tensor* output = FindTensor(outputs[0]);
  if (input == nullptr || output == nullptr || input->owner != manager ||
      output->owner != manager) {
    ZQ_LOGE("tensors %p -> %p do not fit manager %p", inputs[0], outputs[0], handle);
    return kUnknownHandle;
  }
  const int32_t* in = input->dims;
  const int32_t* out = output->dims;
  if (in[0] != 1 || in[1] != 3 || out[0] != 1 || out[1] != 1) {
    ZQ_LOGE(
        "tensors %d x %d x %d x %d -> %d x %d x %d x %d, expected 1 x 3 x H x W -> 1 x 1 x h x w",
        in[0], in[1], in[2], in[3], out[0], out[1], out[2], out[3]);
    return kBadArgument;
  }
  if (manager->nnVersion != vmx::kLayoutInterleaved && manager->nnVersion != vmx::kLayoutPlanar) {
    ZQ_LOGE("nnVersion %d names no input layout (1 interleaved, 2 planar)", manager->nnVersion);
    return kBadArgument;
  }
  // A handle serves one thread at a time; a second run on the same manager is refused rather
  // than left to wait for the first.
  if (manager->running) {
    ZQ_LOGE("manager %p is already running on another thread", handle);
    return kBusy;
  }
  manager->running = true;
  const RunMark mark{manager};
  registry.unlock();

  // The glue fills the runner's input area and reads its output area: no copy in between.
  vmx::TensorToModelInput(input->data, in[3], in[2], manager->nnVersion, model->runner->InputArea(),
                          model->inputWidth, model->inputHeight);
  char error[256];
  if (!model->runner->RunInPlace(error, sizeof(error))) {
    ZQ_LOGE("model %s failed: %s", model->name, error);
    return kRunFailed;
  }
  const float* prob = model->runner->OutputArea();
  const size_t bad = vmx::FindNonProbability(prob, model->outputCount);
  if (bad != model->outputCount) {
    ZQ_LOGE("model %s gave %g at output %zu, which is not a probability", model->name,
            static_cast<double>(prob[bad]), bad);
    return kRunFailed;
  }
  vmx::ProbabilitiesToTensor(prob, model->outputWidth, model->outputHeight, output->data, out[3],
                             out[2]);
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
  // Every run writes the output as logits on this one fixed grid.
  param.offset = vmx::kMaskZeroPoint;
  param.scale = vmx::kMaskScale;
  memcpy(req.param, &param, sizeof(param));
  return kOk;
}

extern "C" ZQ_EXPORT int32_t NNTensorBufferDestroy(NNTensorBufferHandle handle) {
  std::unique_lock<std::mutex> lock(gMutex);
  Tensor* tensor = FindTensor(handle);
  if (tensor == nullptr) {
    ZQ_LOGE("unknown tensor %p", handle);
    return kUnknownHandle;
  }
  Tensor** link = &tensor->owner->tensors;
  while (*link != tensor) link = &(*link)->next;
  *link = tensor->next;
  AwaitRun(lock, tensor->owner);
  lock.unlock();
  FreeTensor(tensor);
  return kOk;
}

extern "C" ZQ_EXPORT int32_t NNModelUnload(NNModelManagerHandle handle) {
  std::unique_lock<std::mutex> lock(gMutex);
  Manager* manager = FindManager(handle);
  if (manager == nullptr) {
    return kUnknownHandle;
  }
  // A manager without a model has nothing to unload, which is not a failure.
  Model* models = manager->models;
  manager->models = nullptr;
  AwaitRun(lock, manager);
  lock.unlock();
  FreeModels(models);
  return kOk;
}

extern "C" ZQ_EXPORT int32_t NNModelManagerDestroy(NNModelManagerHandle handle) {
  std::unique_lock<std::mutex> lock(gMutex);
  Manager** link = &gManagers;
  while (*link != nullptr && *link != handle) link = &(*link)->next;
  Manager* manager = *link;
  if (manager == nullptr) {
    ZQ_LOGE("unknown manager %p", handle);
    return kUnknownHandle;
  }
  *link = manager->next;
  // Out of the registry, so no run starts on it any more; then the manager is ours alone once
  // the run under way and those waiting for it are done.
  gIdle.wait(lock, [&] { return !manager->running && manager->waiters == 0; });
  lock.unlock();
  if (manager->tensors != nullptr) ZQ_LOGW("manager %p destroyed with live tensors", handle);
  while (manager->tensors != nullptr) {
    Tensor* tensor = manager->tensors;
    manager->tensors = tensor->next;
    FreeTensor(tensor);
  }
  FreeModels(manager->models);
  delete manager;
  return kOk;
}
