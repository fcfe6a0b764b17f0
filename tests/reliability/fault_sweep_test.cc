// Fault sweeps through the exported functions: every library allocation and every adapter call
// that an instance's life reaches (SegInit, a frame whose mask makes the connection filter grow its
// label table, SegDestroy) is made to fail in turn. After each: the result, the slot, the error
// lines, the caller's buffers and descriptors are checked, the next frame on a live handle must
// come out exactly as without the fault, and nothing of the library or the adapter is left alive.
//
// The tables below drive the sweeps. A first run without faults lists what the scenario reaches;
// a call site that has no row, or a row that is never reached, fails the sweep, so that a new
// allocation or adapter call cannot go unswept unnoticed.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "interface/velmorandix.h"
#include "postprocess/connection_filter.h"
#include "tests/common/log_capture.h"
#include "tests/support/logged_text.h"
#include "tests/fake_adapter/fake_adapter.h"
#include "tests/lifecycle/library_allocs.h"
#include "tests/common/frames.h"

#if defined(__SANITIZE_ADDRESS__)
#define VMXREL_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VMXREL_LSAN 1
#endif
#endif
#ifdef VMXREL_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using fakenn::Call;

enum class Phase { kInit, kFrame, kDestroy };

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::kInit:
      return "SegInit";
    case Phase::kFrame:
      return "SegProcess";
    case Phase::kDestroy:
      return "SegDestroy";
  }
  return "?";
}

constexpr char kInitNNFail[] = "[E] SegInit : InitNN Fail";
constexpr char kBufFail[] = "[E] SegInit : MallocAllBuf Failure\n";
constexpr char kFilterFail[] = "[E] SegProcess : [SegProcess][N]ConnectionFilter:input error!\n";
constexpr char kGrowthFail[] = "[E] LabelImage : ConnectedComponentsLabeling 4NewLabel failed";
constexpr char kLabelFail[] = "[E] Connected : ConnectedComponentsLabeling LabelImage failed";
constexpr char kConnNumFail[] = "[E] ConnectionFilter : ConnectionFilter:connNum is error\n";

// One allocation call site: the function that calls the allocation helper and the rank of the
// request among that function's requests within the phase.
struct AllocRow {
  const char* name;
  Phase phase;
  const char* function;
  int ordinal;
  std::vector<std::string> errors;  // error lines without line numbers; "[N]" for a bracketed line
};

const std::vector<AllocRow> kAllocRows = {
    {"handle", Phase::kInit, "SegInit", 1, {"[E] SegInit : SegInit algoHandle malloc error!\n"}},
    {"model_bytes", Phase::kInit, "InitNN", 1, {"[E] InitNN : Malloc modelData fail", kInitNNFail}},
    {"buffNV12Resized",
     Phase::kInit,
     "Obtain",
     1,
     {vmx::LoggedText(vmx::kLogMallocBuffNV12ResizedFailed, "MallocAllBuf", "MallocAllBuf"),
      kBufFail}},
    {"buffRgbRotated",
     Phase::kInit,
     "Obtain",
     2,
     {vmx::LoggedText(vmx::kLogMalllocBuffRgbRotatedFailed, "MallocAllBuf", "MallocAllBuf"),
      kBufFail}},
    {"netInputDirectFloat",
     Phase::kInit,
     "Obtain",
     3,
     {vmx::LoggedText(vmx::kLogMalllocNetInputDirectFloatFailed, "MallocAllBuf", "MallocAllBuf"),
      kBufFail}},
    {"netOutDirectFloat",
     Phase::kInit,
     "Obtain",
     4,
     {vmx::LoggedText(vmx::kLogMalllocNetOutDirectU8Failed, "MallocAllBuf", "MallocAllBuf"),
      kBufFail}},
    {"netOutRotateFloat",
     Phase::kInit,
     "Obtain",
     5,
     {vmx::LoggedText(vmx::kLogMalllocNetOutRotateFloatFailed, "MallocAllBuf", "MallocAllBuf"),
      kBufFail}},
    {"labeling_object",
     Phase::kFrame,
     "ConnectionFilter",
     1,
     {"[E] ConnectionFilter : ConnectedComponentsLabeling:memory error!\n", kFilterFail}},
    {"label_table",
     Phase::kFrame,
     "Init",
     1,
     {"[E] Init : ConnectedComponentsLabeling new failed!",
      "[E] ConnectionFilter : ConnectedComponentsLabeling Init failed", kFilterFail}},
    {"label_image",
     Phase::kFrame,
     "ConnectionFilter",
     2,
     {"[E] ConnectionFilter : ConnectionFilter:result malloc failed\n", kFilterFail}},
    {"label_table_growth_256",
     Phase::kFrame,
     "NewLabel",
     1,
     {kGrowthFail, kLabelFail, kConnNumFail, kFilterFail}},
    {"label_table_growth_512",
     Phase::kFrame,
     "NewLabel",
     2,
     {kGrowthFail, kLabelFail, kConnNumFail, kFilterFail}},
    {"label_table_growth_1024",
     Phase::kFrame,
     "NewLabel",
     3,
     {kGrowthFail, kLabelFail, kConnNumFail, kFilterFail}},
    {"label_table_growth_2048",
     Phase::kFrame,
     "NewLabel",
     4,
     {kGrowthFail, kLabelFail, kConnNumFail, kFilterFail}},
    {"label_table_growth_4096",
     Phase::kFrame,
     "NewLabel",
     5,
     {kGrowthFail, kLabelFail, kConnNumFail, kFilterFail}},
    {"label_table_growth_8192",
     Phase::kFrame,
     "NewLabel",
     6,
     {kGrowthFail, kLabelFail, kConnNumFail, kFilterFail}},
    {"label_table_growth_16384",
     Phase::kFrame,
     "NewLabel",
     7,
     {kGrowthFail, kLabelFail, kConnNumFail, kFilterFail}},
    {"area",
     Phase::kFrame,
     "ConnectionFilter",
     3,
     {"[E] ConnectionFilter : area is null,error\n", kFilterFail}},
};

// One adapter call, by kind and rank among the calls of that kind within the phase. "%R" in an
// error line stands for the failing result.
enum class Returns { kPointer, kInt, kIgnored };

struct AdapterRow {
  const char* name;
  Phase phase;
  Call call;
  int nth;
  Returns returns;
  std::vector<std::string> errors;
};

const std::vector<AdapterRow> kAdapterRows = {
    {"manager_create",
     Phase::kInit,
     Call::kManagerCreate,
     1,
     Returns::kPointer,
     {"[E] InitNN : [InitNN] algoHandle malloc error!", kInitNNFail}},
    {"model_load",
     Phase::kInit,
     Call::kModelLoad,
     1,
     Returns::kInt,
     {"[E] InitNN : [InitNN] NNModelLoadFromBuffer error!  ncErrorRet = %R", kInitNNFail}},
    {"input_tensor_create",
     Phase::kInit,
     Call::kTensorCreate,
     1,
     Returns::kPointer,
     {"[E] InitNN : InitNN NNTensorBufferDesc_create failed! \n", kInitNNFail}},
    {"output_tensor_create",
     Phase::kInit,
     Call::kTensorCreate,
     2,
     Returns::kPointer,
     {"[E] InitNN : InitNN NNTensorBufferDesc_create failed! \n", kInitNNFail}},
    {"input_data",
     Phase::kFrame,
     Call::kGetData,
     1,
     Returns::kPointer,
     {"[E] SegProcess : [SegProcess] inputData is nullptr!\n"}},
    {"run",
     Phase::kFrame,
     Call::kRun,
     1,
     Returns::kInt,
     {"[E] SegProcess : [SegProcess] runModel Fail! ret=%R,  \n"}},
    {"output_data",
     Phase::kFrame,
     Call::kGetData,
     2,
     Returns::kPointer,
     {"[E] SegProcess : [SegProcess] outputData is nullptr!\n"}},
    {"quant_param",
     Phase::kFrame,
     Call::kSendCmd,
     1,
     Returns::kInt,
     {"[E] GetQuantParam : NN_GET_QUANTIZE_PARAM fail. ret=%R",
      vmx::LoggedText(vmx::kLogGetQauntParamFail, "SegProcess")}},
    {"output_tensor_destroy", Phase::kDestroy, Call::kTensorDestroy, 1, Returns::kIgnored, {}},
    {"input_tensor_destroy", Phase::kDestroy, Call::kTensorDestroy, 2, Returns::kIgnored, {}},
    {"model_unload",
     Phase::kDestroy,
     Call::kModelUnload,
     1,
     Returns::kInt,
     {"[E] DestroyNN : DestroyNN Model Unload failed! NNErrorCode=%R\n"}},
    {"manager_destroy", Phase::kDestroy, Call::kManagerDestroy, 1, Returns::kIgnored, {}},
};

// The error and warning lines, without line numbers, bracketed line numbers as "[N]".
std::vector<std::string> ErrorLines(const LogCapture& log) {
  static const std::regex bracketedLine("\\]\\[[0-9]+\\]");
  std::vector<std::string> errors;
  for (const std::string& text : log.TextsWithoutLines()) {
    if (text.rfind("[E]", 0) == 0 || text.rfind("[W]", 0) == 0) {
      errors.push_back(std::regex_replace(text, bracketedLine, "][N]"));
    }
  }
  return errors;
}

std::vector<std::string> WithResult(std::vector<std::string> lines, int32_t result) {
  for (std::string& line : lines) {
    const size_t at = line.find("%R");
    if (at != std::string::npos) line.replace(at, 2, std::to_string(result));
  }
  return lines;
}

// What to break, counted from the start of |phase|: the |nth| library allocation, or the |nth|
// call of |call| failing with |result|.
struct Fault {
  Phase phase = Phase::kInit;
  bool allocation = false;
  int nth = 0;
  Call call = Call::kManagerCreate;
  int32_t result = -1;
};

// What one life of an instance showed.
struct Life {
  // Requests and adapter calls of each phase, in order.
  std::vector<vmxtest::LibraryRequest> requests[3];
  std::vector<Call> calls[3];
  std::vector<std::string> errors[3];
  int32_t initResult = 0;
  bool slotNullAfterFailedInit = false;
  int32_t frameResult = 0;
  int32_t nextFrameResult = 0;
  bool slotNullAfterDestroy = false;
  // The faulted frame's buffers and descriptors after the call, and the next frame's outputs.
  std::vector<uint8_t> framePixels, frameRgb;
  bool frameMaskUntouched = false, frameRgbUntouched = false, frameDescriptorsUntouched = false;
  std::vector<uint8_t> nextPixels, nextRgb;
  std::vector<float> nextMask;
  uint32_t nextDescriptors[6] = {};
  size_t liveAllocations = 0;
  fakenn::Stats stats;
  std::vector<std::string> misuses;
};

constexpr int kFrameWidth = 200, kFrameHeight = 150, kFrameStride = 224, kFrameScanline = 160;
constexpr int32_t kFrameAngle = 90;

// SegInit, a frame whose network output is a checkerboard, a second frame echoing the input's
// green channel, SegDestroy. A failed SegInit is followed by a clean one, so that the frames
// always run on a live handle.
Life LiveOnce(const std::string& modelPath, int32_t nnVersion, const Fault* fault) {
  Life life;
  fakenn::Reset();
  fakenn::SetRunOutput(vmxtest::CheckerboardOutput());
  vmxtest::LibraryAllocs allocs;
  LogCapture log;

  int requestMark = 0;
  uint64_t callMark = 0;
  auto arm = [&](Phase phase) {
    requestMark = allocs.RequestCount();
    callMark = fakenn::TotalCalls();
    if (fault == nullptr || fault->phase != phase) return;
    if (fault->allocation) {
      allocs.FailNth(requestMark + fault->nth);
    } else {
      fakenn::FailCall(fault->call, fakenn::CallCount(fault->call) + fault->nth, fault->result);
    }
  };
  auto close = [&](Phase phase) {
    const int i = static_cast<int>(phase);
    const std::vector<vmxtest::LibraryRequest> all = allocs.RequestSites();
    life.requests[i].assign(all.begin() + requestMark, all.end());
    const std::vector<Call> order = fakenn::CallOrder();
    life.calls[i].assign(order.begin() + static_cast<long>(callMark), order.end());
    life.errors[i] = ErrorLines(log);
    log.Clear();
    allocs.FailNth(0);
    fakenn::ClearFailures();
  };

  ModelInfo info{};
  info.modelPath = modelPath.c_str();
  info.nnVersion = nnVersion;
  SegInitParams initParams{};
  initParams.modelInfo = &info;
  SegHandle slot = reinterpret_cast<SegHandle>(0x5eed);
  arm(Phase::kInit);
  life.initResult = SegInit(&slot, &initParams, sizeof(initParams));
  close(Phase::kInit);
  if (life.initResult != 0) {
    life.slotNullAfterFailedInit = slot == nullptr;
    if (SegInit(&slot, &initParams, sizeof(initParams)) != 0) slot = nullptr;
    log.Clear();
  }

  {
    vmxtest::Frame frame(kFrameWidth, kFrameHeight, kFrameStride, kFrameScanline, kFrameAngle);
    arm(Phase::kFrame);
    life.frameResult = slot != nullptr ? frame.Process(slot) : -2;
    close(Phase::kFrame);
    life.framePixels = frame.pixels;
    life.frameRgb = frame.rgb;
    life.frameMaskUntouched = frame.MaskUntouched();
    life.frameRgbUntouched = frame.RgbUntouched();
    life.frameDescriptorsUntouched = frame.DescriptorsUntouched();
  }
  {
    fakenn::SetRunEchoInputChannel(1);
    vmxtest::Frame next(kFrameWidth, kFrameHeight, kFrameStride, kFrameScanline, kFrameAngle, 2);
    life.nextFrameResult = slot != nullptr ? next.Process(slot) : -2;
    log.Clear();
    life.nextPixels = next.pixels;
    life.nextRgb = next.rgb;
    life.nextMask = next.mask;
    const uint32_t d[6] = {next.maskImage.width,
                           next.maskImage.height,
                           static_cast<uint32_t>(next.maskImage.channelCnt),
                           next.rgbImage.width,
                           next.rgbImage.height,
                           static_cast<uint32_t>(next.rgbImage.channelCnt)};
    for (int i = 0; i < 6; ++i) life.nextDescriptors[i] = d[i];
  }

  arm(Phase::kDestroy);
  SegDestroy(&slot);
  close(Phase::kDestroy);
  life.slotNullAfterDestroy = slot == nullptr;
  life.liveAllocations = allocs.Live();
  life.stats = fakenn::GetStats();
  life.misuses = fakenn::Misuses();
  return life;
}

const AllocRow* FindAllocRow(Phase phase, const std::string& function, int ordinal) {
  for (const AllocRow& row : kAllocRows) {
    if (row.phase == phase && function == row.function && row.ordinal == ordinal) return &row;
  }
  return nullptr;
}

const AdapterRow* FindAdapterRow(Phase phase, Call call, int nth) {
  for (const AdapterRow& row : kAdapterRows) {
    if (row.phase == phase && row.call == call && row.nth == nth) return &row;
  }
  return nullptr;
}

// The rows that the requests of one phase reach, in order; a request without a row fails.
// The function's name as the table spells it: compilers differ on whether a template's arguments
// are part of it ("Obtain<float>" or "Obtain").
std::string FunctionName(const char* function) {
  const std::string name = function;
  return name.substr(0, name.find('<'));
}

std::vector<const AllocRow*> AllocRowsOf(Phase phase,
                                         const std::vector<vmxtest::LibraryRequest>& requests) {
  std::vector<const AllocRow*> rows;
  std::vector<std::pair<std::string, int>> seen;
  for (const vmxtest::LibraryRequest& r : requests) {
    const std::string function = FunctionName(r.function);
    int ordinal = 1;
    for (auto& s : seen) {
      if (s.first == function) ordinal = ++s.second;
    }
    if (ordinal == 1) seen.emplace_back(function, 1);
    const AllocRow* row = FindAllocRow(phase, function, ordinal);
    if (row == nullptr) {
      ADD_FAILURE() << PhaseName(phase)
                    << " reached an allocation with no row in the sweep table: " << r.function
                    << " #" << ordinal << " at " << r.file << ":" << r.line << ", " << r.bytes
                    << " bytes";
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<const AdapterRow*> AdapterRowsOf(Phase phase, const std::vector<Call>& calls) {
  std::vector<const AdapterRow*> rows;
  int nth[fakenn::kCallKinds] = {};
  for (Call call : calls) {
    const int n = ++nth[static_cast<int>(call)];
    const AdapterRow* row = FindAdapterRow(phase, call, n);
    if (row == nullptr) {
      ADD_FAILURE() << PhaseName(phase)
                    << " reached an adapter call with no row in the sweep table: "
                    << fakenn::CallName(call) << " #" << n;
    }
    rows.push_back(row);
  }
  return rows;
}

class FaultSweepTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(model_.path().empty());
    clean_ = LiveOnce(model_.path(), GetParam(), nullptr);
    ASSERT_EQ(clean_.initResult, 0);
    ASSERT_EQ(clean_.frameResult, 0);
    ASSERT_EQ(clean_.nextFrameResult, 0);
    ASSERT_TRUE(clean_.slotNullAfterDestroy);
    ASSERT_EQ(clean_.liveAllocations, 0u);
    for (const auto& errors : clean_.errors) ASSERT_EQ(errors, std::vector<std::string>());
  }

  // What every faulted life must show whatever the fault: the next frame as without it, and
  // nothing left alive.
  void ExpectRecovered(const Life& life) {
    EXPECT_EQ(life.nextFrameResult, 0);
    EXPECT_TRUE(life.nextPixels == clean_.nextPixels) << "compaction of the next frame differs";
    EXPECT_TRUE(life.nextRgb == clean_.nextRgb) << "RGB image of the next frame differs";
    EXPECT_TRUE(life.nextMask == clean_.nextMask) << "mask of the next frame differs";
    const std::vector<uint32_t> descriptors(life.nextDescriptors, life.nextDescriptors + 6);
    EXPECT_EQ(descriptors, (std::vector<uint32_t>{122, 122, 1, 488, 488, 3}));
    EXPECT_TRUE(life.slotNullAfterDestroy);
    EXPECT_EQ(life.liveAllocations, 0u) << "a library allocation outlived its instance";
    EXPECT_EQ(life.stats.liveManagers(), 0);
    EXPECT_EQ(life.stats.liveTensors(), 0);
    EXPECT_EQ(life.misuses, std::vector<std::string>());
#ifdef VMXREL_LSAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found a leak";
#endif
  }

  // The faulted phase's outcome: the lines, and what the caller holds.
  void ExpectFailureOutcome(const Life& life, Phase phase, const std::vector<std::string>& errors) {
    const int i = static_cast<int>(phase);
    EXPECT_EQ(life.errors[i], errors);
    for (int other = 0; other < 3; ++other) {
      if (other == i) continue;
      EXPECT_EQ(life.errors[other], std::vector<std::string>()) << PhaseName(Phase(other));
    }
    switch (phase) {
      case Phase::kInit:
        EXPECT_EQ(life.initResult, -1);
        EXPECT_TRUE(life.slotNullAfterFailedInit);
        EXPECT_EQ(life.frameResult, 0);
        break;
      case Phase::kFrame:
        // Every fault of a frame comes after the RGB conversion: the frame is compacted and the
        // RGB planes are written, the mask and both descriptors are not.
        EXPECT_EQ(life.initResult, 0);
        EXPECT_EQ(life.frameResult, -1);
        EXPECT_TRUE(life.framePixels == clean_.framePixels) << "the input is not as compacted";
        EXPECT_TRUE(life.frameRgb == clean_.frameRgb)
            << "the RGB planes are not those of the frame";
        EXPECT_TRUE(life.frameMaskUntouched) << "a failed frame wrote the mask";
        EXPECT_TRUE(life.frameDescriptorsUntouched) << "a failed frame wrote a descriptor";
        break;
      case Phase::kDestroy:
        EXPECT_EQ(life.initResult, 0);
        EXPECT_EQ(life.frameResult, 0);
        break;
    }
  }

  vmxtest::ModelFile model_;
  Life clean_;
};

TEST_P(FaultSweepTest, EveryLibraryAllocationFailsInTurn) {
  int swept = 0;
  for (Phase phase : {Phase::kInit, Phase::kFrame, Phase::kDestroy}) {
    const std::vector<const AllocRow*> rows =
        AllocRowsOf(phase, clean_.requests[static_cast<int>(phase)]);
    for (size_t k = 0; k < rows.size(); ++k) {
      if (rows[k] == nullptr) continue;
      SCOPED_TRACE(std::string(PhaseName(phase)) + " allocation " + std::to_string(k + 1) + ": " +
                   rows[k]->name);
      Fault fault;
      fault.phase = phase;
      fault.allocation = true;
      fault.nth = static_cast<int>(k) + 1;
      const Life life = LiveOnce(model_.path(), GetParam(), &fault);
      const std::vector<vmxtest::LibraryRequest>& requests = life.requests[static_cast<int>(phase)];
      ASSERT_GT(requests.size(), k);
      EXPECT_TRUE(requests[k].refused);
      ExpectFailureOutcome(life, phase, rows[k]->errors);
      ExpectRecovered(life);
      ++swept;
    }
  }
  for (const AllocRow& row : kAllocRows) {
    bool reached = false;
    for (Phase phase : {Phase::kInit, Phase::kFrame, Phase::kDestroy}) {
      for (const AllocRow* r : AllocRowsOf(phase, clean_.requests[static_cast<int>(phase)]))
        reached = reached || r == &row;
    }
    EXPECT_TRUE(reached) << "row " << row.name << " names an allocation the scenario never makes";
  }
  EXPECT_EQ(swept, static_cast<int>(kAllocRows.size()));
  printf("swept %d allocation sites\n", swept);
}

TEST_P(FaultSweepTest, EveryAdapterCallFailsInTurn) {
  int swept = 0;
  for (Phase phase : {Phase::kInit, Phase::kFrame, Phase::kDestroy}) {
    const std::vector<Call>& calls = clean_.calls[static_cast<int>(phase)];
    const std::vector<const AdapterRow*> rows = AdapterRowsOf(phase, calls);
    for (size_t k = 0; k < rows.size(); ++k) {
      const AdapterRow* row = rows[k];
      if (row == nullptr) continue;
      // A pointer call fails with null; an int call with a negative and a positive code; a call
      // whose result the library ignores once.
      const std::vector<int32_t> results =
          row->returns == Returns::kInt ? std::vector<int32_t>{-1, 7} : std::vector<int32_t>{-1};
      for (int32_t result : results) {
        SCOPED_TRACE(std::string(PhaseName(phase)) + " " + row->name + " result " +
                     std::to_string(result));
        Fault fault;
        fault.phase = phase;
        fault.call = row->call;
        fault.nth = row->nth;
        fault.result = result;
        const Life life = LiveOnce(model_.path(), GetParam(), &fault);
        const std::vector<std::string> errors = WithResult(row->errors, result);
        if (row->errors.empty()) {
          // The library ignores this result: the release goes on and nothing is logged.
          EXPECT_EQ(life.initResult, 0);
          EXPECT_EQ(life.frameResult, 0);
          for (const auto& e : life.errors) EXPECT_EQ(e, std::vector<std::string>());
        } else {
          ExpectFailureOutcome(life, phase, errors);
        }
        if (phase == Phase::kFrame) {
          // A failed frame leaves the adapter's objects as they were: the next frame needs no
          // new ones.
          EXPECT_EQ(life.stats.managersCreated, 1);
          EXPECT_EQ(life.stats.tensorsCreated, 2);
        }
        ExpectRecovered(life);
        ++swept;
      }
    }
  }
  for (const AdapterRow& row : kAdapterRows) {
    bool reached = false;
    for (Phase phase : {Phase::kInit, Phase::kFrame, Phase::kDestroy}) {
      for (const AdapterRow* r : AdapterRowsOf(phase, clean_.calls[static_cast<int>(phase)]))
        reached = reached || r == &row;
    }
    EXPECT_TRUE(reached) << "row " << row.name << " names an adapter call the scenario never makes";
  }
  printf("swept %zu adapter calls in %d runs\n", kAdapterRows.size(), swept);
}

INSTANTIATE_TEST_SUITE_P(NNVersions, FaultSweepTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return "v" + std::to_string(info.param);
                         });

// The connection filter on its own: every allocation fails in turn on masks that reach different
// sets of call sites, and each failure leaves the mask as it came in and nothing allocated.
struct MaskCase {
  const char* name;
  std::vector<uint8_t> (*make)();
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> CheckerboardMask() {
  std::vector<uint8_t> mask = vmxtest::CheckerboardOutput();
  for (uint8_t& v : mask) v = v != 0 ? 255 : 0;
  return mask;
}

std::vector<uint8_t> FigureAndSpecksMask() {
  std::vector<uint8_t> mask(122 * 122, 0);
  for (int y = 20; y < 100; ++y) {
    for (int x = 30; x < 70; ++x) mask[y * 122 + x] = 255;
  }
  for (int i = 0; i < 40; ++i) mask[(5 + (i * 7) % 110) * 122 + 80 + (i * 13) % 40] = 255;
  return mask;
}

std::vector<uint8_t> EmptyMask() { return std::vector<uint8_t>(122 * 122, 0); }

class ConnectionFilterSweepTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(ConnectionFilterSweepTest, EveryAllocationFailsInTurnAndLeavesTheMask) {
  const std::vector<uint8_t> input = GetParam().make();
  std::vector<vmxtest::LibraryRequest> requests;
  {
    vmxtest::LibraryAllocs allocs;
    LogCapture log;
    std::vector<uint8_t> mask = input;
    ASSERT_EQ(vmx::ConnectionFilter(mask.data(), 122, 122), 0);
    requests = allocs.RequestSites();
    EXPECT_EQ(allocs.Live(), 0u);
  }
  const std::vector<const AllocRow*> rows = AllocRowsOf(Phase::kFrame, requests);
  ASSERT_GE(rows.size(), 4u);
  for (size_t k = 0; k < rows.size(); ++k) {
    if (rows[k] == nullptr) continue;
    SCOPED_TRACE(rows[k]->name);
    vmxtest::LibraryAllocs allocs;
    allocs.FailNth(static_cast<int>(k) + 1);
    LogCapture log;
    std::vector<uint8_t> mask = input;
    EXPECT_EQ(vmx::ConnectionFilter(mask.data(), 122, 122), -1);
    EXPECT_TRUE(mask == input) << "a failed filter changed the mask";
    std::vector<std::string> errors = rows[k]->errors;
    errors.pop_back();  // the driver's line
    EXPECT_EQ(ErrorLines(log), errors);
    EXPECT_EQ(allocs.Live(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Masks, ConnectionFilterSweepTest,
                         ::testing::Values(MaskCase{"checkerboard", &CheckerboardMask},
                                           MaskCase{"figure_and_specks", &FigureAndSpecksMask},
                                           MaskCase{"empty", &EmptyMask}),
                         [](const ::testing::TestParamInfo<MaskCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
