/*
 * Binds an AlgoHandle to the neural-network adapter: it loads the model file, creates one input
 * and one output tensor, runs the model and fetches the output's quantisation. InitNN comes first,
 * since runModel and GetQuantParam pass on the manager and tensors it stores in the handle without
 * checking them. When InitNN fails midway, what it has created stays in the handle, and DestroyNN
 * releases it. The model is loaded, run and queried under the same kModelName.
 */
#include "inference/nn_binding.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "inference/nn_adapter.h"
#include "support/alloc.h"
#include "support/file_utils.h"
#include "support/log.h"
#include "support/log_texts.h"

namespace vmx {
namespace {

constexpr int32_t kLoadDescCount = 1;
constexpr int32_t kRunTimeoutMs = 1000;

// Makes ModelBytes release its block with free() instead of delete, whichever return InitNN takes.
struct FreeBytes {
  void operator()(void* bytes) const { free(bytes); }
};
using ModelBytes = std::unique_ptr<uint8_t, FreeBytes>;

// Dimensions go in the order batch, channels, rows, columns, so three channels take 3 x side x
// side bytes. Only the pointer |name| is stored, so the text must outlive the record; the callers
// pass literals.
NNTensorBufferDesc TensorDesc(int32_t channels, int32_t side, const char* name) {
  NNTensorBufferDesc desc{};
  desc.dims[0] = 1;
  desc.dims[1] = channels;
  desc.dims[2] = side;
  desc.dims[3] = side;
  desc.dataType = 0;
  desc.dataFormat = 4;
  desc.name = name;
  return desc;
}

// The model file's size as the adapter's count in |bytes|; false when it has none that fits
// (no size, or one above the count's range).
bool ModelFileSize(const char* path, int32_t* bytes) {
  const int64_t size = GetFileSize(path);
  if (size > kMaxModelBytes) {
    // Narrowing would hand the adapter a wrong count and a truncated model.
    VLOGE_AS("InitNN", kLogModelFileHasBytesMore, path, static_cast<long long>(size),
             static_cast<long long>(kMaxModelBytes));
    return false;
  }
  *bytes = static_cast<int32_t>(size);
  return size != 0;
}

}  // namespace

bool InitNN(AlgoHandle* handle) {
  VLOGI(kLogModelPathNnVersion, handle->modelPath, handle->nnVersion);

  ModelManagerConfig config{};
  config.managerKind = 1;
  config.managerFlags = 0;
  config.nnVersion = handle->nnVersion;
  // Stored in the handle at once, so that DestroyNN can release the manager if a later step fails.
  handle->modelManager = NNModelManagerCreateWithConfig(&config);
  if (handle->modelManager == nullptr) {
    VLOGE(kLogModelLoadHandleMallocError, __func__);
    return false;
  }

  int32_t modelSize = 0;
  if (!ModelFileSize(handle->modelPath, &modelSize)) {
    VLOGE(kLogGetFileSizeFail);
    return false;
  }
  // A size that is not positive yields null without an allocation and leaves by the same exit as a
  // failed one.
  ModelBytes modelData(
      modelSize > 0 ? static_cast<uint8_t*>(MallocBytes(static_cast<size_t>(modelSize))) : nullptr);
  if (modelData == nullptr) {
    VLOGE(kLogMallocModelDataFail);
    return false;
  }
  if (!ReadFile(handle->modelPath, modelData.get(), modelSize)) {
    VLOGE(kLogReadFileFail);
    return false;
  }

  ModelBufferDesc model{};
  model.modelName = kModelName;
  model.modelData = modelData.get();
  model.modelSize = modelSize;
  model.magic = NN_MODEL_BUFFER_MAGIC;
  model.bufferKind = 1;
  model.bufferFormat = 4;
  model.bufferFlags = 0;
  const int32_t loaded = NNModelLoadFromBuffer(handle->modelManager, &model, kLoadDescCount);
  if (loaded != 0) {
    VLOGE(kLogNNModelLoadFromBufferErrorNcErrorRet, __func__, loaded);
    return false;
  }

  const NNTensorBufferDesc input = TensorDesc(3, kNetInputSide, "input");
  const NNTensorBufferDesc output = TensorDesc(1, kNetOutputSide, "output");
  // Both are attempted, so that whatever exists is in the handle for DestroyNN.
  handle->inputTensor = NNTensorBufferCreateWithConfig(handle->modelManager, &input);
  handle->outputTensor = NNTensorBufferCreateWithConfig(handle->modelManager, &output);
  if (handle->inputTensor == nullptr || handle->outputTensor == nullptr) {
    VLOGE(kLogNNTensorBufferDescCreateFailed, __func__);
    return false;
  }
  // The adapter may use the model bytes until both tensors exist; modelData goes only now.
  return true;
}

// Releases in reverse order of creation, the tensors before their manager. Each field is tested
// and then cleared, so a partly initialised handle is accepted and a second call does nothing. The
// AlgoHandle itself is not freed.
void DestroyNN(AlgoHandle* handle) {
  if (handle == nullptr) return;
  if (handle->outputTensor != nullptr) {
    NNTensorBufferDestroy(handle->outputTensor);
    handle->outputTensor = nullptr;
  }
  if (handle->inputTensor != nullptr) {
    NNTensorBufferDestroy(handle->inputTensor);
    handle->inputTensor = nullptr;
  }
  if (handle->modelManager != nullptr) {
    const int32_t unloaded = NNModelUnload(handle->modelManager);
    // A failed unload is only logged; the manager is destroyed all the same.
    if (unloaded != 0) {
      VLOGE(kLogModelUnloadFailedNNErrorCode, __func__, unloaded);
    }
    NNModelManagerDestroy(handle->modelManager);
    handle->modelManager = nullptr;
  }
}

// Blocks until the run is complete, so on true the output tensor already holds the result.
bool runModel(AlgoHandle* handle) {
  const NNTensorBufferHandle inputs[1] = {handle->inputTensor};
  const NNTensorBufferHandle outputs[1] = {handle->outputTensor};
  const int32_t ran =
      NNModelRun(handle->modelManager, kModelName, inputs, 1, outputs, 1, kRunTimeoutMs);
  if (ran != 0) {
    VLOGE_AS("SegProcess", kLogRunModelFailRet, "SegProcess", ran);
    return false;
  }
  return true;
}

bool GetQuantParam(AlgoHandle* handle) {
  QuantParam param{};
  param.tensor = handle->outputTensor;
  param.offset = 0;
  param.scale = 1.0f;
  static_assert(sizeof(kModelName) <= sizeof(param.modelName), "model name fits the record");
  // The copy includes the terminating NUL, and the zeroed record pads the rest.
  memcpy(param.modelName, kModelName, sizeof(kModelName));

  QuantParamRequest request{};
  request.paramCount = 1;
  request.paramSize = static_cast<int32_t>(sizeof(QuantParam));
  request.param = &param;
  const int32_t sent =
      NNSendRequestCmd(handle->modelManager, NN_GET_QUANTIZE_PARAM, nullptr, &request);
  // On failure the handle keeps its earlier offset and scale.
  if (sent != 0) {
    VLOGE(kLogNNGETQUANTIZEPARAMFail, sent);
    return false;
  }
  // The magnitude in 64 bits: INT32_MIN has none in 32.
  const int64_t offset = param.offset;
  const uint64_t magnitude = static_cast<uint64_t>(offset < 0 ? -offset : offset);
  // The sign is dropped and the low eight bits are kept: -128 is stored as 128, and 300 as 44.
  handle->quantOffset = static_cast<uint8_t>(magnitude & 0xFFu);
  handle->quantScale = param.scale;
  VLOGI(kLogGetQuantParamOffsetScale, static_cast<int>(handle->quantOffset),
        static_cast<double>(handle->quantScale));
  return true;
}

}  // namespace vmx
