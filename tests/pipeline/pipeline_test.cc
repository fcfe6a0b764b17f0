// SegProcess end to end over the recording fake adapter.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "preprocess/net_input.h"
#include "tests/common/digest.h"
#include "tests/pipeline/pipeline_fixture.h"
#include "tests/support/logged_text.h"

namespace vmxtest {
namespace {

using fakenn::Call;
using vmx::kMaskCount;
using vmx::kRgbBytes;

// The descriptors of both outputs after a successful frame: only width, height and channelCnt
// change.
void ExpectDescriptorsWritten(const Frame& call) {
  const SegImage* outs[2] = {&call.maskImage, &call.rgbImage};
  const uint32_t side[2] = {122, 488};
  const int32_t channels[2] = {1, 3};
  for (int k = 0; k < 2; ++k) {
    const SegImage& d = *outs[k];
    const uint32_t width = d.width, height = d.height, stride = d.stride, scanline = d.scanline;
    const int32_t channelCnt = d.channelCnt, format = d.format, angle = d.angle;
    EXPECT_EQ(width, side[k]);
    EXPECT_EQ(height, side[k]);
    EXPECT_EQ(channelCnt, channels[k]);
    EXPECT_EQ(stride, 13u);
    EXPECT_EQ(scanline, 14u);
    EXPECT_EQ(format, 16);
    EXPECT_EQ(angle, 17);
  }
  void* maskPtr = call.maskImage.imageBuffer.ptr;
  void* rgbPtr = call.rgbImage.imageBuffer.ptr;
  EXPECT_EQ(maskPtr, call.mask.data());
  EXPECT_EQ(rgbPtr, call.rgb.data());
}

void ExpectDescriptorsUntouched(const Frame& call) {
  for (const SegImage* d : {&call.maskImage, &call.rgbImage}) {
    const uint32_t width = d->width, height = d->height;
    const int32_t channelCnt = d->channelCnt;
    EXPECT_EQ(width, 11u);
    EXPECT_EQ(height, 12u);
    EXPECT_EQ(channelCnt, 15);
  }
}

bool AllEqual(const std::vector<float>& values, float v) {
  for (float x : values) {
    if (memcmp(&x, &v, sizeof(v)) != 0) return false;
  }
  return true;
}

bool AllEqual(const std::vector<uint8_t>& values, uint8_t v) {
  for (uint8_t x : values) {
    if (x != v) return false;
  }
  return true;
}

// Index of the first difference, or -1.
template <typename T>
long FirstDifference(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (memcmp(&a[i], &b[i], sizeof(T)) != 0) return static_cast<long>(i);
  }
  return -1;
}

struct FrameCase {
  const char* name;
  uint32_t width, height, stride, scanline;
  int32_t angle;
  int32_t nnVersion;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FrameTest : public PipelineTest, public ::testing::WithParamInterface<FrameCase> {};

// The driver hands the stages exactly what they make of each other: the input the network sees
// and both outputs equal the stage functions applied one after another, and the log holds exactly
// the lines of a frame.
TEST_P(FrameTest, OutputsAreTheStagesComposed) {
  const FrameCase& c = GetParam();
  SegHandle handle = MakeHandle(c.nnVersion);
  ASSERT_NE(handle, nullptr);
  Frame call(c.width, c.height, c.stride, c.scanline, c.angle);
  call.PaintFigure();
  // The output is the red channel of the input; with offset 128 and a positive scale, every
  // output byte above 128 is a person pixel.
  fakenn::SetRunEchoInputChannel(2);
  fakenn::SetQuantParam(-128, 0.0625f);

  const std::vector<uint8_t> original = call.pixels;
  // With dumps off nothing reads the resized frame, the turned planes or the float input, so the
  // frame must leave them alone.
  memset(Algo(handle)->buffNV12Resized, 0x3C, kRgbBytes);
  memset(Algo(handle)->buffRgbRotated, 0x3C, kRgbBytes);
  memset(Algo(handle)->netInputDirectFloat, 0x3C, kRgbBytes * sizeof(float));
  LogCapture log;
  ASSERT_EQ(call.Process(handle), 0);

  const std::vector<fakenn::CallRecord> runs = fakenn::CallsOf(Call::kRun);
  ASSERT_EQ(runs.size(), 1u);
  const std::vector<uint8_t> output = EchoChannel(runs[0].data, c.nnVersion, 2);
  const StageOutputs expected = ComputeStages(call, original, c.nnVersion, output, -128, 0.0625f);

  EXPECT_EQ(FirstDifference(runs[0].data, expected.input), -1) << "network input";
  EXPECT_EQ(FirstDifference(call.rgb, expected.rgb), -1) << "RGB output";
  EXPECT_EQ(FirstDifference(call.mask, expected.mask), -1) << "mask output";
  const uint8_t* unread[3] = {Algo(handle)->buffNV12Resized, Algo(handle)->buffRgbRotated,
                              reinterpret_cast<const uint8_t*>(Algo(handle)->netInputDirectFloat)};
  const size_t unreadBytes[3] = {kRgbBytes, kRgbBytes, kRgbBytes * sizeof(float)};
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(AllEqual(std::vector<uint8_t>(unread[k], unread[k] + unreadBytes[k]), 0x3C))
        << "working buffer " << k << " was written";
  }
  if (c.stride != c.width || c.scanline != c.height) {
    EXPECT_EQ(FirstDifference(call.pixels, expected.tight), -1) << "compacted in place";
  }
  ExpectDescriptorsWritten(call);
  EXPECT_EQ(Algo(handle)->quantOffset, 128);
  EXPECT_EQ(Algo(handle)->quantScale, 0.0625f);

  EXPECT_EQ(
      NormalisedLines(log),
      (std::vector<std::string>{"[D] SegProcess : Start Process...", TimeCostLine("preprocess"),
                                TimeCostLine("NN_RUN"),
                                "[I] GetQuantParam : GetQuantParam offset=128, scale=0.062500",
                                TimeCostLine("PostProcess"), TimeCostLine("SegProcess"),
                                vmx::LoggedText(vmx::kLogProcessSucess, "SegProcess")}));
  // Per frame the adapter sees two data-area queries, one run and one quantisation request.
  const std::vector<Call> order = fakenn::CallOrder();
  EXPECT_EQ(std::vector<Call>(order.end() - 4, order.end()),
            (std::vector<Call>{Call::kGetData, Call::kRun, Call::kGetData, Call::kSendCmd}));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameTest,
    ::testing::Values(FrameCase{"tight640x480", 640, 480, 640, 480, 0, 1},
                      FrameCase{"tight640x480planar", 640, 480, 640, 480, 0, 2},
                      FrameCase{"padded480", 480, 480, 512, 496, 90, 1},
                      FrameCase{"hd1088", 1920, 1080, 1920, 1088, 180, 2},
                      FrameCase{"hdStride2048", 1920, 1080, 2048, 1088, 270, 1},
                      FrameCase{"odd", 333, 211, 347, 214, 90, 2},
                      FrameCase{"tiny", 2, 2, 2, 2, 0, 1}));

TEST_F(PipelineTest, TightFrameIsNotRewritten) {
  SegHandle handle = MakeHandle(1);
  Frame call(640, 480, 640, 480, 0);
  call.PaintFigure();
  const std::vector<uint8_t> before = call.pixels;
  ASSERT_EQ(call.Process(handle), 0);
  EXPECT_EQ(call.pixels, before);
}

TEST_F(PipelineTest, PaddedFrameBecomesDenseAtTheStartOfItsBuffer) {
  SegHandle handle = MakeHandle(1);
  Frame call(480, 480, 512, 496, 0);
  call.PaintFigure();
  const std::vector<uint8_t> before = call.pixels;
  ASSERT_EQ(call.Process(handle), 0);
  for (size_t row = 0; row < 480 + 240; ++row) {
    const size_t source = row < 480 ? row : 496 + (row - 480);
    ASSERT_EQ(memcmp(call.pixels.data() + row * 480, before.data() + source * 512, 480), 0)
        << "dense row " << row;
  }
  const uint32_t stride = call.in.stride, scanline = call.in.scanline;
  EXPECT_EQ(stride, 512u) << "descriptor fields stay as they were";
  EXPECT_EQ(scanline, 496u);
}

TEST_F(PipelineTest, AngleZeroHandsTheNetworkTheRgbOutputUnturned) {
  SegHandle handle = MakeHandle(2);
  Frame call(640, 480, 640, 480, 0);
  call.PaintFigure();
  ASSERT_EQ(call.Process(handle), 0);
  // The planar input is the RGB output's planes in the order B, G, R, quantised as they are.
  std::vector<float> floats(kRgbBytes);
  ASSERT_TRUE(vmx::ArrangeNetInput(2, call.rgb.data(), floats.data(), vmx::kPlaneBytes));
  std::vector<uint8_t> expected(kRgbBytes);
  ASSERT_EQ(vmx::FloatToTfN(expected.data(), floats.data(), kRgbBytes, 8), 0);
  const std::vector<fakenn::CallRecord> runs = fakenn::CallsOf(Call::kRun);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(FirstDifference(runs[0].data, expected), -1);
}

// A figure in the frame comes back where it was, whatever the rotation: the fake's output is the
// turned input's red channel, so the mask is right only if the de-rotation undoes the rotation.
TEST_F(PipelineTest, MaskComesBackInTheFramesOrientation) {
  for (int32_t nnVersion : {1, 2}) {
    SegHandle handle = MakeHandle(nnVersion);
    for (int32_t angle : {0, 90, 180, 270}) {
      SCOPED_TRACE("nnVersion " + std::to_string(nnVersion) + ", angle " + std::to_string(angle));
      Frame call(640, 480, 640, 480, angle);
      call.PaintFigure();
      fakenn::SetRunEchoInputChannel(2);
      fakenn::SetQuantParam(128, 0.0625f);
      ASSERT_EQ(call.Process(handle), 0);
      // Agreement with the figure in the frame's orientation, and, as a control, with the figure
      // turned half round (what a missing or doubled turn would give).
      size_t agree = 0, agreeTurned = 0, person = 0;
      for (int i = 0; i < 122; ++i) {
        for (int j = 0; j < 122; ++j) {
          const double x = (j + 0.5) * 640 / 122, y = (i + 0.5) * 480 / 122;
          const bool got = call.mask[size_t(i) * 122 + j] == 255.0f;
          agree += call.InFigure(x, y) == got;
          agreeTurned += call.InFigure(640 - x, 480 - y) == got;
          person += got;
        }
      }
      EXPECT_GT(agree, kMaskCount * 94 / 100) << "mask and figure disagree";
      EXPECT_LT(agreeTurned, kMaskCount * 80 / 100) << "the control should disagree";
      EXPECT_GT(person, kMaskCount / 10) << "the figure is lost";
    }
  }
}

// Every argument rule: the line it logs, the caller's buffers left as they were (all checks come
// before the compaction of the padded frame), and a handle that still works.
struct RejectCase {
  const char* name;
  std::function<void(Frame&, SegHandle& handle, uint64_t& paramSize)> breakIt;
  const char* line;  // a part of the error line
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class RejectTest : public PipelineTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RejectTest, FailsWithItsLineAndTheHandleStillWorks) {
  const RejectCase& c = GetParam();
  SegHandle handle = MakeHandle(1);
  Frame call(480, 480, 512, 496, 90);
  call.PaintFigure();
  const std::vector<uint8_t> before = call.pixels;
  SegHandle given = handle;
  uint64_t paramSize = sizeof(call.params);
  c.breakIt(call, given, paramSize);
  LogCapture log;
  EXPECT_EQ(SegProcess(given, &call.params, paramSize), -1);
  EXPECT_EQ(log.Count(c.line), 1u) << "expected a line containing: " << c.line;
  EXPECT_EQ(log.Count("TIMECOST"), 0u);
  EXPECT_TRUE(AllEqual(call.mask, kMaskSentinel)) << "mask written";
  EXPECT_TRUE(AllEqual(call.rgb, kRgbSentinel)) << "RGB buffer written";
  EXPECT_TRUE(call.pixels == before) << "input buffer written";
  ExpectDescriptorsUntouched(call);

  Frame next(640, 480, 640, 480, 0);
  next.PaintFigure();
  EXPECT_EQ(next.Process(handle), 0) << "the next frame";
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RejectTest,
    ::testing::Values(
        RejectCase{"nullHandle", [](Frame&, SegHandle& h, uint64_t&) { h = nullptr; },
                   "input error!, segHandle((nil))"},
        RejectCase{"paramSize383", [](Frame&, SegHandle&, uint64_t& size) { size = 383; },
                   "sizeofProcessParams(384), paramSize(383)"},
        RejectCase{"nullInImg", [](Frame& f, SegHandle&, uint64_t&) { f.params.inImg = nullptr; },
                   "invalid inImg&outImg: processParam->inImg((nil))"},
        RejectCase{"nullOutImg", [](Frame& f, SegHandle&, uint64_t&) { f.params.outImg = nullptr; },
                   "processParam->outImg((nil)), outImgCnt(2)"},
        RejectCase{"oneOutput", [](Frame& f, SegHandle&, uint64_t&) { f.params.outImgCnt = 1; },
                   "outImgCnt(1)"},
        RejectCase{"thirdOutputNull",
                   [](Frame& f, SegHandle&, uint64_t&) {
                     f.params.outImgCnt = 3;
                     f.outs[2] = nullptr;
                   },
                   "invalid outImgCnt:3"},
        RejectCase{"format2", [](Frame& f, SegHandle&, uint64_t&) { f.in.format = 2; },
                   "SegProcess yuv input formate error!"},
        RejectCase{"nullInBuffer",
                   [](Frame& f, SegHandle&, uint64_t&) { f.in.imageBuffer.ptr = nullptr; },
                   "invalid inBuffer((nil))"},
        RejectCase{"angle45", [](Frame& f, SegHandle&, uint64_t&) { f.in.angle = 45; },
                   "invalid angle(45)"},
        RejectCase{"angle360", [](Frame& f, SegHandle&, uint64_t&) { f.in.angle = 360; },
                   "invalid angle(360)"},
        RejectCase{"widthOne", [](Frame& f, SegHandle&, uint64_t&) { f.in.width = 1; },
                   "invalid frame: width(1)"},
        RejectCase{"widthAboveStride", [](Frame& f, SegHandle&, uint64_t&) { f.in.width = 513; },
                   "invalid frame: width(513)"},
        RejectCase{"heightAboveScanline",
                   [](Frame& f, SegHandle&, uint64_t&) { f.in.height = 497; },
                   "height(497), stride(512), scanline(496)"},
        RejectCase{"nullMaskBuffer",
                   [](Frame& f, SegHandle&, uint64_t&) { f.maskImage.imageBuffer.ptr = nullptr; },
                   "invalid pOut1Buffer((nil))"},
        RejectCase{"nullRgbBuffer",
                   [](Frame& f, SegHandle&, uint64_t&) { f.rgbImage.imageBuffer.ptr = nullptr; },
                   "invalid pOut2Buffer((nil)), size:714432"},
        RejectCase{"rgbOneByteShort",
                   [](Frame& f, SegHandle&, uint64_t&) { f.rgbImage.imageBuffer.size = 714431; },
                   "size:714431"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineTest, FiveOutputsWriteOnlyTheFirstTwo) {
  SegHandle handle = MakeHandle(1);
  Frame call(640, 480, 640, 480, 0);
  call.PaintFigure();
  call.params.outImgCnt = 5;
  SegImage before = call.spare;
  ASSERT_EQ(call.Process(handle), 0);
  EXPECT_EQ(memcmp(&before, &call.spare, sizeof(before)), 0);
  ExpectDescriptorsWritten(call);
}

// With dumps off the turned planes are never made, so the version fails the frame after the RGB
// planes and before the network input is touched.
TEST_F(PipelineTest, UnknownNnVersionFailsAfterTheRgbPlanes) {
  SegHandle handle = MakeHandle(3);  // SegInit does not judge the version
  ASSERT_NE(handle, nullptr);
  Frame call(640, 480, 640, 480, 90);
  call.PaintFigure();
  memset(Algo(handle)->buffRgbRotated, 0x11, kRgbBytes);
  uint8_t* const input = fakenn::TensorData(Algo(handle)->inputTensor);
  memset(input, 0x22, kRgbBytes);
  LogCapture log;
  EXPECT_EQ(call.Process(handle), -1);
  EXPECT_EQ(log.Count("[E] SegProcess : "), 1u);
  EXPECT_EQ(log.Count("SegProcess nnVersion error, nnVersion = 3\n"), 1u);
  EXPECT_FALSE(AllEqual(call.rgb, kRgbSentinel));
  EXPECT_TRUE(AllEqual(
      std::vector<uint8_t>(Algo(handle)->buffRgbRotated, Algo(handle)->buffRgbRotated + kRgbBytes),
      0x11));
  EXPECT_TRUE(AllEqual(std::vector<uint8_t>(input, input + kRgbBytes), 0x22));
  EXPECT_TRUE(AllEqual(call.mask, kMaskSentinel));
  ExpectDescriptorsUntouched(call);
  EXPECT_EQ(fakenn::CallCount(Call::kRun), 0);
}

// Failures past the record checks end the frame after the TIMECOST lines of the phases that
// completed, and leave the mask alone.
struct LateFailure {
  const char* name;
  std::function<void(Frame&)> arrange;
  std::vector<std::string> errors;  // the error lines, in order
  std::vector<std::string> timecosts;
};

void PrintTo(const LateFailure& c, std::ostream* os) { *os << c.name; }

class LateFailureTest : public PipelineTest, public ::testing::WithParamInterface<LateFailure> {};

TEST_P(LateFailureTest, EndsAfterTheCompletedPhases) {
  const LateFailure& c = GetParam();
  SegHandle handle = MakeHandle(1);
  Frame call(976, 488, 976, 488, 0);
  call.PaintFigure();
  c.arrange(call);
  LogCapture log;
  EXPECT_EQ(call.Process(handle), -1);
  std::vector<std::string> errors, timecosts;
  for (const std::string& line : NormalisedLines(log)) {
    if (line.rfind("[E]", 0) == 0) errors.push_back(line);
    const size_t at = line.find("[TIMECOST]===");
    if (at != std::string::npos) {
      std::string label = line.substr(at + 13, 35);
      label.erase(label.find_last_not_of(' ') + 1);
      timecosts.push_back(label);
    }
  }
  EXPECT_EQ(errors, c.errors);
  EXPECT_EQ(timecosts, c.timecosts);
  EXPECT_TRUE(AllEqual(call.mask, kMaskSentinel));
  ExpectDescriptorsUntouched(call);

  fakenn::ClearFailures();
  Frame next(640, 480, 640, 480, 0);
  next.PaintFigure();
  EXPECT_EQ(next.Process(handle), 0) << "the next frame";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, LateFailureTest,
    ::testing::Values(
        LateFailure{"run",
                    [](Frame&) { fakenn::FailCall(Call::kRun, 1, 7); },
                    {"[E] SegProcess : [SegProcess] runModel Fail! ret=7,  \n"},
                    {"preprocess"}},
        LateFailure{"quantisationRequest",
                    [](Frame&) { fakenn::FailCall(Call::kSendCmd, 1, 9); },
                    {"[E] GetQuantParam : NN_GET_QUANTIZE_PARAM fail. ret=9",
                     vmx::LoggedText(vmx::kLogGetQauntParamFail, "SegProcess")},
                    {"preprocess", "NN_RUN"}},
        LateFailure{"inputDataArea",
                    [](Frame&) { fakenn::FailCall(Call::kGetData, 1); },
                    {"[E] SegProcess : [SegProcess] inputData is nullptr!\n"},
                    {}},
        LateFailure{"outputDataArea",
                    [](Frame&) { fakenn::FailCall(Call::kGetData, 2); },
                    {"[E] SegProcess : [SegProcess] outputData is nullptr!\n"},
                    {"preprocess", "NN_RUN"}},
        // Luma 0 and neutral chroma with no fractional resize weights: all-zero planes, so the
        // quantiser has no range.
        LateFailure{"allZeroFrame",
                    [](Frame& f) { f.PaintFlat(0, 128); },
                    {"[E] FloatToTfN : Expect the encoding range to be larger than 0.010000 Got "
                     "0.000000 \n",
                     "[E] SegProcess : FloatToTfN error"},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineTest, FailedQuantisationRequestKeepsThePreviousParameters) {
  SegHandle handle = MakeHandle(1);
  Frame call(640, 480, 640, 480, 0);
  call.PaintFigure();
  fakenn::SetQuantParam(-300, 0.5f);
  ASSERT_EQ(call.Process(handle), 0);
  fakenn::SetQuantParam(7, 2.0f);
  fakenn::FailCall(Call::kSendCmd, fakenn::kEveryCall, 3);
  EXPECT_EQ(call.Process(handle), -1);
  EXPECT_EQ(Algo(handle)->quantOffset, 44);
  EXPECT_EQ(Algo(handle)->quantScale, 0.5f);
}

// Two instances on two threads at once give exactly what each gives alone.
TEST_F(PipelineTest, TwoHandlesOnTwoThreads) {
  fakenn::SetRunEchoInputChannel(1);
  fakenn::SetQuantParam(128, 0.25f);
  SegHandle handles[2] = {MakeHandle(1), MakeHandle(2)};
  const int32_t angles[2] = {90, 270};
  std::vector<float> alone[2];
  for (int k = 0; k < 2; ++k) {
    Frame call(640, 480, 640, 480, angles[k]);
    call.PaintFigure();
    ASSERT_EQ(call.Process(handles[k]), 0);
    alone[k] = call.mask;
  }
  bool same[2] = {true, true};
  std::thread threads[2];
  for (int k = 0; k < 2; ++k) {
    threads[k] = std::thread([&, k] {
      for (int frame = 0; frame < 8; ++frame) {
        Frame call(640, 480, 640, 480, angles[k]);
        call.PaintFigure();
        same[k] &= call.Process(handles[k]) == 0 && call.mask == alone[k];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(same[0]);
  EXPECT_TRUE(same[1]);
}

// The five switches nothing consults.
constexpr const char* kInertSwitches[] = {
    "vendor.camera.kvo.Velmorandix.time.enable",
    "vendor.camera.kvo.Velmorandix.systrace.enable",
    "vendor.camera.kvo.Velmorandix.debuglog.enable",
    "vendor.camera.kvo.Velmorandix.logi.disable",
    "vendor.camera.kvo.Velmorandix.acckernelversionshow.enable",
};

// Matches any text and keeps it: the standard error of a fresh process, for the comparison.
class Keeps : public ::testing::MatcherInterface<const std::string&> {
 public:
  explicit Keeps(std::string* text) : text_(text) {}
  bool MatchAndExplain(const std::string& text, ::testing::MatchResultListener*) const override {
    *text_ = text;
    return true;
  }
  void DescribeTo(std::ostream* os) const override { *os << "any text"; }

 private:
  std::string* text_;
};

// With the five on, an instance's whole life logs the same lines and writes the same bytes as
// with all of them off. The switches are read once per process, so each setting runs in a fresh
// one, which writes what it saw to standard error for the comparison.
TEST_F(PipelineTest, InertSwitchesChangeNothing) {
  std::string seen[2];
  for (int on = 0; on < 2; ++on) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
          for (const char* name : kInertSwitches) {
            if (on) {
              setenv(name, "1", 1);
            } else {
              unsetenv(name);
            }
          }
          LogCapture log;
          fakenn::SetRunEchoInputChannel(2);
          fakenn::SetQuantParam(-128, 0.0625f);
          SegHandle handle = MakeHandle(1);
          Frame call(640, 480, 640, 480, 90);
          call.PaintFigure();
          const int32_t result = call.Process(handle);
          SegDestroy(&handle);
          // The model's path and the addresses differ from one process to the next.
          const std::regex address("0x[0-9a-f]+");
          for (std::string line : NormalisedLines(log)) {
            const size_t path = line.find(modelPath_);
            if (path != std::string::npos) line.replace(path, modelPath_.size(), "<model>");
            fprintf(stderr, "%s\n", std::regex_replace(line, address, "<p>").c_str());
          }
          fprintf(stderr, "result %d, mask %016llx, rgb %016llx\n", result,
                  static_cast<unsigned long long>(
                      vmxtest::Fnv1aAltBasis(call.mask.data(), call.mask.size() * 4)),
                  static_cast<unsigned long long>(
                      vmxtest::Fnv1aAltBasis(call.rgb.data(), call.rgb.size())));
          exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::Matcher<const std::string&>(new Keeps(&seen[on])));
  }
  EXPECT_NE(seen[0].find("Process Sucess"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("result 0, "), std::string::npos) << seen[0];
  EXPECT_EQ(seen[1], seen[0]);
}

}  // namespace
}  // namespace vmxtest
