// SegInit and SegDestroy: building and releasing one instance.
#include <stdlib.h>

#include "inference/nn_binding.h"
#include "interface/algo_handle.h"
#include "interface/velmorandix.h"
#include "support/alloc.h"
#include "support/log.h"
#include "support/switches.h"

namespace vmx {
namespace {

// The handle and its eight pointers, as the success and tear-down lines show them.
#define VMX_HANDLE_FMT                                                                    \
  "algoHandle=%p, modelManager:%p,inputTensor:%p,outputTensor:%p,buffNV12Resized:%p,"   \
  "buffRgbRotated:%p, netInputDirectFloat:%p, netOutDirectFloat:%p, netOutRotateFloat:%p"
#define VMX_HANDLE_ARGS(h)                                                               \
  static_cast<void*>(h), (h)->modelManager, (h)->inputTensor, (h)->outputTensor,          \
      static_cast<void*>((h)->buffNV12Resized), static_cast<void*>((h)->buffRgbRotated), \
      static_cast<void*>((h)->netInputDirectFloat),                                       \
      static_cast<void*>((h)->netOutDirectFloat), static_cast<void*>((h)->netOutRotateFloat)

template <typename T>
bool Obtain(T*& slot, size_t bytes) {
  slot = static_cast<T*>(MallocBytes(bytes));
  return slot != nullptr;
}

template <typename T>
void Release(T*& slot) {
  free(slot);
  slot = nullptr;
}

// Allocates the five working buffers in order, stopping at the first that fails.
bool MallocAllBuf(AlgoHandle* handle) {
  if (!Obtain(handle->buffNV12Resized, kRgbBytes)) {
    VLOGE("[E] %s : %d %s Malloc buffNV12Resized failed!", __func__);
    return false;
  }
  if (!Obtain(handle->buffRgbRotated, kRgbBytes)) {
    VLOGE("[E] %s : %d %s Mallloc buffRgbRotated failed", __func__);
    return false;
  }
  if (!Obtain(handle->netInputDirectFloat, kRgbBytes * sizeof(float))) {
    VLOGE("[E] %s : %d %s Mallloc netInputDirectFloat failed", __func__);
    return false;
  }
  if (!Obtain(handle->netOutDirectFloat, kMaskFloatBytes)) {
    VLOGE("[E] %s : %d %s Mallloc netOutDirectU8 failed", __func__);
    return false;
  }
  if (!Obtain(handle->netOutRotateFloat, kMaskFloatBytes)) {
    VLOGE("[E] %s : %d %s Mallloc netOutRotateFloat failed", __func__);
    return false;
  }
  return true;
}

// Frees whichever buffers exist, in allocation order.
void FreeAllBuf(AlgoHandle* handle) {
  Release(handle->buffNV12Resized);
  Release(handle->buffRgbRotated);
  Release(handle->netInputDirectFloat);
  Release(handle->netOutDirectFloat);
  Release(handle->netOutRotateFloat);
}

}  // namespace
}  // namespace vmx

using namespace vmx;

extern "C" VMX_EXPORT int32_t SegInit(SegHandle* segHandle, SegInitParams* initParam,
                                      uint64_t paramSize) {
  VLOGI("[I] %s : %d %s", kLogTag);
  if (SwitchOn(kSwitchBypass)) {
    VLOGW("[W] %s : %d Bypass Velmorandix.");
    return 0;
  }
  if (segHandle == nullptr || initParam == nullptr || paramSize != sizeof(SegInitParams)) {
    VLOGE("[E] %s : %d input error!, segHandle(%p), initParam(%p),sizeofInitParams(%lu), paramSize:%lu",
          static_cast<void*>(segHandle), static_cast<void*>(initParam),
          static_cast<unsigned long>(sizeof(SegInitParams)), static_cast<unsigned long>(paramSize));
    return -1;
  }
  const ModelInfo* modelInfo = initParam->modelInfo;
  if (modelInfo == nullptr || modelInfo->modelPath == nullptr) {
    VLOGE("[E] %s : %d modelInfo is nullptr");
    return -1;
  }
  const timeval start = VmxNow();
  *segHandle = nullptr;

  AlgoHandle* handle = NewObject<AlgoHandle>();
  if (handle == nullptr) {
    VLOGE("[E] %s : %d %s algoHandle malloc error!\n", __func__);
    return -1;
  }
  handle->modelPath = modelInfo->modelPath;
  handle->nnVersion = modelInfo->nnVersion;

  if (!InitNN(handle)) {
    VLOGE("[E] %s : %d InitNN Fail");
    DestroyNN(handle);
    delete handle;
    return -1;
  }
  if (!MallocAllBuf(handle)) {
    VLOGE("[E] %s : %d MallocAllBuf Failure\n");
    DestroyNN(handle);
    FreeAllBuf(handle);
    delete handle;
    return -1;
  }

  *segHandle = handle;
  VLOGI("[I] %s : %d VelmorandixInit Success. " VMX_HANDLE_FMT, VMX_HANDLE_ARGS(handle));
  VLOG_TIMECOST("SegInit", start);
  return 0;
}

extern "C" VMX_EXPORT void SegDestroy(SegHandle* segHandle) {
  if (SwitchOn(kSwitchBypass)) {
    VLOGW("[W] %s : %d Bypass Velmorandix.");
    return;
  }
  if (segHandle == nullptr) {
    VLOGE("[E] %s : %d segHandle is nullptr");
    return;
  }
  AlgoHandle* handle = static_cast<AlgoHandle*>(*segHandle);
  if (handle == nullptr) {
    VLOGE("[E] %s : %d %s algoHandle is nullptr!\n", __func__);
    return;
  }
  VLOGI("[I] %s : %d VelmorandixDestroy Enter. " VMX_HANDLE_FMT, VMX_HANDLE_ARGS(handle));
  FreeAllBuf(handle);
  DestroyNN(handle);
  delete handle;
  *segHandle = nullptr;
  VLOGI("[I] %s : %d SegDestroy Sucess.");
}
