// SegProcess: one frame from the caller's NV12 input to the mask and the RGB image.
#include "interface/algo_handle.h"
#include "interface/velmorandix.h"
#include "support/log.h"
#include "support/switches.h"

using namespace vmx;

extern "C" VMX_EXPORT int32_t SegProcess(SegHandle segHandle, SegProcessParams* processParam,
                                         uint64_t paramSize) {
  if (SwitchOn(kSwitchBypass)) {
    VLOGW("[W] %s : %d Bypass Velmorandix.");
    return 0;
  }
  VLOGD("[D] %s : %d Start Process...");
  if (segHandle == nullptr || processParam == nullptr || paramSize != sizeof(SegProcessParams)) {
    VLOGE("[E] %s : %d input error!, segHandle(%p), processParam(%p), sizeofProcessParams(%lu), paramSize(%lu)",
          segHandle, static_cast<void*>(processParam),
          static_cast<unsigned long>(sizeof(SegProcessParams)),
          static_cast<unsigned long>(paramSize));
    return -1;
  }
  const timeval t0 = VmxNow();
  (void)t0;
  SegImage* inImg = processParam->inImg;
  SegImage** outImg = processParam->outImg;
  const int32_t outImgCnt = processParam->outImgCnt;
  if (inImg == nullptr || outImg == nullptr || outImgCnt < 2) {
    VLOGE("[E] %s : %d invalid inImg&outImg: processParam->inImg(%p), processParam->outImg(%p), outImgCnt(%d)",
          static_cast<void*>(inImg), static_cast<void*>(outImg), outImgCnt);
    return -1;
  }
  for (int32_t i = 0; i < outImgCnt; ++i) {
    if (outImg[i] == nullptr) {
      VLOGE("[E] %s : %d invalid outImgCnt:%d", outImgCnt);
      return -1;
    }
  }
  if (inImg->format != 1) {
    VLOGE("[E] %s : %d %s yuv input formate error!", __func__);
    return -1;
  }
  if (inImg->imageBuffer.ptr == nullptr) {
    VLOGE("[E] %s : %d invalid inBuffer(%p)", inImg->imageBuffer.ptr);
    return -1;
  }
  // The stages follow once the kernels are in.
  VLOGE("[E] %s : %d %s frame pipeline not available", __func__);
  return -1;
}
