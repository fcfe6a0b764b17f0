#include "tests/pipeline/pipeline_fixture.h"

#include <string.h>

#include <algorithm>

#include "postprocess/connection_filter.h"
#include "postprocess/dequantize.h"
#include "postprocess/derotate.h"
#include "preprocess/net_input.h"
#include "preprocess/nv12_resize.h"
#include "preprocess/rgb_convert.h"
#include "preprocess/rotate.h"

namespace vmxtest {

using namespace vmx;

StageOutputs ComputeStages(const Frame& call, const std::vector<uint8_t>& frame, int32_t nnVersion,
                           const std::vector<uint8_t>& output, int32_t quantOffset,
                           float quantScale) {
  StageOutputs s;
  s.tight = frame;
  const SegImage& in = call.in;
  if (in.width != in.stride || in.height != in.scanline) {
    EXPECT_TRUE(CompactNV12(s.tight.data(), in.width, in.height, in.stride, in.scanline));
  }
  const int32_t w = static_cast<int32_t>(in.width), h = static_cast<int32_t>(in.height);
  s.nv12.assign(kNV12Bytes, 0);
  EXPECT_TRUE(ResizeNV12(s.tight.data(), s.nv12.data(), w, h, w, 488, 488));
  s.rgb.assign(kRgbBytes, 0);
  EXPECT_TRUE(ConvertNV12ToRGB(s.nv12.data(), s.rgb.data(), 488, 488, 488));
  s.rotated = s.rgb;
  if (in.angle != 0) RotateRGB(in.angle, s.rotated.data(), s.rgb.data(), 488, 488, 488, 488, 488);
  std::vector<float> floats(kRgbBytes);
  EXPECT_TRUE(ArrangeNetInput(nnVersion, s.rotated.data(), floats.data(), kPlaneBytes));
  s.input.assign(kRgbBytes, 0);
  EXPECT_EQ(FloatToTfN(s.input.data(), floats.data(), kRgbBytes, 8), 0);

  s.scores.assign(kMaskCount, 0.0f);
  const uint8_t offset = static_cast<uint8_t>(quantOffset < 0 ? -quantOffset : quantOffset);
  DequantizeOutput(output.data(), offset, quantScale, s.scores.data(), kMaskCount);
  s.thresholded = s.scores;
  ThresholdMask(s.thresholded.data(), kMaskCount);
  s.filtered.assign(kMaskCount, 0);
  FloatMaskToU8(s.thresholded.data(), s.filtered.data(), kMaskCount);
  EXPECT_EQ(ConnectionFilter(s.filtered.data(), 122, 122), 0);
  std::vector<float> widened(kMaskCount);
  U8MaskToFloat(s.filtered.data(), widened.data(), kMaskCount);
  s.mask = widened;
  if (in.angle != 0) DerotateMask(widened.data(), s.mask.data(), in.angle);
  return s;
}

std::vector<uint8_t> EchoChannel(const std::vector<uint8_t>& input, int32_t nnVersion,
                                 int channel) {
  std::vector<uint8_t> out(kMaskCount);
  for (int y = 0; y < 122; ++y) {
    for (int x = 0; x < 122; ++x) {
      const size_t row = size_t(y) * 4, col = size_t(x) * 4;
      out[size_t(y) * 122 + x] = nnVersion == 1 ? input[(row * 488 + col) * 3 + channel]
                                                : input[channel * kPlaneBytes + row * 488 + col];
    }
  }
  return out;
}

std::string TimeCostLine(const std::string& label) {
  std::string padded = label;
  padded.resize(35, ' ');
  return "[D] SegProcess : [TIMECOST]===" + padded + "=== cost: <ms> ms\n";
}

std::vector<std::string> NormalisedLines(const LogCapture& log) {
  std::vector<std::string> lines = log.TextsWithoutLines();
  for (std::string& line : lines) {
    const size_t cost = line.find("=== cost: ");
    if (cost == std::string::npos) continue;
    const size_t end = line.find(" ms", cost);
    if (end != std::string::npos) line.replace(cost + 10, end - cost - 10, "<ms>");
  }
  return lines;
}

void PipelineTest::SetUp() {
  fakenn::Reset();
  modelPath_ = dir_.Write("model.bin", fakenn::ModelBytes(4096));
}

void PipelineTest::TearDown() {
  for (SegHandle& handle : handles_) SegDestroy(&handle);
  EXPECT_EQ(fakenn::GetStats().liveManagers(), 0);
  EXPECT_EQ(fakenn::GetStats().liveTensors(), 0);
  EXPECT_EQ(fakenn::Misuses(), std::vector<std::string>());
}

SegHandle PipelineTest::MakeHandle(int32_t nnVersion) {
  SegHandle handle = vmxtest::MakeHandle(modelPath_, nnVersion);
  EXPECT_NE(handle, nullptr) << "SegInit failed";
  if (handle != nullptr) handles_.push_back(handle);
  return handle;
}

}  // namespace vmxtest
