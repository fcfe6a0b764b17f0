// Control of the recording fake adapter (libvmx_fake_adapter.so, and the same code built as
// libZqNNAdapter.so for tests of the product itself). The fake implements the nine adapter
// functions, records every call with byte copies of what it was handed, fails any call on demand
// and counts what was created and destroyed. All state is process-wide; call Reset() first.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#define FAKENN_API __attribute__((visibility("default")))

namespace fakenn {

enum class Call : int {
  kManagerCreate = 0,  // NNModelManagerCreateWithConfig
  kModelLoad,          // NNModelLoadFromBuffer
  kTensorCreate,       // NNTensorBufferCreateWithConfig
  kGetData,            // NNTensorBufferGetData
  kRun,                // NNModelRun
  kSendCmd,            // NNSendRequestCmd
  kTensorDestroy,      // NNTensorBufferDestroy
  kModelUnload,        // NNModelUnload
  kManagerDestroy,     // NNModelManagerDestroy
};
inline constexpr int kCallKinds = 9;

// The adapter function's name, e.g. "NNModelRun".
FAKENN_API const char* CallName(Call call);

// One call, as the fake saw it. Fields a call kind does not use stay empty, null or 0.
struct CallRecord {
  // 1-based among all calls since Reset(); also the value of TotalCalls() right after the call.
  uint64_t seq = 0;
  Call call = Call::kManagerCreate;
  // 1-based among the calls of this kind since Reset().
  int nth = 0;
  // The manager argument (null for kManagerCreate, kGetData and kTensorDestroy).
  void* manager = nullptr;
  // The tensor argument of kGetData and kTensorDestroy.
  void* tensor = nullptr;
  // What kManagerCreate, kTensorCreate and kGetData returned.
  void* returned = nullptr;
  // The int result; for the pointer calls 0 when non-null, -1 when null.
  int32_t result = 0;
  // The call failed because FailCall asked for it.
  bool planned = false;
  // Byte copy of the record handed in: ModelManagerConfig (64), ModelBufferDesc (128),
  // NNTensorBufferDesc (64) or QuantParamRequest (56).
  std::vector<uint8_t> record;
  // kSendCmd: the QuantParam that the request points to, as it was on entry (64 bytes).
  std::vector<uint8_t> param;
  // kModelLoad: the model bytes; kRun: the input tensor's data area at the time of the run.
  std::vector<uint8_t> data;
  // kModelLoad: desc modelName; kTensorCreate: desc name; kRun: the model name argument.
  std::string name;
  // kModelLoad: descCount; kSendCmd: cmd.
  int32_t count = 0;
  // kSendCmd: the third argument.
  void* reserved = nullptr;
  // kRun: the input and output handles (inputCount and outputCount of them, at most 16).
  std::vector<void*> inputs;
  std::vector<void*> outputs;
  int32_t timeoutMs = 0;
};

// Forgets every record, count, plan and setting (back to the defaults below) and frees whatever
// the previous test left alive.
FAKENN_API void Reset();

// Makes the |nth| call (1-based, counted per kind since Reset()) of |call| fail, or every call from
// now on with kEveryCall. A failing pointer call returns null; an int call returns |result|.
// A failing kTensorDestroy or kManagerDestroy still releases (the library ignores their result);
// a failing kModelUnload leaves the model loaded; a failing kRun or kSendCmd writes nothing.
inline constexpr int kEveryCall = 0;
FAKENN_API void FailCall(Call call, int nth, int32_t result = -1);
FAKENN_API void ClearFailures();

// What NN_GET_QUANTIZE_PARAM answers. Default: offset 0, scale 1.0.
FAKENN_API void SetQuantParam(int32_t offset, float scale);

// What a successful run writes into outputs[0]'s data area. Default: nothing (the area stays as
// created, all zero, or as the test wrote it).
//  - SetRunOutput: copies these bytes to the start of the area (at most the area's size).
//  - SetRunEchoInputChannel: a nearest-neighbour downscale of one input channel. With the input
//    tensor 1 x 3 x H x W, the output 1 x 1 x h x w, fy = H / h and fx = W / w:
//    output[y * w + x] = input channel |channel| at row y * fy, column x * fx, read with the
//    layout of the manager's nnVersion: 1 interleaved ((row * W + col) * 3 + channel),
//    2 planar (channel * H * W + row * W + col). Any other nnVersion makes the run fail with -1.
//    Channel 0 is B, 1 is G, 2 is R in the library's network input.
//  - SetRunLeavesOutput: back to the default.
FAKENN_API void SetRunOutput(const std::vector<uint8_t>& bytes);
FAKENN_API void SetRunEchoInputChannel(int channel);
FAKENN_API void SetRunLeavesOutput();

FAKENN_API std::vector<CallRecord> Calls();
FAKENN_API std::vector<CallRecord> CallsOf(Call call);
FAKENN_API std::vector<Call> CallOrder();
FAKENN_API int CallCount(Call call);
FAKENN_API uint64_t TotalCalls();

struct Stats {
  int managersCreated = 0;
  int managersDestroyed = 0;
  int modelsLoaded = 0;
  int modelsUnloaded = 0;  // models of a destroyed manager that were never unloaded do not count
  int tensorsCreated = 0;
  int tensorsDestroyed = 0;
  int liveManagers() const { return managersCreated - managersDestroyed; }
  int liveTensors() const { return tensorsCreated - tensorsDestroyed; }
};
FAKENN_API Stats GetStats();

// Uses of the interface that no adapter would accept, one line each: null records, handles the
// fake did not hand out or already released, a manager destroyed while it still had tensors, a
// second model under a name already loaded, a run or query of a model never loaded. The call
// itself then fails (-1 or null). Record contents are not judged: tests compare their bytes.
FAKENN_API std::vector<std::string> Misuses();

// Data area and size of a live tensor (null and 0 for anything else).
FAKENN_API uint8_t* TensorData(void* tensor);
FAKENN_API size_t TensorBytes(void* tensor);

}  // namespace fakenn
