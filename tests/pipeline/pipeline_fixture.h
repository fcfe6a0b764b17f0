// Frames through SegProcess over the recording fake adapter, and the same frame computed by the
// stage functions one after another, so that a test can compare what the driver produced with
// what its stages say it should have.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "interface/algo_handle.h"
#include "interface/velmorandix.h"
#include "tests/common/log_capture.h"
#include "tests/fake_adapter/fake_adapter.h"
#include "tests/fake_adapter/model_file.h"

namespace vmxtest {

// One caller's frame with its descriptors and output buffers, laid out as a camera service would.
struct FrameCall {
  FrameCall(uint32_t width, uint32_t height, uint32_t stride, uint32_t scanline, int32_t angle);
  FrameCall(const FrameCall&) = delete;
  FrameCall& operator=(const FrameCall&) = delete;

  // Grey background, neutral chroma, and a bright asymmetric figure (a head and a body placed
  // left of centre) that survives the small-region filter. Padding bytes hold 0xEE.
  void PaintFigure();
  // Luma |y| and chroma |uv| everywhere (padding too).
  void PaintFlat(uint8_t y, uint8_t uv);
  // True when the figure covers frame pixel (x, y).
  bool InFigure(double x, double y) const;

  int32_t Process(SegHandle handle);

  std::vector<uint8_t> frame;
  std::vector<float> maskBuffer;    // 14884 floats, pre-filled with a sentinel
  std::vector<uint8_t> rgbBuffer;   // 714432 bytes, pre-filled with a sentinel
  SegImage in{};
  SegImage mask{};
  SegImage rgb{};
  SegImage spare{};
  SegImage* outs[5] = {&mask, &rgb, &spare, &spare, &spare};
  SegProcessParams params{};
};

inline constexpr float kMaskSentinel = -7.0f;
inline constexpr uint8_t kRgbSentinel = 0xA5;

// What each stage makes of one frame, computed with the stage functions themselves.
struct StageOutputs {
  std::vector<uint8_t> tight;      // the frame after compaction
  std::vector<uint8_t> nv12;       // 488 x 488 NV12
  std::vector<uint8_t> rgb;        // R, G, B planes
  std::vector<uint8_t> rotated;    // the planes turned upright
  std::vector<uint8_t> input;      // the quantised network input
  std::vector<float> scores;       // dequantised output
  std::vector<float> thresholded;  // 0.0 / 255.0
  std::vector<uint8_t> filtered;   // after the connection filter
  std::vector<float> mask;         // the final mask
};

// |frame| is the caller's frame as it was handed in (the call compacts its own copy in place);
// |output| is what the adapter's run wrote (14884 bytes).
StageOutputs ComputeStages(const FrameCall& call, const std::vector<uint8_t>& frame, int32_t nnVersion,
                           const std::vector<uint8_t>& output, int32_t quantOffset,
                           float quantScale);

// The fake's echo of |channel| of a network input, as its run computes it.
std::vector<uint8_t> EchoChannel(const std::vector<uint8_t>& input, int32_t nnVersion, int channel);

// Log texts without line numbers and with the TIMECOST figures blanked.
std::vector<std::string> NormalisedLines(const LogCapture& log);
std::string TimeCostLine(const std::string& label);  // as NormalisedLines shows it

// An instance over the fake adapter; the fake is reset first.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  SegHandle MakeHandle(int32_t nnVersion);
  vmx::AlgoHandle* Algo(SegHandle handle) { return static_cast<vmx::AlgoHandle*>(handle); }

  fakenn::TempDir dir_;
  std::string modelPath_;
  std::vector<SegHandle> handles_;
};

}  // namespace vmxtest
