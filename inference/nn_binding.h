// The library's side of the neural-network adapter: model loading, the run, the quantisation
// query and the release, all working on the adapter fields of an AlgoHandle.
#pragma once

#include "interface/algo_handle.h"

namespace vmx {

// Creates the model manager, loads the model file at handle->modelPath and creates the input and
// output tensors, storing each in the handle as soon as it exists. On failure the handle keeps
// what was created, for DestroyNN.
bool InitNN(AlgoHandle* handle);

// Releases the output tensor, the input tensor, the model and the manager, each only if present,
// and clears their slots. Never fails; safe on an empty handle.
void DestroyNN(AlgoHandle* handle);

// Runs the model on the input tensor's data area into the output tensor's.
bool runModel(AlgoHandle* handle);

// Refreshes handle->quantOffset and handle->quantScale from the adapter.
bool GetQuantParam(AlgoHandle* handle);

}  // namespace vmx
