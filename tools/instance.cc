#include "tools/instance.h"

#include <stdio.h>

namespace vmx {
namespace tool {

SegHandle OpenInstance(const std::string& model, int nnVersion) {
  ModelInfo modelInfo = {};
  modelInfo.modelPath = model.c_str();
  modelInfo.nnVersion = nnVersion;
  SegInitParams init = {};
  init.modelInfo = &modelInfo;
  SegHandle handle = nullptr;
  if (SegInit(&handle, &init, sizeof(init)) != 0) {
    fprintf(stderr,
            "velmorandix-seg: the library could not load the model %s (its reasons are logged "
            "above)\n",
            model.c_str());
    return nullptr;
  }
  if (handle == nullptr) {
    fprintf(stderr,
            "velmorandix-seg: the library made no instance: its switch "
            "vendor.camera.kvo.Velmorandix.Bypass.enable is on, so it segments nothing\n");
  }
  return handle;
}

}  // namespace tool
}  // namespace vmx
