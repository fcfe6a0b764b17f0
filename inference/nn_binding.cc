// Placeholder until the adapter binding lands: every call fails with a line saying so.
#include "inference/nn_binding.h"

#include "support/log.h"

namespace vmx {

bool InitNN(AlgoHandle*) {
  VLOGE("[E] %s : %d adapter binding not built");
  return false;
}
void DestroyNN(AlgoHandle*) {}
bool runModel(AlgoHandle*) { return false; }
bool GetQuantParam(AlgoHandle*) { return false; }

}  // namespace vmx
