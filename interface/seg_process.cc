// SegProcess: one frame from the caller's NV12 input to the mask and the RGB image.
#include "inference/nn_adapter.h"
#include "inference/nn_binding.h"
#include "interface/algo_handle.h"
#include "interface/stage_calls.h"
#include "interface/velmorandix.h"
#include "postprocess/connection_filter.h"
#include "postprocess/dequantize.h"
#include "postprocess/derotate.h"
#include "preprocess/arrange_quantise.h"
#include "preprocess/net_input.h"
#include "preprocess/nv12_resize.h"
#include "preprocess/quant_table.h"
#include "preprocess/resize_to_rgb.h"
#include "preprocess/rgb_convert.h"
#include "preprocess/rotate.h"
#include "support/bounded_memory.h"
#include "support/file_utils.h"
#include "support/log.h"
#include "support/log_texts.h"
#include "support/switches.h"

namespace vmx {
namespace {

bool AngleSupported(int32_t angle) {
  return angle == 0 || angle == 90 || angle == 180 || angle == 270;
}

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

// The frame as both ways take it, after the checks and the compaction.
struct FrameWork {
  AlgoHandle* handle;
  const uint8_t* frame;  // tight NV12
  int32_t width, height, angle;
  SegImage* maskImage;
  SegImage* rgbImage;
  uint8_t* Rgb() const { return static_cast<uint8_t*>(rgbImage->imageBuffer.ptr); }
  float* Mask() const { return static_cast<float*>(maskImage->imageBuffer.ptr); }
};

// Both ways log under SegProcess, as the steps of that one call.
constexpr char kSegProcess[] = "SegProcess";

// The steps both ways share.

bool VersionKnown(int32_t nnVersion) {
  if (nnVersion == 1 || nnVersion == 2) return true;
  VLOGE_AS(kSegProcess, kLogNnVersionErrorNnVersion, kSegProcess, nnVersion);
  return false;
}

uint8_t* InputData(const AlgoHandle& handle) {
  uint8_t* const inputData = static_cast<uint8_t*>(NNTensorBufferGetData(handle.inputTensor));
  if (inputData == nullptr) VLOGE_AS(kSegProcess, kLogInputDataIsNullptr, kSegProcess);
  return inputData;
}

// The network's run, with its TIMECOST line.
bool RunNetwork(AlgoHandle* handle) {
  const timeval t2 = VmxNow();
  if (!runModel(handle)) return false;
  LogTimeCost(kSegProcess, __LINE__, "NN_RUN", t2, VmxNow());
  return true;
}

// The network's scores, with the quantisation they came with in the handle.
const uint8_t* Scores(AlgoHandle* handle) {
  const uint8_t* const outputData =
      static_cast<const uint8_t*>(NNTensorBufferGetData(handle->outputTensor));
  if (outputData == nullptr) {
    VLOGE_AS(kSegProcess, kLogOutputDataIsNullptr, kSegProcess);
    return nullptr;
  }
  if (!GetQuantParam(handle)) {
    VLOGE_AS(kSegProcess, kLogGetQauntParamFail);
    return nullptr;
  }
  return outputData;
}

// The small-region filter over the byte mask.
bool FilterMask(uint8_t* connMask) {
  if (ConnectionFilter(connMask, kNetOutputSide, kNetOutputSide) != 0) {
    VLOGE_AS(kSegProcess, kLogConnectionFilterInputError, kSegProcess, __LINE__);
    return false;
  }
  DumpIfEnabled("conn.yuv", connMask, 1, kMaskCount);
  return true;
}

// Stage by stage, each stage filling the buffer its dump shows: the resized frame, the caller's
// RGB planes, the turned planes, the float input and the input tensor; then the run; then the
// scores as floats, the threshold, the filtered bytes and the mask turned back. |postStart|
// receives the start of the postprocessing, for its TIMECOST line.
bool ProcessByStages(const FrameWork& work, timeval* postStart) {
  AlgoHandle* const handle = work.handle;
  uint8_t* const rgb = work.Rgb();
  const timeval t1 = VmxNow();
  if (!ResizeNV12(work.frame, handle->buffNV12Resized, work.width, work.height, work.width,
                  kNetInputSide, kNetInputSide)) {
    VLOGE_AS(kSegProcess, kLogResizeNV12Error, kSegProcess);
    return false;
  }
  DumpIfEnabled("YUVResize.yuv", handle->buffNV12Resized, 1, kNV12Bytes);
  if (!ConvertNV12ToRGB(handle->buffNV12Resized, rgb, kNetInputSide, kNetInputSide,
                        kNetInputSide)) {
    VLOGE_AS(kSegProcess, kLogConvertNV12ToRGBError, kSegProcess);
    return false;
  }
  DumpIfEnabled("1.yuv", rgb, 1, kRgbBytes);
  if (work.angle == 0) {
    const int32_t err = memcpy_s(handle->buffRgbRotated, kRgbBytes, rgb, kRgbBytes);
    if (err != 0) {
      VLOGE_AS(kSegProcess, kLogRgbRotatedMemcpyFailed, kSegProcess, err);
      return false;
    }
  } else {
    RotateRGB(work.angle, handle->buffRgbRotated, rgb, kNetInputSide, kNetInputSide, kNetInputSide,
              kNetInputSide, kNetInputSide);
  }
  DumpIfEnabled("RotateRGB.yuv", handle->buffRgbRotated, 1, kRgbBytes);
  if (!ArrangeNetInput(handle->nnVersion, handle->buffRgbRotated, handle->netInputDirectFloat,
                       kPlaneBytes)) {
    VLOGE_AS(kSegProcess, kLogNnVersionErrorNnVersion, kSegProcess, handle->nnVersion);
    return false;
  }
  uint8_t* const inputData = InputData(*handle);
  if (inputData == nullptr) return false;
  if (FloatToTfN(inputData, handle->netInputDirectFloat, kRgbBytes, 8) != 0) {
    VLOGE_AS(kSegProcess, kLogFloatToTfNError);
    return false;
  }
  DumpIfEnabled("inputData.yuv", inputData, 1, kRgbBytes);
  LogTimeCost(kSegProcess, __LINE__, "preprocess", t1, VmxNow());

  if (!RunNetwork(handle)) return false;

  *postStart = VmxNow();
  const uint8_t* const outputData = Scores(handle);
  if (outputData == nullptr) return false;
  DequantizeOutput(outputData, handle->quantOffset, handle->quantScale, handle->netOutDirectFloat,
                   kMaskCount);
  DumpIfEnabled("netOutFloat.yuv", handle->netOutDirectFloat, sizeof(float), kMaskCount);
  ThresholdMask(handle->netOutDirectFloat, kMaskCount);
  DumpIfEnabled("netOut0255.yuv", handle->netOutDirectFloat, sizeof(float), kMaskCount);
  uint8_t connMask[kMaskCount];
  FloatMaskToU8(handle->netOutDirectFloat, connMask, kMaskCount);
  if (!FilterMask(connMask)) return false;
  U8MaskToFloat(connMask, handle->netOutDirectFloat, kMaskCount);
  float* const mask = work.Mask();
  if (DerotateOutputMask(handle, work.angle, mask, MaskBound(*work.maskImage)) != 0) return false;
  // Under the planar layout the de-rotation writes the caller's buffer directly and
  // netOutRotateFloat holds nothing of this frame, so the dump shows the final mask instead.
  DumpIfEnabled("0.yuv", handle->nnVersion == 1 ? handle->netOutRotateFloat : mask, sizeof(float),
                kMaskCount);
  return true;
}

// The fused way, for frames whose intermediate buffers nobody reads: the resize and the
// conversion into the caller's RGB planes in one pass (through the handle's resize plan), the
// turn, the layout and the quantisation (the table FloatToTfN would apply to these whole bytes)
// into the input tensor in another; after the run, each score byte becomes its mask byte through
// one table, and the de-rotation writes the caller's mask from the filtered bytes.
bool ProcessFused(const FrameWork& work, timeval* postStart) {
  AlgoHandle* const handle = work.handle;
  uint8_t* const rgb = work.Rgb();
  const timeval t1 = VmxNow();
  uint8_t maxByte = 0;  // the largest byte of the RGB planes
  if (!ResizeNV12ToRGB(work.frame, work.width, work.height, work.width, rgb, kNetInputSide,
                       kNetInputSide, &maxByte, &handle->resizePlan)) {
    VLOGE_AS(kSegProcess, kLogResizeNV12ToRGBError, kSegProcess);
    return false;
  }
  if (!VersionKnown(handle->nnVersion)) return false;
  uint8_t* const inputData = InputData(*handle);
  if (inputData == nullptr) return false;
  // An all-zero frame fails with FloatToTfN's range line, as it would stage by stage.
  uint8_t table[256];
  if (!QuantTableForBytes(maxByte, table) ||
      !RotateArrangeQuantise(work.angle, handle->nnVersion, rgb, kNetInputSide, kNetInputSide,
                             kNetInputSide, table, inputData)) {
    VLOGE_AS(kSegProcess, kLogFloatToTfNError);
    return false;
  }
  LogTimeCost(kSegProcess, __LINE__, "preprocess", t1, VmxNow());

  if (!RunNetwork(handle)) return false;

  *postStart = VmxNow();
  const uint8_t* const outputData = Scores(handle);
  if (outputData == nullptr) return false;
  uint8_t maskTable[256];
  MaskTableForQuant(handle->quantOffset, handle->quantScale, maskTable);
  uint8_t connMask[kMaskCount];
  OutputBytesToMask(outputData, maskTable, connMask, kMaskCount);
  if (!FilterMask(connMask)) return false;
  return DerotateBytesToOutputMask(handle->nnVersion, connMask, work.angle, work.Mask(),
                                   MaskBound(*work.maskImage));
}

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

  // With dumps on, the frame goes stage by stage through the buffers the dumps show; otherwise
  // nothing reads those buffers, and the fused way never touches their pages.
  const FrameWork work{handle, frame, width, height, angle, maskImage, rgbImage};
  timeval postStart;
  const bool done = SwitchOn(kSwitchDumpFile) ? ProcessByStages(work, &postStart)
                                              : ProcessFused(work, &postStart);
  if (!done) return -1;

  maskImage->width = kNetOutputSide;
  maskImage->height = kNetOutputSide;
  maskImage->channelCnt = 1;
  rgbImage->width = kNetInputSide;
  rgbImage->height = kNetInputSide;
  rgbImage->channelCnt = 3;
  VLOG_TIMECOST("PostProcess", postStart);
  VLOG_TIMECOST("SegProcess", t0);
  VLOGD(kLogProcessSucess);
  return 0;
}
