#include "tools/instance.h"

#include <sched.h>
#include <stdio.h>
#include <unistd.h>

namespace vmx {
namespace tool {

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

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

int32_t SegmentFrame(SegHandle handle, std::vector<uint8_t>& frame, uint32_t width, uint32_t height,
                     uint32_t stride, uint32_t scanline, int angle, std::vector<float>& mask,
                     std::vector<uint8_t>& rgb) {
  SegImage in = {}, maskImage = {}, rgbImage = {};
  in.width = width;
  in.height = height;
  in.stride = stride;
  in.scanline = scanline;
  in.format = 1;
  in.angle = angle;
  in.imageBuffer.ptr = frame.data();
  in.imageBuffer.size = frame.size();
  maskImage.imageBuffer.ptr = mask.data();
  maskImage.imageBuffer.size = mask.size() * sizeof(float);
  rgbImage.imageBuffer.ptr = rgb.data();
  rgbImage.imageBuffer.size = rgb.size();
  SegImage* outs[2] = {&maskImage, &rgbImage};
  SegProcessParams params = {};
  params.outImg = outs;
  params.outImgCnt = 2;
  params.inImg = &in;
  return SegProcess(handle, &params, sizeof(params));
}

}  // namespace tool
}  // namespace vmx
