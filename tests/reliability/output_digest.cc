// Prints a digest of every buffer a fixed set of frames produces (the caller's compacted frame,
// RGB image and mask, the handle's working buffers and the quantised network input), one line per
// frame, over the recording fake adapter in echo mode. Two builds of the library give the same
// text exactly when they compute the same bytes: scripts/test_aarch64.sh compares x86-64 with
// AArch64 under qemu, once with dumps off (the fused way) and once with the dumpfile property on
// (stage by stage). The resized frame, the turned planes, the float input, the float scores and
// the turned-back mask are written only by the stages, so their digests are printed only then.
// Built with VMX_DIGEST_PRODUCT it links libVelmorandix.so alone (over the fake in the platform's
// name) and prints what a caller sees: the fields up to the mask, the network input as the fake's
// run received it and the output descriptors (fields 1 to 16 and 23 to 26 of the full line), so
// that a build of the product made elsewhere (scripts/test_android_bp.sh) can be compared.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "interface/velmorandix.h"
#if !defined(VMX_DIGEST_PRODUCT)
#include "interface/algo_handle.h"
#include "support/switches.h"
#endif
#include "tests/common/log_capture.h"
#include "tests/fake_adapter/fake_adapter.h"
#include "tests/common/digest.h"
#include "tests/common/frames.h"

namespace {

struct DigestCase {
  uint32_t width, height, stride, scanline;
  int32_t angle;
  int echoChannel;
  int32_t quantOffset;
  float quantScale;
};

// Sizes below, at and above the network's side, odd strides and scanlines, every angle, and
// quantisation parameters that put the threshold inside the scores.
const DigestCase kCases[] = {
    {488, 488, 488, 488, 0, 1, 0, 1.0f},
    {640, 480, 640, 480, 90, 1, 128, 0.05f},
    {480, 480, 512, 496, 180, 2, 100, 0.1f},
    {1280, 720, 1280, 736, 270, 0, 64, 0.02f},
    {1920, 1080, 1920, 1088, 90, 1, -90, 0.125f},
    {200, 150, 224, 160, 0, 2, 30, 0.5f},
    {322, 242, 337, 250, 270, 1, 127, 0.01f},
    {976, 488, 976, 488, 180, 0, 255, 0.03f},
    {2, 2, 2, 2, 90, 1, 0, 1.0f},
    {4000, 3000, 4032, 3008, 0, 2, 120, 0.07f},
};

uint64_t D(const void* data, size_t bytes) { return vmxtest::Fnv1aAltBasis(data, bytes); }

}  // namespace

int main() {
  vmxtest::ModelFile model;
  LogCapture log;
#if !defined(VMX_DIGEST_PRODUCT)
  const bool stages = vmx::SwitchOn(vmx::kSwitchDumpFile);
#endif
  int failures = 0;
  for (int32_t nnVersion : {1, 2}) {
    for (const DigestCase& c : kCases) {
      fakenn::Reset();
      fakenn::SetRunEchoInputChannel(c.echoChannel);
      fakenn::SetQuantParam(c.quantOffset, c.quantScale);
      SegHandle handle = vmxtest::MakeHandle(model.path(), nnVersion);
      if (handle == nullptr) {
        printf("SegInit failed\n");
        return 1;
      }
      vmxtest::Frame frame(c.width, c.height, c.stride, c.scanline, c.angle,
                           c.width * 7 + c.height);
      const int32_t result = frame.Process(handle);
      failures += result != 0;
      // Fields 17 to 22 are the buffers only the stages write and 23 to 28 what both ways must
      // leave alike (the network input, the output descriptors, the quantisation parameters);
      // the float scores and the turned-back mask follow, written only by the stages too.
      const SegImage* outs[2] = {&frame.maskImage, &frame.rgbImage};
      uint8_t descriptors[2][5 * sizeof(uint32_t)];
      for (int k = 0; k < 2; ++k) memcpy(descriptors[k], outs[k], sizeof(descriptors[k]));
#if defined(VMX_DIGEST_PRODUCT)
      const std::vector<fakenn::CallRecord> runs = fakenn::CallsOf(fakenn::Call::kRun);
      printf("v%d %ux%u stride %u scanline %u angle %d: result %d frame %016" PRIx64
             " rgb %016" PRIx64 " mask %016" PRIx64 " quantised %016" PRIx64
             " descriptors %016" PRIx64 "\n",
             nnVersion, c.width, c.height, c.stride, c.scanline, c.angle, result,
             D(frame.pixels.data(), frame.pixels.size()), D(frame.rgb.data(), frame.rgb.size()),
             D(frame.mask.data(), frame.mask.size() * sizeof(float)),
             runs.empty() ? 0 : D(runs.back().data.data(), runs.back().data.size()),
             D(descriptors, sizeof(descriptors)));
#else
      const auto* h = static_cast<const vmx::AlgoHandle*>(handle);
      const uint8_t* input = fakenn::TensorData(h->inputTensor);
      uint8_t quant[1 + sizeof(float)];
      quant[0] = h->quantOffset;
      memcpy(quant + 1, &h->quantScale, sizeof(float));
      printf("v%d %ux%u stride %u scanline %u angle %d: result %d frame %016" PRIx64
             " rgb %016" PRIx64 " mask %016" PRIx64 " resized %016" PRIx64 " rotated %016" PRIx64
             " netInput %016" PRIx64 " quantised %016" PRIx64 " descriptors %016" PRIx64
             " quant %016" PRIx64 " scores %016" PRIx64 " derotated %016" PRIx64 "\n",
             nnVersion, c.width, c.height, c.stride, c.scanline, c.angle, result,
             D(frame.pixels.data(), frame.pixels.size()), D(frame.rgb.data(), frame.rgb.size()),
             D(frame.mask.data(), frame.mask.size() * sizeof(float)),
             stages ? D(h->buffNV12Resized, vmx::kNV12Bytes) : 0,
             stages ? D(h->buffRgbRotated, vmx::kRgbBytes) : 0,
             stages ? D(h->netInputDirectFloat, vmx::kRgbBytes * sizeof(float)) : 0,
             input != nullptr ? D(input, vmx::kRgbBytes) : 0, D(descriptors, sizeof(descriptors)),
             D(quant, sizeof(quant)), stages ? D(h->netOutDirectFloat, vmx::kMaskFloatBytes) : 0,
             stages && nnVersion == 1 ? D(h->netOutRotateFloat, vmx::kMaskFloatBytes) : 0);
#endif
      SegDestroy(&handle);
    }
  }
  if (failures != 0) printf("%d frames failed\n", failures);
  return failures == 0 ? 0 : 1;
}
