// SegInit and SegDestroy over the library's internals and the recording fake adapter: the lines,
// the slot, every failure path with its release order, and no allocation of the library left
// behind (watched here in every build, and by LeakSanitizer in the sanitizer build).
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "interface/algo_handle.h"
#include "interface/velmorandix.h"
#include "tests/common/log_capture.h"
#include "tests/support/logged_text.h"
#include "tests/fake_adapter/fake_adapter.h"
#include "tests/fake_adapter/model_file.h"
#include "tests/fake_adapter/record_bytes.h"
#include "tests/lifecycle/library_allocs.h"

namespace {

using fakenn::Call;
using fakenn::CallRecord;

// Each test drives SegInit or SegDestroy through a fixture that resets the fake adapter, writes a
// model file and watches the library's allocations. It then compares three records: the log lines,
// the adapter calls, and the grants and frees of memory. The allocation watcher takes the
// adapter's call count as its clock, which is what lets a test place a free before or after a
// given adapter call. TearDown requires that no manager, tensor or allocation is still alive, so a
// test that builds a handle must also destroy it.
constexpr size_t kModelSize = 4099;
// A non-null value that is compared but not dereferenced. Starting a slot with it tells "left
// alone" apart from "set to null", which a slot starting at null could not show.
void* const kSentinel = reinterpret_cast<void*>(0x5eed);
// The order is that of the allocations, and it is compared as a sequence. Entry i is grant i + 2,
// after the handle and the model bytes, and is made to fail by FailNth(i + 3): the first 59536 is
// entry 3, so grant 5 and failing allocation 6.
const std::vector<size_t> kBufferSizes{714432, 714432, 2857728, 59536, 59536};

// Uses the C library's own %p text, so the expected form of a null pointer, needed by the
// null_slot and null_params cases, is not spelled out by hand. The longest usual 64-bit form takes
// 19 bytes with its terminator.
std::string P(const void* p) {
  char text[32];
  snprintf(text, sizeof(text), "%p", p);
  return text;
}

// The handle and its eight pointers, as the success and tear-down lines print them.
std::string HandleText(const vmx::AlgoHandle* h) {
  // Reads the pointers through h, so the text has to be built while the handle is alive. The
  // uneven commas and spaces belong to the expected line and are compared exactly.
  return "algoHandle=" + P(h) + ", modelManager:" + P(h->modelManager) +
         ",inputTensor:" + P(h->inputTensor) + ",outputTensor:" + P(h->outputTensor) +
         ",buffNV12Resized:" + P(h->buffNV12Resized) + ",buffRgbRotated:" + P(h->buffRgbRotated) +
         ", netInputDirectFloat:" + P(h->netInputDirectFloat) +
         ", netOutDirectFloat:" + P(h->netOutDirectFloat) +
         ", netOutRotateFloat:" + P(h->netOutRotateFloat);
}

class LifecycleTest : public ::testing::Test {
 protected:
  // The adapter is reset first because its calls and counters are global and would otherwise carry
  // over from an earlier test; several tests expect a total counted from zero.
  void SetUp() override {
    fakenn::Reset();
    path_ = dir_.Write("model.bin", fakenn::ModelBytes(kModelSize));
    // Borrows the storage of path_. A test that assigns path_ again must also set this pointer
    // again.
    info_.modelPath = path_.c_str();
    info_.nnVersion = 1;
    params_.modelInfo = &info_;
    // From here on each free is stamped with the number of adapter calls made so far.
    allocs_.SetTickSource(&fakenn::TotalCalls);
  }
  void TearDown() override {
    EXPECT_EQ(fakenn::GetStats().liveManagers(), 0);
    EXPECT_EQ(fakenn::GetStats().liveTensors(), 0);
    EXPECT_EQ(fakenn::Misuses(), std::vector<std::string>());
    EXPECT_EQ(allocs_.Live(), 0u) << "a library allocation outlived the test";
  }

  uint64_t SeqOf(Call call) const {
    const std::vector<CallRecord> calls = fakenn::CallsOf(call);
    return calls.empty() ? 0 : calls.back().seq;
  }

  fakenn::TempDir dir_;
  std::string path_;
  // params_ points to info_, which points into path_, so all three are fixture members and outlive
  // the calls made in a test body. The braces zero the fields that SetUp does not set.
  ModelInfo info_{};
  SegInitParams params_{};
  vmxtest::LibraryAllocs allocs_;
  LogCapture log_;
};

// SegInit logs this before it checks its arguments, so even the refusal cases expect it as their
// first line.
const std::string kVersionLine = "[I] SegInit : Velmorandix_V0.0.1";

class SegInitSuccessTest : public LifecycleTest, public ::testing::WithParamInterface<int32_t> {};

// Follows one handle from SegInit to SegDestroy, checking logs, memory and adapter calls at both
// ends.
TEST_P(SegInitSuccessTest, BuildsAReadyHandleAndDestroyReleasesItInOrder) {
  info_.nnVersion = GetParam();
  SegHandle slot = kSentinel;
  ASSERT_EQ(SegInit(&slot, &params_, sizeof(SegInitParams)), 0);
  ASSERT_NE(slot, kSentinel);
  ASSERT_NE(slot, nullptr);
  auto* h = static_cast<vmx::AlgoHandle*>(slot);

  for (const void* p :
       {static_cast<const void*>(h->modelManager), static_cast<const void*>(h->inputTensor),
        static_cast<const void*>(h->outputTensor), static_cast<const void*>(h->buffNV12Resized),
        static_cast<const void*>(h->buffRgbRotated),
        static_cast<const void*>(h->netInputDirectFloat),
        static_cast<const void*>(h->netOutDirectFloat),
        static_cast<const void*>(h->netOutRotateFloat)}) {
    EXPECT_NE(p, nullptr);
  }
  EXPECT_EQ(h->nnVersion, GetParam());
  EXPECT_EQ(h->quantOffset, 0);
  EXPECT_EQ(h->quantScale, 0.0f);
  // The record handed to the manager is compared as a 64-byte image, with 1 at offset 32 and the
  // tested nnVersion at offset 40.
  EXPECT_TRUE(
      fakenn::SameBytes(fakenn::CallsOf(Call::kManagerCreate)[0].record,
                        fakenn::Image(64, {fakenn::I32(32, 1), fakenn::I32(40, GetParam())})))
      << "nnVersion reaches the manager unchecked";

  const std::vector<std::string> lines = log_.TextsWithoutLines();
  // A fatal check, since the lines below index the vector up to 4.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], kVersionLine);
  EXPECT_EQ(lines[1],
            "[I] InitNN : Model Path:" + path_ + ", nnVersion:" + std::to_string(GetParam()));
  EXPECT_EQ(lines[2], "[D] ReadFile : read " + path_ + " success.");
  EXPECT_EQ(lines[3], "[I] SegInit : VelmorandixInit Success. " + HandleText(h));
  // The name is padded to 35 characters, 7 for SegInit and 28 spaces. The measured time differs
  // from run to run, so only the text before it and the four closing characters are compared.
  const std::string timecost =
      "[D] SegInit : [TIMECOST]===SegInit" + std::string(28, ' ') + "=== cost: ";
  EXPECT_EQ(lines[4].rfind(timecost, 0), 0u) << lines[4];
  EXPECT_EQ(lines[4].substr(lines[4].size() - 4), " ms\n") << lines[4];

  // The handle, the model bytes (gone again), then the five buffers in the order of the handle.
  std::vector<size_t> requests{sizeof(vmx::AlgoHandle), kModelSize};
  requests.insert(requests.end(), kBufferSizes.begin(), kBufferSizes.end());
  EXPECT_EQ(allocs_.Requests(), requests);
  // Grant 0 is the handle, 1 the model bytes and 2 to 6 the buffers; the checks on frees further
  // down use the same indexes.
  std::vector<vmxtest::LibraryAlloc> granted = allocs_.Granted();
  ASSERT_EQ(granted.size(), 7u);
  EXPECT_EQ(granted[0].ptr, h);
  EXPECT_EQ(granted[2].ptr, h->buffNV12Resized);
  EXPECT_EQ(granted[6].ptr, h->netOutRotateFloat);
  // Seven were granted and the model bytes have already been freed, which leaves the handle and
  // five buffers.
  EXPECT_EQ(allocs_.Live(), 6u);

  // This text and the three pointers below are taken now because h dangles once SegDestroy has
  // run.
  const std::string enter = "[I] SegDestroy : VelmorandixDestroy Enter. " + HandleText(h);
  void* manager = h->modelManager;
  void* input = h->inputTensor;
  void* output = h->outputTensor;
  // Serves both as an index and as a tick. If it is 6, then Calls()[6] is the first adapter call
  // made by SegDestroy, and a free stamped 6 happened before that call.
  const uint64_t callsBefore = fakenn::TotalCalls();
  log_.Clear();
  SegDestroy(&slot);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(
      log_.TextsWithoutLines(),
      (std::vector<std::string>{enter, vmx::LoggedText(vmx::kLogSegDestroySucess, "SegDestroy")}));

  // Buffers first, in allocation order, then the adapter objects, then the handle.
  const std::vector<CallRecord> calls = fakenn::Calls();
  ASSERT_EQ(calls.size(), callsBefore + 4);
  EXPECT_EQ(calls[callsBefore].call, Call::kTensorDestroy);
  EXPECT_EQ(calls[callsBefore].tensor, output);
  EXPECT_EQ(calls[callsBefore + 1].tensor, input);
  EXPECT_EQ(calls[callsBefore + 2].call, Call::kModelUnload);
  EXPECT_EQ(calls[callsBefore + 3].call, Call::kManagerDestroy);
  EXPECT_EQ(calls[callsBefore + 3].manager, manager);
  granted = allocs_.Granted();
  // For these five the free number equals the grant index. A failed SegInit works the other way
  // round: there the adapter objects go before the buffers.
  for (size_t i = 2; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(granted[i].freeOrder, i);  // the model bytes were free number 1
    EXPECT_EQ(granted[i].freeTick, callsBefore);
  }
  EXPECT_EQ(granted[0].freeOrder, 7u);
  // The tick has moved on by four, so the handle was freed after both tensor destroys, the unload
  // and the manager destroy.
  EXPECT_EQ(granted[0].freeTick, callsBefore + 4);
}

INSTANTIATE_TEST_SUITE_P(NNVersions, SegInitSuccessTest, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           // GoogleTest names may hold only letters, digits and underscores, so a
                           // minus sign has to be written as a word: 3 becomes v3, and -2 would
                           // become minus2.
                           return (info.param < 0 ? "minus" : "v") +
                                  std::to_string(info.param < 0 ? -info.param : info.param);
                         });

// A failure of SegInit's argument checks: the slot keeps what it held and nothing is touched.
struct ArgCase {
  const char* name;
  bool nullSlot;
  bool nullParams;
  // The accepted value is 64, the size of SegInitParams that the error line prints.
  uint64_t size;
  bool nullModelInfo;
  bool nullModelPath;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of ArgCase.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

class SegInitArgumentTest : public LifecycleTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(SegInitArgumentTest, RefusesAndLeavesTheSlotAlone) {
  const ArgCase& c = GetParam();
  // The nulls for the model go into the fixture's own structs, so the params pointer itself stays
  // valid and the later check is the one reached.
  if (c.nullModelInfo) params_.modelInfo = nullptr;
  if (c.nullModelPath) info_.modelPath = nullptr;
  SegHandle slot = kSentinel;
  SegHandle* slotAddress = c.nullSlot ? nullptr : &slot;
  SegInitParams* params = c.nullParams ? nullptr : &params_;
  EXPECT_EQ(SegInit(slotAddress, params, c.size), -1);
  EXPECT_EQ(slot, kSentinel);

  // A null modelInfo and a null modelPath share one message. The other cases print the values they
  // were given, so size_63 ends in "paramSize:63".
  const std::string error = c.nullModelInfo || c.nullModelPath
                                ? "[E] SegInit : modelInfo is nullptr"
                                : "[E] SegInit : input error!, segHandle(" + P(slotAddress) +
                                      "), initParam(" + P(params) +
                                      "),sizeofInitParams(64), paramSize:" + std::to_string(c.size);
  EXPECT_EQ(log_.TextsWithoutLines(), (std::vector<std::string>{kVersionLine, error}));
  EXPECT_TRUE(allocs_.Requests().empty());
  EXPECT_EQ(fakenn::TotalCalls(), 0u);
}

// Each case breaks exactly one condition, so its refusal can come only from that check. Sizes 63
// and 65 together show that the size must match exactly and is not just a minimum.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SegInitArgumentTest,
    ::testing::Values(ArgCase{"null_slot", true, false, 64, false, false},
                      ArgCase{"null_params", false, true, 64, false, false},
                      ArgCase{"size_63", false, false, 63, false, false},
                      ArgCase{"size_65", false, false, 65, false, false},
                      ArgCase{"size_0", false, false, 0, false, false},
                      ArgCase{"null_model_info", false, false, 64, true, false},
                      ArgCase{"null_model_path", false, false, 64, false, true}));

// A failure after the checks: the lines, the slot null, and everything built released in order:
// adapter objects first (output tensor, input tensor, unload, manager), then the buffers in
// allocation order, then the handle.
struct LaterFailure {
  const char* name;
  int failAllocation;  // 1: handle, 2: model bytes, 3..7: the buffers
  // Read only when failNth is above 0; cases that fail in another way carry kManagerCreate here as
  // a filler.
  Call failCall;       // with failNth > 0
  int failNth;
  bool missingFile;
  std::vector<std::string> lines;  // after the version line; %P is the model path
  // Empty when the failure comes before a manager exists.
  std::vector<Call> release;       // adapter calls after InitNN
};

void PrintTo(const LaterFailure& c, std::ostream* os) { *os << c.name; }

class SegInitLaterFailureTest : public LifecycleTest,
                                public ::testing::WithParamInterface<LaterFailure> {};

// Injects a single failure and then checks the result, the slot, the log, the adapter calls and
// the frees. Unlike a refused argument, these failures must replace the sentinel with null.
TEST_P(SegInitLaterFailureTest, LeavesTheSlotNullAndReleasesEverythingInOrder) {
  const LaterFailure& c = GetParam();
  if (c.missingFile) {
    // Assigning path_ can move its characters, so modelPath is taken from it again.
    path_ = dir_.path() + "/absent.bin";
    info_.modelPath = path_.c_str();
  }
  // Both injections count from 1, and 0 means that kind of failure is off. They must be armed
  // before SegInit runs.
  if (c.failAllocation > 0) allocs_.FailNth(c.failAllocation);
  if (c.failNth > 0) fakenn::FailCall(c.failCall, c.failNth);
  SegHandle slot = kSentinel;
  EXPECT_EQ(SegInit(&slot, &params_, 64), -1);
  EXPECT_EQ(slot, nullptr);

  std::vector<std::string> lines{kVersionLine};
  // Takes a copy of the line because the case is const. The model path lies in a temporary
  // directory known only at run time, so the table holds %P, and its first occurrence is replaced
  // here.
  for (std::string line : c.lines) {
    const size_t at = line.find("%P");
    if (at != std::string::npos) line.replace(at, 2, path_);
    lines.push_back(line);
  }
  EXPECT_EQ(log_.TextsWithoutLines(), lines);

  // The adapter calls that release, in order, and the frees that follow them.
  const std::vector<CallRecord> calls = fakenn::Calls();
  const std::vector<Call> order = fakenn::CallOrder();
  // Skips the calls made while building, up to the first tensor destroy or model unload. If there
  // is neither, the index ends at order.size() and the range below is empty, which matches the
  // handle and manager cases.
  size_t firstRelease = 0;
  while (firstRelease < order.size() && order[firstRelease] != Call::kTensorDestroy &&
         order[firstRelease] != Call::kModelUnload) {
    ++firstRelease;
  }
  EXPECT_EQ(std::vector<Call>(order.begin() + firstRelease, order.end()), c.release);
  // The number of calls after everything has finished, and so the tick of a free that follows the
  // last adapter call.
  const uint64_t released = calls.size();

  const std::vector<vmxtest::LibraryAlloc> granted = allocs_.Granted();
  // Free numbers start at 1, so the first buffer passes the greater-than check against 0.
  uint64_t lastOrder = 0;
  for (size_t i = 0; i < granted.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(granted[i].freed);
    if (i == 1) continue;  // the model bytes go inside InitNN
    // Every buffer and the handle go after the last adapter call, in order, the handle last.
    EXPECT_EQ(granted[i].freeTick, released);
    if (i >= 2) {
      EXPECT_GT(granted[i].freeOrder, lastOrder);
      lastOrder = granted[i].freeOrder;
    }
  }
  if (!granted.empty()) {
    // The loop above orders only the buffers among themselves. This one puts the handle, grant 0,
    // after each other grant, the model bytes included.
    for (size_t i = 1; i < granted.size(); ++i)
      EXPECT_GT(granted[0].freeOrder, granted[i].freeOrder);
  }
}

constexpr char kRead[] = "[D] ReadFile : read %P success.";
// The version is fixed at 1 because SetUp sets nnVersion to 1 and these cases leave it so.
constexpr char kPathLine[] = "[I] InitNN : Model Path:%P, nnVersion:1";
constexpr char kBufFail[] = "[E] SegInit : MallocAllBuf Failure\n";
// For failures after InitNN has succeeded, when both tensors exist.
const std::vector<Call> kFullRelease{Call::kTensorDestroy, Call::kTensorDestroy, Call::kModelUnload,
                                     Call::kManagerDestroy};
// For failures with a manager but no tensor yet. The unload is expected even where no model was
// loaded.
const std::vector<Call> kManagerRelease{Call::kModelUnload, Call::kManagerDestroy};

// The lines and releases show how far SegInit got. The manager is created before the file is
// looked at, so missing_model_file already has a manager to release. The kRead line appears from
// the load case on, once the file has been read. output_tensor fails the second tensor creation,
// so one tensor is destroyed. The five buffer cases come after a complete InitNN and differ only
// in the failing allocation and its message.
INSTANTIATE_TEST_SUITE_P(
    Failures, SegInitLaterFailureTest,
    ::testing::Values(
        LaterFailure{"handle",
                     1,
                     Call::kManagerCreate,
                     0,
                     false,
                     {"[E] SegInit : SegInit algoHandle malloc error!\n"},
                     {}},
        LaterFailure{"missing_model_file",
                     0,
                     Call::kManagerCreate,
                     0,
                     true,
                     {kPathLine, "[E] InitNN : GetFileSize fail", "[E] SegInit : InitNN Fail"},
                     kManagerRelease},
        LaterFailure{"model_bytes",
                     2,
                     Call::kManagerCreate,
                     0,
                     false,
                     {kPathLine, "[E] InitNN : Malloc modelData fail", "[E] SegInit : InitNN Fail"},
                     kManagerRelease},
        LaterFailure{"manager",
                     0,
                     Call::kManagerCreate,
                     1,
                     false,
                     {kPathLine, "[E] InitNN : [InitNN] algoHandle malloc error!",
                      "[E] SegInit : InitNN Fail"},
                     {}},
        LaterFailure{"load",
                     0,
                     Call::kModelLoad,
                     1,
                     false,
                     {kPathLine, kRead,
                      "[E] InitNN : [InitNN] NNModelLoadFromBuffer error!  ncErrorRet = -1",
                      "[E] SegInit : InitNN Fail"},
                     kManagerRelease},
        LaterFailure{"output_tensor",
                     0,
                     Call::kTensorCreate,
                     2,
                     false,
                     {kPathLine, kRead, "[E] InitNN : InitNN NNTensorBufferDesc_create failed! \n",
                      "[E] SegInit : InitNN Fail"},
                     {Call::kTensorDestroy, Call::kModelUnload, Call::kManagerDestroy}},
        LaterFailure{
            "buffNV12Resized",
            3,
            Call::kManagerCreate,
            0,
            false,
            {kPathLine, kRead,
             vmx::LoggedText(vmx::kLogMallocBuffNV12ResizedFailed, "MallocAllBuf", "MallocAllBuf"),
             kBufFail},
            kFullRelease},
        LaterFailure{
            "buffRgbRotated",
            4,
            Call::kManagerCreate,
            0,
            false,
            {kPathLine, kRead,
             vmx::LoggedText(vmx::kLogMalllocBuffRgbRotatedFailed, "MallocAllBuf", "MallocAllBuf"),
             kBufFail},
            kFullRelease},
        LaterFailure{"netInputDirectFloat",
                     5,
                     Call::kManagerCreate,
                     0,
                     false,
                     {kPathLine, kRead,
                      vmx::LoggedText(vmx::kLogMalllocNetInputDirectFloatFailed, "MallocAllBuf",
                                      "MallocAllBuf"),
                      kBufFail},
                     kFullRelease},
        LaterFailure{
            "netOutDirectFloat",
            6,
            Call::kManagerCreate,
            0,
            false,
            {kPathLine, kRead,
             vmx::LoggedText(vmx::kLogMalllocNetOutDirectU8Failed, "MallocAllBuf", "MallocAllBuf"),
             kBufFail},
            kFullRelease},
        LaterFailure{"netOutRotateFloat",
                     7,
                     Call::kManagerCreate,
                     0,
                     false,
                     {kPathLine, kRead,
                      vmx::LoggedText(vmx::kLogMalllocNetOutRotateFloatFailed, "MallocAllBuf",
                                      "MallocAllBuf"),
                      kBufFail},
                     kFullRelease}));

// The first call sets the slot to null, and that is what makes a repeated call harmless: the
// second finds no handle, logs one error and makes no adapter call.
TEST_F(LifecycleTest, SegDestroyTwiceChangesNothingTheSecondTime) {
  SegHandle slot = nullptr;
  ASSERT_EQ(SegInit(&slot, &params_, 64), 0);
  SegDestroy(&slot);
  const uint64_t calls = fakenn::TotalCalls();
  log_.Clear();
  SegDestroy(&slot);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(log_.TextsWithoutLines(),
            (std::vector<std::string>{"[E] SegDestroy : SegDestroy algoHandle is nullptr!\n"}));
  EXPECT_EQ(fakenn::TotalCalls(), calls);
}

// A null slot address has its own message, distinct from the one for a slot that holds null.
TEST_F(LifecycleTest, SegDestroyWithoutASlotOnlyLogs) {
  SegDestroy(nullptr);
  EXPECT_EQ(log_.TextsWithoutLines(),
            (std::vector<std::string>{"[E] SegDestroy : segHandle is nullptr"}));
  EXPECT_EQ(fakenn::TotalCalls(), 0u);
}

// The caller keeps ownership of a handle it overwrites. The copy in first is the only way left to
// release it, and both destroys are needed for the checks in TearDown to hold.
TEST_F(LifecycleTest, SegInitOverwritesAHandleInTheSlotWithoutReleasingIt) {
  SegHandle slot = nullptr;
  ASSERT_EQ(SegInit(&slot, &params_, 64), 0);
  SegHandle first = slot;
  ASSERT_EQ(SegInit(&slot, &params_, 64), 0);
  EXPECT_NE(slot, first);
  EXPECT_EQ(fakenn::GetStats().liveManagers(), 2) << "each handle owns a manager of its own";
  EXPECT_EQ(fakenn::CallCount(Call::kManagerDestroy), 0);
  EXPECT_EQ(fakenn::GetStats().modelsLoaded, 2);
  SegDestroy(&slot);
  SegDestroy(&first);
  EXPECT_EQ(first, nullptr);
}

}  // namespace
