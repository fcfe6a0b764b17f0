// Our own declarations of the calling interface of the neural-network adapter library
// (libZqNNAdapter.so). On a phone the platform's closed library implements it; on the host
// adapter/ does, and tests link a recording fake. The records are part of that library's ABI:
// packed, little-endian, 64-bit pointers, every byte not named here zero. Never reorder or resize.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Opaque handles the adapter hands out.
typedef void* NNModelManagerHandle;
typedef void* NNTensorBufferHandle;

#pragma pack(push, 1)

// NNModelManagerCreateWithConfig's configuration.
typedef struct ModelManagerConfig {
  uint8_t reserved0[32];
  int32_t managerKind;   // always 1
  int32_t managerFlags;  // always 0
  int32_t nnVersion;     // the caller's network input layout, passed unchanged
  uint8_t reserved1[20];
} ModelManagerConfig;

// The model handed to NNModelLoadFromBuffer. The bytes need to stay valid only until both
// tensors of the manager have been created.
typedef struct ModelBufferDesc {
  const char* modelName;  // NUL-terminated; the name the model is run and queried under
  const void* modelData;
  int32_t modelSize;  // bytes at modelData
  uint8_t reserved0[4];
  uint32_t magic;         // kModelBufferMagic
  uint32_t bufferKind;    // always 1
  uint32_t bufferFormat;  // always 4
  uint16_t bufferFlags;   // always 0
  uint8_t reserved1[90];
} ModelBufferDesc;

// One tensor for NNTensorBufferCreateWithConfig: one unsigned 8-bit element per position, so the
// data area holds dims[0] x dims[1] x dims[2] x dims[3] bytes.
typedef struct NNTensorBufferDesc {
  int32_t dims[4];
  int32_t dataType;    // always 0
  int32_t dataFormat;  // always 4
  uint8_t reserved0[8];
  const char* name;  // NUL-terminated: "input" or "output"
  uint8_t reserved1[24];
} NNTensorBufferDesc;

// Filled in by NN_GET_QUANTIZE_PARAM: real value = (quantised value - offset) x scale.
typedef struct QuantParam {
  NNTensorBufferHandle tensor;  // the tensor asked about
  int32_t offset;               // in: 0; out: the zero point
  float scale;                  // in: 1.0; out: the scale
  char modelName[48];           // NUL-padded
} QuantParam;

// The request record of NN_GET_QUANTIZE_PARAM.
typedef struct QuantParamRequest {
  int32_t paramCount;  // always 1
  int32_t paramSize;   // sizeof(QuantParam)
  QuantParam* param;
  uint8_t reserved0[40];
} QuantParamRequest;

#pragma pack(pop)

enum {
  NN_GET_QUANTIZE_PARAM = 4,
};

#define NN_MODEL_BUFFER_MAGIC 0x43414645u  // reads "EFAC" in memory order

// Null on failure.
NNModelManagerHandle NNModelManagerCreateWithConfig(const ModelManagerConfig* config);
// 0 on success: the model is then known to the manager under desc->modelName. |descCount| is 1.
int32_t NNModelLoadFromBuffer(NNModelManagerHandle manager, const ModelBufferDesc* desc,
                              int32_t descCount);
// Null on failure; otherwise the tensor owns a data area of the size its dimensions give.
NNTensorBufferHandle NNTensorBufferCreateWithConfig(NNModelManagerHandle manager,
                                                    const NNTensorBufferDesc* desc);
void* NNTensorBufferGetData(NNTensorBufferHandle tensor);
// 0 on success; the run is complete and the outputs hold its result when the call returns.
int32_t NNModelRun(NNModelManagerHandle manager, const char* modelName,
                   const NNTensorBufferHandle* inputs, int32_t inputCount,
                   const NNTensorBufferHandle* outputs, int32_t outputCount, int32_t timeoutMs);
// 0 on success. For NN_GET_QUANTIZE_PARAM |reserved| is null and |request| a QuantParamRequest.
int32_t NNSendRequestCmd(NNModelManagerHandle manager, int32_t cmd, void* reserved, void* request);
int32_t NNTensorBufferDestroy(NNTensorBufferHandle tensor);
// 0 on success; the manager may still be destroyed after a failure.
int32_t NNModelUnload(NNModelManagerHandle manager);
int32_t NNModelManagerDestroy(NNModelManagerHandle manager);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(void*) == 8, "the adapter records carry 64-bit pointers");
static_assert(offsetof(ModelManagerConfig, reserved0) == 0 &&
                  offsetof(ModelManagerConfig, managerKind) == 32 &&
                  offsetof(ModelManagerConfig, managerFlags) == 36 &&
                  offsetof(ModelManagerConfig, nnVersion) == 40 &&
                  offsetof(ModelManagerConfig, reserved1) == 44 && sizeof(ModelManagerConfig) == 64,
              "ModelManagerConfig layout");
static_assert(offsetof(ModelBufferDesc, modelName) == 0 &&
                  offsetof(ModelBufferDesc, modelData) == 8 &&
                  offsetof(ModelBufferDesc, modelSize) == 16 &&
                  offsetof(ModelBufferDesc, reserved0) == 20 &&
                  offsetof(ModelBufferDesc, magic) == 24 &&
                  offsetof(ModelBufferDesc, bufferKind) == 28 &&
                  offsetof(ModelBufferDesc, bufferFormat) == 32 &&
                  offsetof(ModelBufferDesc, bufferFlags) == 36 &&
                  offsetof(ModelBufferDesc, reserved1) == 38 && sizeof(ModelBufferDesc) == 128,
              "ModelBufferDesc layout");
static_assert(offsetof(NNTensorBufferDesc, dims) == 0 &&
                  offsetof(NNTensorBufferDesc, dataType) == 16 &&
                  offsetof(NNTensorBufferDesc, dataFormat) == 20 &&
                  offsetof(NNTensorBufferDesc, reserved0) == 24 &&
                  offsetof(NNTensorBufferDesc, name) == 32 &&
                  offsetof(NNTensorBufferDesc, reserved1) == 40 && sizeof(NNTensorBufferDesc) == 64,
              "NNTensorBufferDesc layout");
static_assert(offsetof(QuantParam, tensor) == 0 && offsetof(QuantParam, offset) == 8 &&
                  offsetof(QuantParam, scale) == 12 && offsetof(QuantParam, modelName) == 16 &&
                  sizeof(QuantParam) == 64,
              "QuantParam layout");
static_assert(offsetof(QuantParamRequest, paramCount) == 0 &&
                  offsetof(QuantParamRequest, paramSize) == 4 &&
                  offsetof(QuantParamRequest, param) == 8 &&
                  offsetof(QuantParamRequest, reserved0) == 16 && sizeof(QuantParamRequest) == 56,
              "QuantParamRequest layout");
#endif
