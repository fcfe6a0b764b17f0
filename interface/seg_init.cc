// SegInit and SegDestroy: building and releasing one instance.
#include <stdlib.h>

#include "inference/nn_binding.h"
#include "interface/algo_handle.h"
#include "interface/velmorandix.h"
#include "support/alloc.h"
#include "support/log.h"
#include "support/log_texts.h"
#include "support/switches.h"

namespace vmx {
namespace {

// The handle and its eight pointers, as the success and tear-down lines show them.
#define VMX_HANDLE_ARGS(h)                                                                      \
  static_cast<void*>(h), (h)->modelManager, (h)->inputTensor, (h)->outputTensor,                \
      static_cast<void*>((h)->buffNV12Resized), static_cast<void*>((h)->buffRgbRotated),        \
      static_cast<void*>((h)->netInputDirectFloat), static_cast<void*>((h)->netOutDirectFloat), \
      static_cast<void*>((h)->netOutRotateFloat)

// Stores the result in the slot even when the allocation fails, so a handle's buffer pointer is
// either null or owned. The size is in bytes, not elements.
template <typename T>
bool Obtain(T*& slot, size_t bytes) {
  slot = static_cast<T*>(MallocBytes(bytes));
  return slot != nullptr;
}

// free accepts null, so this works on a slot that was never filled; clearing it makes a second
// release harmless.
template <typename T>
void Release(T*& slot) {
  free(slot);
  slot = nullptr;
}

// Allocates the five working buffers in order, stopping at the first that fails.
bool MallocAllBuf(AlgoHandle* handle) {
  if (!Obtain(handle->buffNV12Resized, kRgbBytes)) {
    VLOGE(kLogMallocBuffNV12ResizedFailed, __func__);
    return false;
  }
  if (!Obtain(handle->buffRgbRotated, kRgbBytes)) {
    VLOGE(kLogMalllocBuffRgbRotatedFailed, __func__);
    return false;
  }
  // One float per RGB byte: 3 x 488 x 488 = 714432 values, so 2857728 bytes.
  if (!Obtain(handle->netInputDirectFloat, kRgbBytes * sizeof(float))) {
    VLOGE(kLogMalllocNetInputDirectFloatFailed, __func__);
    return false;
  }
  // kMaskFloatBytes already counts bytes (122 x 122 x 4 = 59536), so no sizeof factor here.
  if (!Obtain(handle->netOutDirectFloat, kMaskFloatBytes)) {
    VLOGE(kLogMalllocNetOutDirectU8Failed, __func__);
    return false;
  }
  if (!Obtain(handle->netOutRotateFloat, kMaskFloatBytes)) {
    VLOGE(kLogMalllocNetOutRotateFloatFailed, __func__);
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

// Builds the instance in a local handle and publishes it only once the model and all buffers
// exist, so the caller never receives a half-built one.
extern "C" VMX_EXPORT int32_t SegInit(SegHandle* segHandle, SegInitParams* initParam,
                                      uint64_t paramSize) {
  VLOGI(kLogVersion, kLogTag);
  // Tested before the arguments, so bypass returns 0 even for null ones.
  if (SwitchOn(kSwitchBypass)) {
    VLOGW(kLogBypassVelmorandix);
    return 0;
  }
  if (segHandle == nullptr || initParam == nullptr || paramSize != sizeof(SegInitParams)) {
    VLOGE(kLogInitInputError, static_cast<void*>(segHandle), static_cast<void*>(initParam),
          static_cast<unsigned long>(sizeof(SegInitParams)), static_cast<unsigned long>(paramSize));
    return -1;
  }
  const ModelInfo* modelInfo = initParam->modelInfo;
  if (modelInfo == nullptr || modelInfo->modelPath == nullptr) {
    VLOGE(kLogModelInfoIsNullptr);
    return -1;
  }
  // The slot is overwritten next without being released, so a live handle in it must go through
  // SegDestroy first.
  const timeval start = VmxNow();
  *segHandle = nullptr;

  AlgoHandle* handle = NewObject<AlgoHandle>();
  if (handle == nullptr) {
    VLOGE(kLogHandleMallocError, __func__);
    return -1;
  }
  // Both fields are set before InitNN, which loads from modelPath. The version is not checked
  // here; SegProcess refuses anything but 1 or 2.
  handle->modelPath = modelInfo->modelPath;
  handle->nnVersion = modelInfo->nnVersion;

  if (!InitNN(handle)) {
    VLOGE(kLogInitNNFail);
    DestroyNN(handle);
    delete handle;
    return -1;
  }
  if (!MallocAllBuf(handle)) {
    VLOGE(kLogMallocAllBufFailure);
    DestroyNN(handle);
    // Buffers after the failed one are still null from the handle's initialisers, so freeing all
    // five is correct.
    FreeAllBuf(handle);
    delete handle;
    return -1;
  }

  *segHandle = handle;
  VLOGI(kLogInitSuccess, VMX_HANDLE_ARGS(handle));
  VLOG_TIMECOST("SegInit", start);
  return 0;
}

// Does not consult inUse: the caller must let any SegProcess on this handle return first.
extern "C" VMX_EXPORT void SegDestroy(SegHandle* segHandle) {
  if (SwitchOn(kSwitchBypass)) {
    VLOGW(kLogBypassVelmorandix);
    return;
  }
  if (segHandle == nullptr) {
    VLOGE(kLogSegHandleIsNullptr);
    return;
  }
  AlgoHandle* handle = static_cast<AlgoHandle*>(*segHandle);
  if (handle == nullptr) {
    VLOGE(kLogHandleIsNullptr, __func__);
    return;
  }
  VLOGI(kLogDestroyEnter, VMX_HANDLE_ARGS(handle));
  // AlgoHandle has no destructor for its raw pointers, so both releases must precede the delete.
  FreeAllBuf(handle);
  DestroyNN(handle);
  delete handle;
  *segHandle = nullptr;
  VLOGI(kLogSegDestroySucess);
}
