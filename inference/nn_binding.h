// The library's side of the neural-network adapter: model loading, the run, the quantisation
// query and the release, all working on the adapter fields of an AlgoHandle.
#pragma once

#include <stdint.h>

#include "interface/algo_handle.h"

namespace vmx {

// The name the model is loaded, run and queried under.
inline constexpr char kModelName[] = "Velmorandix";

// The model file's size is handed to the adapter as a signed 32-bit count.
inline constexpr int64_t kMaxModelBytes = INT32_MAX;

// Creates the model manager, loads the model file at handle->modelPath and creates the input and
// output tensors, storing each in the handle as soon as it exists. On failure the handle keeps
// what was created, for DestroyNN. The file's bytes are gone again when it returns.
bool InitNN(AlgoHandle* handle);

// Releases the output tensor, the input tensor, the model and the manager, each only if present,
// and clears their slots. Never fails; safe on an empty or null handle.
void DestroyNN(AlgoHandle* handle);

// Runs the model on the input tensor's data area into the output tensor's.
bool runModel(AlgoHandle* handle);

// Refreshes handle->quantOffset and handle->quantScale from the adapter; on failure both keep
// their previous values.
bool GetQuantParam(AlgoHandle* handle);

}  // namespace vmx
