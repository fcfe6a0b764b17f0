// SegProcess: one frame from the caller's NV12 input to the mask and the RGB image.
#include "inference/nn_adapter.h"
#include "inference/nn_binding.h"
#include "interface/algo_handle.h"
#include "interface/stage_calls.h"
#include "interface/velmorandix.h"
#include "postprocess/connection_filter.h"
#include "postprocess/dequantize.h"
#include "postprocess/derotate.h"
#include "preprocess/fused.h"
#include "preprocess/net_input.h"
#include "preprocess/nv12_resize.h"
#include "preprocess/rgb_convert.h"
#include "preprocess/rotate.h"
#include "support/bounded_memory.h"
#include "support/file_utils.h"
#include "support/log.h"
#include "support/log_texts.h"
#include "support/switches.h"

namespace vmx {
namespace {

bool AngleSupported(int32_t angle) { return angle == 0 || angle == 90 || angle == 180 || angle == 270; }

// The bytes a frame's buffer must hold, into |bytes|: stride x (scanline + height / 2), the chroma
// rows counted as the compaction counts them (an odd height's last luma row has no chroma row of
// its own). The compaction reads all of it but the padding after the last chroma row, the resize
// of a tight frame all of it. False, with |bytes| saturated, when the count passes 64 bits.
bool FrameBytes(const SegImage& inImg, uint64_t* bytes) {
  const uint32_t height = inImg.height, stride = inImg.stride, scanline = inImg.scanline;
  if (__builtin_mul_overflow(uint64_t{stride}, uint64_t{scanline} + height / 2, bytes)) {
    *bytes = UINT64_MAX;
    return false;
  }
  return true;
}

// Checks of what the kernels need from a frame, all made before any buffer is touched, so that a
// refused frame leaves the caller's buffers as they were: a supported rotation, at least 2 x 2
// pixels for the bilinear resize, rows and planes that fit their pitch, buffers that hold what
// their stated sizes promise (a size of 0 is not stated), somewhere to write the mask and room
// for the RGB planes.
bool FrameUsable(const SegImage& inImg, const SegImage& mask, const SegImage& rgbImage) {
  const int32_t angle = inImg.angle;
  if (!AngleSupported(angle)) {
    VLOGE_AS("SegProcess", kLogInvalidAngle, angle);
    return false;
  }
  const uint32_t width = inImg.width, height = inImg.height;
  const uint32_t stride = inImg.stride, scanline = inImg.scanline;
  if (width < 2 || height < 2 || width > stride || height > scanline ||
      width > static_cast<uint32_t>(INT32_MAX) || height > static_cast<uint32_t>(INT32_MAX)) {
    VLOGE_AS("SegProcess", kLogInvalidFrameWidthHeightStride, width, height, stride, scanline);
    return false;
  }
  const uint64_t frameSize = inImg.imageBuffer.size;
  uint64_t frameBytes = 0;
  const bool frameCountable = FrameBytes(inImg, &frameBytes);
  if (frameSize != 0 && (!frameCountable || frameSize < frameBytes)) {
    VLOGE_AS("SegProcess", kLogInvalidInBufferSizeNeed, inImg.imageBuffer.ptr,
             static_cast<unsigned long>(frameSize), static_cast<unsigned long>(frameBytes));
    return false;
  }
  void* const maskBuffer = mask.imageBuffer.ptr;
  if (maskBuffer == nullptr) {
    VLOGE_AS("SegProcess", kLogInvalidPOut1Buffer, maskBuffer);
    return false;
  }
  const uint64_t maskSize = mask.imageBuffer.size;
  if (maskSize != 0 && maskSize < kMaskFloatBytes) {
    VLOGE_AS("SegProcess", kLogInvalidPOut1BufferSize, maskBuffer,
             static_cast<unsigned long>(maskSize));
    return false;
  }
  void* const rgb = rgbImage.imageBuffer.ptr;
  const uint64_t rgbSize = rgbImage.imageBuffer.size;
  if (rgb == nullptr || rgbSize < kRgbBytes) {
    VLOGE_AS("SegProcess", kLogInvalidPOut2BufferSize, rgb, static_cast<unsigned long>(rgbSize));
    return false;
  }
  return true;
}

// The bound of the copies into the mask: the caller's stated size, or the mask's own when none is
// stated.
size_t MaskBound(const SegImage& mask) {
  const uint64_t size = mask.imageBuffer.size;
  return size != 0 ? static_cast<size_t>(size) : kMaskFloatBytes;
}

// Holds a handle's in-use flag for the length of one call: one compare-and-swap to take it, a
// release store at every exit. Acquire and release order one call's work on the handle's buffers
// before the next call's.
class HandleInUse {
 public:
  explicit HandleInUse(AlgoHandle* handle) : handle_(handle) {
    bool idle = false;
    taken_ = handle_->inUse.compare_exchange_strong(idle, true, std::memory_order_acquire,
                                                    std::memory_order_relaxed);
  }
  ~HandleInUse() {
    if (taken_) handle_->inUse.store(false, std::memory_order_release);
  }
  HandleInUse(const HandleInUse&) = delete;
  HandleInUse& operator=(const HandleInUse&) = delete;

  bool taken() const { return taken_; }

 private:
  AlgoHandle* handle_;
  bool taken_ = false;
};

}  // namespace
}  // namespace vmx

using namespace vmx;

extern "C" VMX_EXPORT int32_t SegProcess(SegHandle segHandle, SegProcessParams* processParam,
                                         uint64_t paramSize) {
  if (SwitchOn(kSwitchBypass)) {
    VLOGW(kLogBypassVelmorandix);
    return 0;
  }
  VLOGD(kLogStartProcess);
  if (segHandle == nullptr || processParam == nullptr || paramSize != sizeof(SegProcessParams)) {
    VLOGE(kLogProcessInputError, segHandle, static_cast<void*>(processParam),
          static_cast<unsigned long>(sizeof(SegProcessParams)),
          static_cast<unsigned long>(paramSize));
    return -1;
  }
  AlgoHandle* const handle = static_cast<AlgoHandle*>(segHandle);
  const HandleInUse inUse(handle);
  if (!inUse.taken()) {
    VLOGE(kLogSegHandleIsInUseBy, segHandle);
    return -1;
  }
  const timeval t0 = VmxNow();
  SegImage* const inImg = processParam->inImg;
  SegImage** const outImg = processParam->outImg;
  const int32_t outImgCnt = processParam->outImgCnt;
  if (inImg == nullptr || outImg == nullptr || outImgCnt < 2) {
    VLOGE(kLogInvalidInOutImages, static_cast<void*>(inImg), static_cast<void*>(outImg), outImgCnt);
    return -1;
  }
  for (int32_t i = 0; i < outImgCnt; ++i) {
    if (outImg[i] == nullptr) {
      VLOGE(kLogInvalidOutImgCnt, outImgCnt);
      return -1;
    }
  }
  if (inImg->format != 1) {
    VLOGE(kLogYuvInputFormateError, __func__);
    return -1;
  }
  uint8_t* const frame = static_cast<uint8_t*>(inImg->imageBuffer.ptr);
  if (frame == nullptr) {
    VLOGE(kLogInvalidInBuffer, static_cast<void*>(frame));
    return -1;
  }
  SegImage* const maskImage = outImg[0];
  SegImage* const rgbImage = outImg[1];
  if (!FrameUsable(*inImg, *maskImage, *rgbImage)) return -1;

  const int32_t width = static_cast<int32_t>(inImg->width);
  const int32_t height = static_cast<int32_t>(inImg->height);
  const int32_t angle = inImg->angle;
  if (inImg->width != inImg->stride || inImg->height != inImg->scanline) {
    if (!CompactNV12(*inImg)) {
      VLOGE(kLogCompactNV12Error, __func__);
      return -1;
    }
  }

  // Preprocessing: from the frame to the quantised network input. With dumps on, every stage
  // fills the buffer its dump shows. Otherwise nothing reads the resized frame, the turned planes
  // or the float input, so two fused passes give the same RGB planes and input bytes without
  // them: their pages are never touched.
  const timeval t1 = VmxNow();
  const bool byStages = SwitchOn(kSwitchDumpFile);
  if (byStages) {
    if (!ResizeNV12(frame, handle->buffNV12Resized, width, height, width, kNetInputSide,
                    kNetInputSide)) {
      VLOGE(kLogResizeNV12Error, __func__);
      return -1;
    }
    DumpIfEnabled("YUVResize.yuv", handle->buffNV12Resized, 1, kNV12Bytes);
  }

  uint8_t* const rgb = static_cast<uint8_t*>(rgbImage->imageBuffer.ptr);
  uint8_t maxByte = 0;  // the largest byte of the RGB planes, for the fused quantisation
  if (byStages) {
    if (!ConvertNV12ToRGB(handle->buffNV12Resized, rgb, kNetInputSide, kNetInputSide,
                          kNetInputSide)) {
      VLOGE(kLogConvertNV12ToRGBError, __func__);
      return -1;
    }
    DumpIfEnabled("1.yuv", rgb, 1, kRgbBytes);

    if (angle == 0) {
      const int32_t err = memcpy_s(handle->buffRgbRotated, kRgbBytes, rgb, kRgbBytes);
      if (err != 0) {
        VLOGE(kLogRgbRotatedMemcpyFailed, __func__, err);
        return -1;
      }
    } else {
      RotateRGB(angle, handle->buffRgbRotated, rgb, kNetInputSide, kNetInputSide, kNetInputSide,
                kNetInputSide, kNetInputSide);
    }
    DumpIfEnabled("RotateRGB.yuv", handle->buffRgbRotated, 1, kRgbBytes);
  } else if (!ResizeNV12ToRGB(frame, width, height, width, rgb, kNetInputSide, kNetInputSide,
                              &maxByte, &handle->resizePlan)) {
    VLOGE(kLogResizeNV12ToRGBError, __func__);
    return -1;
  }

  const int32_t nnVersion = handle->nnVersion;
  const bool versionKnown =
      byStages ? ArrangeNetInput(nnVersion, handle->buffRgbRotated, handle->netInputDirectFloat,
                                 kPlaneBytes)
               : nnVersion == 1 || nnVersion == 2;
  if (!versionKnown) {
    VLOGE(kLogNnVersionErrorNnVersion, __func__, nnVersion);
    return -1;
  }
  uint8_t* const inputData = static_cast<uint8_t*>(NNTensorBufferGetData(handle->inputTensor));
  if (inputData == nullptr) {
    VLOGE(kLogInputDataIsNullptr, __func__);
    return -1;
  }
  // The fused way quantises through the table FloatToTfN would apply to these whole bytes; an
  // all-zero frame fails with FloatToTfN's range line as it would.
  uint8_t table[256];
  const bool quantised =
      byStages ? FloatToTfN(inputData, handle->netInputDirectFloat, kRgbBytes, 8) == 0
               : QuantTableForBytes(maxByte, table) &&
                     RotateArrangeQuantise(angle, nnVersion, rgb, kNetInputSide, kNetInputSide,
                                           kNetInputSide, table, inputData);
  if (!quantised) {
    VLOGE(kLogFloatToTfNError);
    return -1;
  }
  DumpIfEnabled("inputData.yuv", inputData, 1, kRgbBytes);
  VLOG_TIMECOST("preprocess", t1);

  const timeval t2 = VmxNow();
  if (!runModel(handle)) return -1;
  VLOG_TIMECOST("NN_RUN", t2);

  // Postprocessing: from the network's scores to the caller's mask.
  const timeval t3 = VmxNow();
  const uint8_t* const outputData =
      static_cast<const uint8_t*>(NNTensorBufferGetData(handle->outputTensor));
  if (outputData == nullptr) {
    VLOGE(kLogOutputDataIsNullptr, __func__);
    return -1;
  }
  if (!GetQuantParam(handle)) {
    VLOGE(kLogGetQauntParamFail);
    return -1;
  }
  // With dumps on, the scores go through the buffers the dumps show. Otherwise each output byte
  // becomes its mask byte through one table and the de-rotation writes the caller's mask from
  // the filtered bytes, so netOutDirectFloat and netOutRotateFloat are never touched.
  uint8_t connMask[kMaskCount];
  if (byStages) {
    DequantizeOutput(outputData, handle->quantOffset, handle->quantScale,
                     handle->netOutDirectFloat, kMaskCount);
    DumpIfEnabled("netOutFloat.yuv", handle->netOutDirectFloat, sizeof(float), kMaskCount);
    ThresholdMask(handle->netOutDirectFloat, kMaskCount);
    DumpIfEnabled("netOut0255.yuv", handle->netOutDirectFloat, sizeof(float), kMaskCount);
    FloatMaskToU8(handle->netOutDirectFloat, connMask, kMaskCount);
  } else {
    uint8_t maskTable[256];
    MaskTableForQuant(handle->quantOffset, handle->quantScale, maskTable);
    OutputBytesToMask(outputData, maskTable, connMask, kMaskCount);
  }
  if (ConnectionFilter(connMask, kNetOutputSide, kNetOutputSide) != 0) {
    VLOGE(kLogConnectionFilterInputError, __func__, __LINE__);
    return -1;
  }
  DumpIfEnabled("conn.yuv", connMask, 1, kMaskCount);

  float* const mask = static_cast<float*>(maskImage->imageBuffer.ptr);
  if (byStages) {
    U8MaskToFloat(connMask, handle->netOutDirectFloat, kMaskCount);
    if (DerotateOutputMask(handle, angle, mask, MaskBound(*maskImage)) != 0) return -1;
    // Under the planar layout the de-rotation writes the caller's buffer directly and
    // netOutRotateFloat holds nothing of this frame, so the dump shows the final mask instead.
    DumpIfEnabled("0.yuv", handle->nnVersion == 1 ? handle->netOutRotateFloat : mask,
                  sizeof(float), kMaskCount);
  } else if (!DerotateBytesToOutputMask(nnVersion, connMask, angle, mask, MaskBound(*maskImage))) {
    return -1;
  }

  maskImage->width = kNetOutputSide;
  maskImage->height = kNetOutputSide;
  maskImage->channelCnt = 1;
  rgbImage->width = kNetInputSide;
  rgbImage->height = kNetInputSide;
  rgbImage->channelCnt = 3;
  VLOG_TIMECOST("PostProcess", t3);
  VLOG_TIMECOST("SegProcess", t0);
  VLOGD(kLogProcessSucess);
  return 0;
}
