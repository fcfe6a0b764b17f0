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
#include "tests/common/frames.h"
#include "tests/common/log_capture.h"
#include "tests/fake_adapter/fake_adapter.h"
#include "tests/fake_adapter/model_file.h"

namespace vmxtest {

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
StageOutputs ComputeStages(const Frame& call, const std::vector<uint8_t>& frame, int32_t nnVersion,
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
