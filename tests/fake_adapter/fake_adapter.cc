// The recording fake adapter: see fake_adapter.h.
#include "tests/fake_adapter/fake_adapter.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "inference/nn_adapter.h"

#define FAKENN_C_API extern "C" __attribute__((visibility("default")))

namespace fakenn {
namespace {

struct Plan {
  Call call;
  int nth;
  int32_t result;
};

enum class RunMode { kLeave, kBytes, kEcho };

struct FakeManager {
  int32_t nnVersion = 0;
  std::set<std::string> models;
  std::set<void*> tensors;
};

struct FakeTensor {
  void* manager = nullptr;
  int32_t dims[4] = {};
  std::vector<uint8_t> data;
};

struct State {
  std::mutex mutex;
  std::vector<CallRecord> calls;
  int counts[kCallKinds] = {};
  std::vector<Plan> plans;
  std::vector<std::string> misuses;
  Stats stats;
  int32_t quantOffset = 0;
  float quantScale = 1.0f;
  RunMode runMode = RunMode::kLeave;
  std::vector<uint8_t> runBytes;
  int echoChannel = 0;
  std::map<void*, std::unique_ptr<FakeManager>> managers;
  std::map<void*, std::unique_ptr<FakeTensor>> tensors;
};

State& S() {
  static State* state = new State;  // never destroyed: calls may come during exit
  return *state;
}

std::vector<uint8_t> Bytes(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

// Opens the record of one call and tells whether a plan makes it fail (and with what).
CallRecord& Begin(State& s, Call call, bool* planned, int32_t* result) {
  const int kind = static_cast<int>(call);
  const int nth = ++s.counts[kind];
  s.calls.emplace_back();
  CallRecord& r = s.calls.back();
  r.seq = s.calls.size();
  r.call = call;
  r.nth = nth;
  *planned = false;
  for (const Plan& plan : s.plans) {
    if (plan.call == call && (plan.nth == kEveryCall || plan.nth == nth)) {
      *planned = true;
      *result = plan.result;
    }
  }
  r.planned = *planned;
  return r;
}

void Misuse(State& s, const std::string& what) { s.misuses.push_back(what); }

std::string Hex(const void* p) {
  char text[32];
  snprintf(text, sizeof(text), "%p", p);
  return text;
}

FakeManager* FindManager(State& s, void* handle, const char* call) {
  auto it = s.managers.find(handle);
  if (it == s.managers.end()) {
    Misuse(s, std::string(call) + ": unknown manager " + Hex(handle));
    return nullptr;
  }
  return it->second.get();
}

FakeTensor* FindTensor(State& s, void* handle, const char* call) {
  auto it = s.tensors.find(handle);
  if (it == s.tensors.end()) {
    Misuse(s, std::string(call) + ": unknown tensor " + Hex(handle));
    return nullptr;
  }
  return it->second.get();
}

bool Echo(const FakeManager& manager, const FakeTensor& in, FakeTensor& out, int channel) {
  const int32_t inH = in.dims[2], inW = in.dims[3], outH = out.dims[2], outW = out.dims[3];
  if (in.dims[1] <= channel || channel < 0 || outH <= 0 || outW <= 0 || inH < outH || inW < outW ||
      (manager.nnVersion != 1 && manager.nnVersion != 2)) {
    return false;
  }
  const size_t fy = static_cast<size_t>(inH / outH), fx = static_cast<size_t>(inW / outW);
  const size_t channels = static_cast<size_t>(in.dims[1]);
  const size_t W = static_cast<size_t>(inW), H = static_cast<size_t>(inH);
  for (size_t y = 0; y < static_cast<size_t>(outH); ++y) {
    for (size_t x = 0; x < static_cast<size_t>(outW); ++x) {
      const size_t row = y * fy, col = x * fx, c = static_cast<size_t>(channel);
      const size_t index =
          manager.nnVersion == 1 ? (row * W + col) * channels + c : c * H * W + row * W + col;
      out.data[y * static_cast<size_t>(outW) + x] = in.data[index];
    }
  }
  return true;
}

}  // namespace

const char* CallName(Call call) {
  static const char* const kNames[kCallKinds] = {"NNModelManagerCreateWithConfig",
                                                 "NNModelLoadFromBuffer",
                                                 "NNTensorBufferCreateWithConfig",
                                                 "NNTensorBufferGetData",
                                                 "NNModelRun",
                                                 "NNSendRequestCmd",
                                                 "NNTensorBufferDestroy",
                                                 "NNModelUnload",
                                                 "NNModelManagerDestroy"};
  const int kind = static_cast<int>(call);
  return kind >= 0 && kind < kCallKinds ? kNames[kind] : "?";
}

void Reset() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.calls.clear();
  std::fill(std::begin(s.counts), std::end(s.counts), 0);
  s.plans.clear();
  s.misuses.clear();
  s.stats = Stats();
  s.quantOffset = 0;
  s.quantScale = 1.0f;
  s.runMode = RunMode::kLeave;
  s.runBytes.clear();
  s.echoChannel = 0;
  s.managers.clear();
  s.tensors.clear();
}

void FailCall(Call call, int nth, int32_t result) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.plans.push_back({call, nth, result});
}

void ClearFailures() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.plans.clear();
}

void SetQuantParam(int32_t offset, float scale) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.quantOffset = offset;
  s.quantScale = scale;
}

void SetRunOutput(const std::vector<uint8_t>& bytes) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.runMode = RunMode::kBytes;
  s.runBytes = bytes;
}

void SetRunEchoInputChannel(int channel) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.runMode = RunMode::kEcho;
  s.echoChannel = channel;
}

void SetRunLeavesOutput() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.runMode = RunMode::kLeave;
}

std::vector<CallRecord> Calls() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.calls;
}

std::vector<CallRecord> CallsOf(Call call) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<CallRecord> out;
  for (const CallRecord& r : s.calls) {
    if (r.call == call) out.push_back(r);
  }
  return out;
}

std::vector<Call> CallOrder() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<Call> out;
  for (const CallRecord& r : s.calls) out.push_back(r.call);
  return out;
}

int CallCount(Call call) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  const int kind = static_cast<int>(call);
  return kind >= 0 && kind < kCallKinds ? s.counts[kind] : 0;
}

uint64_t TotalCalls() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.calls.size();
}

Stats GetStats() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.stats;
}

std::vector<std::string> Misuses() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.misuses;
}

uint8_t* TensorData(void* tensor) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.tensors.find(tensor);
  return it == s.tensors.end() ? nullptr : it->second->data.data();
}

size_t TensorBytes(void* tensor) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.tensors.find(tensor);
  return it == s.tensors.end() ? 0 : it->second->data.size();
}

}  // namespace fakenn

using namespace fakenn;

FAKENN_C_API NNModelManagerHandle NNModelManagerCreateWithConfig(const ModelManagerConfig* config) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  bool planned;
  int32_t result;
  CallRecord& r = Begin(s, Call::kManagerCreate, &planned, &result);
  r.result = -1;
  if (config == nullptr) {
    Misuse(s, "NNModelManagerCreateWithConfig: null config");
    return nullptr;
  }
  r.record = Bytes(config, sizeof(*config));
  if (planned) return nullptr;
  auto manager = std::make_unique<FakeManager>();
  memcpy(&manager->nnVersion, r.record.data() + offsetof(ModelManagerConfig, nnVersion), 4);
  void* handle = manager.get();
  s.managers[handle] = std::move(manager);
  ++s.stats.managersCreated;
  r.returned = handle;
  r.result = 0;
  return handle;
}

FAKENN_C_API int32_t NNModelLoadFromBuffer(NNModelManagerHandle handle, const ModelBufferDesc* desc,
                                           int32_t descCount) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  bool planned;
  int32_t result;
  CallRecord& r = Begin(s, Call::kModelLoad, &planned, &result);
  r.manager = handle;
  r.count = descCount;
  r.result = -1;
  if (desc == nullptr) {
    Misuse(s, "NNModelLoadFromBuffer: null desc");
    return r.result;
  }
  r.record = Bytes(desc, sizeof(*desc));
  ModelBufferDesc copy;
  memcpy(&copy, desc, sizeof(copy));
  if (copy.modelName != nullptr) r.name = copy.modelName;
  if (copy.modelData != nullptr && copy.modelSize > 0) {
    r.data = Bytes(copy.modelData, static_cast<size_t>(copy.modelSize));
  }
  if (planned) return r.result = result;
  FakeManager* manager = FindManager(s, handle, "NNModelLoadFromBuffer");
  if (manager == nullptr) return r.result;
  if (!manager->models.insert(r.name).second) {
    Misuse(s, "NNModelLoadFromBuffer: model " + r.name + " loaded twice");
    return r.result;
  }
  ++s.stats.modelsLoaded;
  return r.result = 0;
}

FAKENN_C_API NNTensorBufferHandle NNTensorBufferCreateWithConfig(NNModelManagerHandle handle,
                                                                 const NNTensorBufferDesc* desc) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  bool planned;
  int32_t result;
  CallRecord& r = Begin(s, Call::kTensorCreate, &planned, &result);
  r.manager = handle;
  r.result = -1;
  if (desc == nullptr) {
    Misuse(s, "NNTensorBufferCreateWithConfig: null desc");
    return nullptr;
  }
  r.record = Bytes(desc, sizeof(*desc));
  NNTensorBufferDesc copy;
  memcpy(&copy, desc, sizeof(copy));
  if (copy.name != nullptr) r.name = copy.name;
  if (planned) return nullptr;
  FakeManager* manager = FindManager(s, handle, "NNTensorBufferCreateWithConfig");
  if (manager == nullptr) return nullptr;
  auto tensor = std::make_unique<FakeTensor>();
  size_t bytes = 1;
  for (int i = 0; i < 4; ++i) {
    tensor->dims[i] = copy.dims[i];
    if (copy.dims[i] <= 0 || copy.dims[i] > (1 << 16)) {
      Misuse(s, "NNTensorBufferCreateWithConfig: dimension " + std::to_string(copy.dims[i]));
      return nullptr;
    }
    bytes *= static_cast<size_t>(copy.dims[i]);
  }
  if (bytes > (size_t{1} << 28)) {
    Misuse(s, "NNTensorBufferCreateWithConfig: " + std::to_string(bytes) + " bytes");
    return nullptr;
  }
  tensor->manager = handle;
  tensor->data.assign(bytes, 0);
  void* t = tensor.get();
  s.tensors[t] = std::move(tensor);
  manager->tensors.insert(t);
  ++s.stats.tensorsCreated;
  r.returned = t;
  r.result = 0;
  return t;
}

FAKENN_C_API void* NNTensorBufferGetData(NNTensorBufferHandle handle) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  bool planned;
  int32_t result;
  CallRecord& r = Begin(s, Call::kGetData, &planned, &result);
  r.tensor = handle;
  r.result = -1;
  if (planned) return nullptr;
  FakeTensor* tensor = FindTensor(s, handle, "NNTensorBufferGetData");
  if (tensor == nullptr) return nullptr;
  r.returned = tensor->data.data();
  r.result = 0;
  return r.returned;
}

FAKENN_C_API int32_t NNModelRun(NNModelManagerHandle handle, const char* modelName,
                                const NNTensorBufferHandle* inputs, int32_t inputCount,
                                const NNTensorBufferHandle* outputs, int32_t outputCount,
                                int32_t timeoutMs) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  bool planned;
  int32_t result;
  CallRecord& r = Begin(s, Call::kRun, &planned, &result);
  r.manager = handle;
  r.timeoutMs = timeoutMs;
  r.result = -1;
  if (modelName != nullptr) r.name = modelName;
  for (int32_t i = 0; inputs != nullptr && i < inputCount && i < 16; ++i)
    r.inputs.push_back(inputs[i]);
  for (int32_t i = 0; outputs != nullptr && i < outputCount && i < 16; ++i) {
    r.outputs.push_back(outputs[i]);
  }
  auto in = r.inputs.empty() ? s.tensors.end() : s.tensors.find(r.inputs[0]);
  if (in != s.tensors.end()) r.data = in->second->data;
  if (planned) return r.result = result;
  FakeManager* manager = FindManager(s, handle, "NNModelRun");
  if (manager == nullptr) return r.result;
  if (manager->models.count(r.name) == 0) {
    Misuse(s, "NNModelRun: no model named '" + r.name + "'");
    return r.result;
  }
  if (r.inputs.size() != 1 || r.outputs.size() != 1) {
    Misuse(s, "NNModelRun: expected one input and one output");
    return r.result;
  }
  FakeTensor* input = FindTensor(s, r.inputs[0], "NNModelRun");
  FakeTensor* output = FindTensor(s, r.outputs[0], "NNModelRun");
  if (input == nullptr || output == nullptr) return r.result;
  if (input->manager != handle || output->manager != handle) {
    Misuse(s, "NNModelRun: tensor of another manager");
    return r.result;
  }
  switch (s.runMode) {
    case RunMode::kLeave:
      break;
    case RunMode::kBytes:
      memcpy(output->data.data(), s.runBytes.data(),
             std::min(s.runBytes.size(), output->data.size()));
      break;
    case RunMode::kEcho:
      if (!Echo(*manager, *input, *output, s.echoChannel)) return r.result;
      break;
  }
  return r.result = 0;
}

FAKENN_C_API int32_t NNSendRequestCmd(NNModelManagerHandle handle, int32_t cmd, void* reserved,
                                      void* request) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  bool planned;
  int32_t result;
  CallRecord& r = Begin(s, Call::kSendCmd, &planned, &result);
  r.manager = handle;
  r.count = cmd;
  r.reserved = reserved;
  r.result = -1;
  if (request == nullptr) {
    Misuse(s, "NNSendRequestCmd: null request");
    return r.result;
  }
  r.record = Bytes(request, sizeof(QuantParamRequest));
  QuantParamRequest req;
  memcpy(&req, request, sizeof(req));
  if (req.param != nullptr) r.param = Bytes(req.param, sizeof(QuantParam));
  if (planned) return r.result = result;
  FakeManager* manager = FindManager(s, handle, "NNSendRequestCmd");
  if (manager == nullptr) return r.result;
  if (cmd != NN_GET_QUANTIZE_PARAM || req.param == nullptr) {
    Misuse(s, "NNSendRequestCmd: command " + std::to_string(cmd));
    return r.result;
  }
  QuantParam param;
  memcpy(&param, req.param, sizeof(param));
  const std::string name(param.modelName, strnlen(param.modelName, sizeof(param.modelName)));
  if (manager->models.count(name) == 0) {
    Misuse(s, "NNSendRequestCmd: no model named '" + name + "'");
    return r.result;
  }
  if (manager->tensors.count(param.tensor) == 0) {
    Misuse(s, "NNSendRequestCmd: tensor " + Hex(param.tensor) + " is not the manager's");
    return r.result;
  }
  param.offset = s.quantOffset;
  param.scale = s.quantScale;
  memcpy(req.param, &param, sizeof(param));
  return r.result = 0;
}

FAKENN_C_API int32_t NNTensorBufferDestroy(NNTensorBufferHandle handle) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  bool planned;
  int32_t result;
  CallRecord& r = Begin(s, Call::kTensorDestroy, &planned, &result);
  r.tensor = handle;
  r.result = -1;
  FakeTensor* tensor = FindTensor(s, handle, "NNTensorBufferDestroy");
  if (tensor == nullptr) return r.result;
  auto manager = s.managers.find(tensor->manager);
  if (manager != s.managers.end()) manager->second->tensors.erase(handle);
  s.tensors.erase(handle);
  ++s.stats.tensorsDestroyed;
  return r.result = planned ? result : 0;
}

FAKENN_C_API int32_t NNModelUnload(NNModelManagerHandle handle) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  bool planned;
  int32_t result;
  CallRecord& r = Begin(s, Call::kModelUnload, &planned, &result);
  r.manager = handle;
  r.result = -1;
  if (planned) return r.result = result;
  FakeManager* manager = FindManager(s, handle, "NNModelUnload");
  if (manager == nullptr) return r.result;
  s.stats.modelsUnloaded += static_cast<int>(manager->models.size());
  manager->models.clear();
  return r.result = 0;
}

FAKENN_C_API int32_t NNModelManagerDestroy(NNModelManagerHandle handle) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  bool planned;
  int32_t result;
  CallRecord& r = Begin(s, Call::kManagerDestroy, &planned, &result);
  r.manager = handle;
  r.result = -1;
  FakeManager* manager = FindManager(s, handle, "NNModelManagerDestroy");
  if (manager == nullptr) return r.result;
  if (!manager->tensors.empty()) {
    Misuse(s, "NNModelManagerDestroy: manager " + Hex(handle) + " still has " +
                  std::to_string(manager->tensors.size()) + " tensors");
    for (void* t : manager->tensors) {
      s.tensors.erase(t);
      ++s.stats.tensorsDestroyed;
    }
  }
  s.managers.erase(handle);
  ++s.stats.managersDestroyed;
  return r.result = planned ? result : 0;
}
