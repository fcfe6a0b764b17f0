// With dumps off a frame takes the fused way (resize with conversion, then turn, layout and
// quantisation in one pass); with dumps on it goes stage by stage through the buffers the dumps
// show. Both must leave the caller exactly the same bytes: the compacted frame, the RGB planes,
// the network input and the mask, and the same result and error lines. The switch table is read
// once per process, so the stage-by-stage run happens in a fresh process that writes what it
// found to a file, and this process compares its own fused run with it. With the dump directory
// present the fresh process writes the dumps there, so the test holds the dump directory's lock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <random>

#include "support/switches.h"
#include "tests/common/fresh_process.h"
#include "tests/pipeline/pipeline_fixture.h"

namespace vmxtest {
namespace {

enum class Contents { kBusy, kFlat, kDim, kBlack };

struct WayCase {
  uint32_t width, height, stride, scanline;
  Contents contents;
  int32_t quantOffset;  // what the network reports for its output, which puts the threshold
  float quantScale;
};

// Tight and padded frames (the padded ones are compacted in place first), busy and flat contents,
// a dim frame whose largest byte is small (a strong stretch) and a black one that has no range.
// The output's quantisation moves the mask's threshold, reverses it (a negative scale) or leaves
// no foreground (scale 0).
const WayCase kCases[] = {
    {640, 480, 640, 480, Contents::kBusy, 128, 0.0625f},
    {640, 480, 640, 480, Contents::kFlat, 100, 0.5f},
    {480, 480, 512, 496, Contents::kBusy, 128, -0.0625f},
    {480, 480, 512, 496, Contents::kFlat, 128, 0.0625f},
    {1920, 1080, 2048, 1088, Contents::kBusy, 200, 0.0625f},
    {1920, 1080, 1920, 1080, Contents::kDim, 64, 0.25f},
    {333, 211, 347, 214, Contents::kBusy, 128, 0.0f},
    {976, 488, 976, 488, Contents::kBlack, 128, 0.0625f},
};

void Paint(Frame& frame, const WayCase& c, uint32_t seed) {
  switch (c.contents) {
    case Contents::kBusy: {
      std::mt19937 rng(seed);
      for (uint8_t& b : frame.pixels) b = static_cast<uint8_t>(rng());
      break;
    }
    case Contents::kFlat:
      frame.PaintFlat(150, 90);
      break;
    case Contents::kDim:
      frame.PaintFigure();
      for (uint8_t& b : frame.pixels) b = static_cast<uint8_t>(b < 128 ? b / 32 : 128);
      break;
    case Contents::kBlack:
      frame.PaintFlat(0, 128);
      break;
  }
}

void Append(std::string* out, const void* data, size_t bytes) {
  const uint64_t size = bytes;
  out->append(reinterpret_cast<const char*>(&size), sizeof(size));
  out->append(static_cast<const char*>(data), bytes);
}

class FusedWayTest : public PipelineTest {
 protected:
  std::vector<std::string> RunTable();
};

// Every frame of the table under both versions and all four angles, as the caller sees it
// afterwards, one record after another.
std::vector<std::string> FusedWayTest::RunTable() {
  std::vector<std::string> records;
  for (int32_t nnVersion : {1, 2}) {
    SegHandle handle = MakeHandle(nnVersion);
    for (int32_t angle : {0, 90, 180, 270}) {
      uint32_t seed = 1;
      for (const WayCase& c : kCases) {
        fakenn::SetRunEchoInputChannel(2);
        fakenn::SetQuantParam(c.quantOffset, c.quantScale);
        Frame call(c.width, c.height, c.stride, c.scanline, angle);
        Paint(call, c, seed++);
        uint8_t* input = fakenn::TensorData(static_cast<vmx::AlgoHandle*>(handle)->inputTensor);
        memset(input, 0x5C, vmx::kRgbBytes);  // a frame that fails must not have written it
        LogCapture log;
        const int32_t result = call.Process(handle);
        std::string record;
        Append(&record, &result, sizeof(result));
        for (const std::string& line : log.TextsWithoutLines()) {
          if (line.find("TIMECOST") == std::string::npos &&
              line.find("DumpImageYuv") == std::string::npos) {
            Append(&record, line.data(), line.size());
          }
        }
        Append(&record, call.pixels.data(), call.pixels.size());
        Append(&record, call.rgb.data(), call.rgb.size());
        Append(&record, input, vmx::kRgbBytes);
        Append(&record, call.mask.data(), call.mask.size() * sizeof(float));
        records.push_back(record);
      }
    }
  }
  return records;
}

std::string Label(size_t index) {
  const size_t perVersion = 4 * (sizeof(kCases) / sizeof(kCases[0]));
  const size_t perAngle = sizeof(kCases) / sizeof(kCases[0]);
  const WayCase& c = kCases[index % perAngle];
  return "nnVersion " + std::to_string(1 + index / perVersion) + " angle " +
         std::to_string(90 * ((index % perVersion) / perAngle)) + " frame " +
         std::to_string(c.width) + "x" + std::to_string(c.height) + " stride " +
         std::to_string(c.stride) + " scanline " + std::to_string(c.scanline) + " contents " +
         std::to_string(static_cast<int>(c.contents));
}

TEST_F(FusedWayTest, GivesTheCallerTheBytesOfTheStagesInAFreshProcessWithDumps) {
  // The fresh process is this test run again from the start: it finds the path in its
  // environment, inherited from here.
  static const char kPathVariable[] = "VMX_TEST_STAGE_RECORDS";
  if (getenv(kPathVariable) == nullptr) setenv(kPathVariable, dir_.Write("stages", {}).c_str(), 1);
  const std::string path = getenv(kPathVariable);
  EXPECT_IN_FRESH_PROCESS({
    setenv("vendor.camera.kvo.Velmorandix.dumpfile.enable", "1", 1);
    const std::vector<std::string> records = RunTable();
    std::ofstream out(path, std::ios::binary);
    for (const std::string& r : records) {
      const uint64_t size = r.size();
      out.write(reinterpret_cast<const char*>(&size), sizeof(size));
      out.write(r.data(), static_cast<std::streamsize>(r.size()));
    }
    // The stages ran only if the switch was read as on in this process.
    return out.good() && vmx::SwitchOn(vmx::kSwitchDumpFile);
  });
  ASSERT_FALSE(vmx::SwitchOn(vmx::kSwitchDumpFile)) << "this process must take the fused way";

  const std::vector<std::string> fused = RunTable();
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "no records from the fresh process";
  size_t failed = 0;
  for (size_t k = 0; k < fused.size(); ++k) {
    uint64_t size = 0;
    in.read(reinterpret_cast<char*>(&size), sizeof(size));
    std::string stages(size, '\0');
    in.read(&stages[0], static_cast<std::streamsize>(size));
    ASSERT_TRUE(in.good()) << "records end before " << Label(k);
    if (stages != fused[k]) {
      size_t at = 0;
      while (at < stages.size() && at < fused[k].size() && stages[at] == fused[k][at]) ++at;
      ADD_FAILURE() << Label(k) << ": the fused way differs from the stages at record byte " << at;
      ++failed;
    }
    // The black frame fails in both ways, every other succeeds.
    int32_t result = 0;
    memcpy(&result, fused[k].data() + sizeof(uint64_t), sizeof(result));
    const bool black =
        kCases[k % (sizeof(kCases) / sizeof(kCases[0]))].contents == Contents::kBlack;
    EXPECT_EQ(result, black ? -1 : 0) << Label(k);
  }
  EXPECT_EQ(failed, 0u);
  in.peek();
  EXPECT_TRUE(in.eof()) << "more records from the fresh process than frames here";
  unsetenv(kPathVariable);
}

}  // namespace
}  // namespace vmxtest
