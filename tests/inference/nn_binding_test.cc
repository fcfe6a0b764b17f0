// The adapter binding over the recording fake: the records it hands over, byte by byte, every
// failure of InitNN with its line and release order, the run, the quantisation query and the
// release. Each test also proves that no allocation of the library outlives it.
#include "inference/nn_binding.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "inference/nn_adapter.h"
#include "tests/common/log_capture.h"
#include "tests/support/logged_text.h"
#include "tests/fake_adapter/fake_adapter.h"
#include "tests/fake_adapter/model_file.h"
#include "tests/fake_adapter/record_bytes.h"
#include "tests/lifecycle/library_allocs.h"

namespace {

using fakenn::Call;
using fakenn::CallRecord;

// Length in bytes of the model file that SetUp writes. The same number is expected as the
// library's allocation request and in the size field of the load record.
constexpr size_t kModelSize = 4099;

// Gives each test a fresh fake adapter, a real model file on disk and a handle ready for InitNN.
// The leak and misuse checks sit in TearDown, so they also run for a test that stopped early at an
// ASSERT.
class NNBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests index Calls() from 0 and name the failing call by its ordinal, so the fake has to
    // start without records from an earlier test.
    fakenn::Reset();
    modelBytes_ = fakenn::ModelBytes(kModelSize);
    modelPath_ = dir_.Write("model.bin", modelBytes_);
    // c_str() points into modelPath_, so that string must stay unchanged for as long as the handle
    // may read the path.
    handle_.modelPath = modelPath_.c_str();
    handle_.nnVersion = 1;
  }
  void TearDown() override {
    // The release has to come before the counts below, or a handle still in use would look like a
    // leak. Tests that already called DestroyNN are fine: it nulls the handle's fields, and a
    // second call on such a handle makes no adapter calls.
    vmx::DestroyNN(&handle_);
    EXPECT_EQ(fakenn::GetStats().liveManagers(), 0);
    EXPECT_EQ(fakenn::GetStats().liveTensors(), 0);
    EXPECT_EQ(fakenn::Misuses(), std::vector<std::string>());
    EXPECT_EQ(allocs_.Live(), 0u) << "a library allocation was not freed";
  }

  // The calls from index |from| on, as (call, handle it was about) pairs.
  std::vector<std::pair<Call, void*>> CallsFrom(size_t from) const {
    // A tensor destroy is identified by its tensor and the other calls by their manager. This lets
    // one list show both the order of a release and which of the two tensors went first.
    std::vector<std::pair<Call, void*>> out;
    const std::vector<CallRecord> calls = fakenn::Calls();
    for (size_t i = from; i < calls.size(); ++i) {
      const CallRecord& r = calls[i];
      out.emplace_back(r.call, r.call == Call::kTensorDestroy ? r.tensor : r.manager);
    }
    return out;
  }

  fakenn::TempDir dir_;
  std::vector<uint8_t> modelBytes_;
  std::string modelPath_;
  // Left as constructed apart from the path and version. The failure tests read non-null fields as
  // what InitNN obtained, so the manager and tensor fields must start out null.
  vmx::AlgoHandle handle_;
  vmxtest::LibraryAllocs allocs_;
  LogCapture log_;
};

// The parameter is the nnVersion put in the handle. It should come back unchanged in the log line
// and at offset 40 of the create record, even when negative.
class InitNNRecordsTest : public NNBindingTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(InitNNRecordsTest, HandsTheAdapterExactRecords) {
  const int32_t nnVersion = GetParam();
  handle_.nnVersion = nnVersion;
  ASSERT_TRUE(vmx::InitNN(&handle_));

  EXPECT_EQ(log_.TextsWithoutLines(),
            (std::vector<std::string>{"[I] InitNN : Model Path:" + modelPath_ +
                                          ", nnVersion:" + std::to_string(nnVersion),
                                      "[D] ReadFile : read " + modelPath_ + " success."}));
  // An ASSERT, because the lines below index the first four records and would read past the end if
  // InitNN had stopped early.
  ASSERT_EQ(fakenn::CallOrder(), (std::vector<Call>{Call::kManagerCreate, Call::kModelLoad,
                                                    Call::kTensorCreate, Call::kTensorCreate}));
  const std::vector<CallRecord> calls = fakenn::Calls();
  const CallRecord& create = calls[0];
  const CallRecord& load = calls[1];
  const CallRecord& input = calls[2];
  const CallRecord& output = calls[3];

  // The whole 64-byte record is compared, not just the two named fields, so a stray value
  // elsewhere in it fails the test too.
  EXPECT_TRUE(fakenn::SameBytes(
      create.record, fakenn::Image(64, {fakenn::I32(32, 1), fakenn::I32(40, nnVersion)})));
  EXPECT_EQ(handle_.modelManager, create.returned);

  EXPECT_EQ(load.manager, handle_.modelManager);
  EXPECT_EQ(load.count, 1);
  // The buffer's address is not known in advance, so it is read from the record itself and fed
  // into the expected image. That makes the comparison of this field trivially true; the real
  // check comes later, where the pointer must equal the library's one granted allocation.
  const void* modelData = fakenn::PtrAt(load.record, 8);
  EXPECT_TRUE(fakenn::SameBytes(
      load.record,
      fakenn::Image(128, {fakenn::Ptr(0, vmx::kModelName), fakenn::Ptr(8, modelData),
                          fakenn::I32(16, static_cast<int32_t>(kModelSize)),
                          fakenn::U32(24, 0x43414645u), fakenn::U32(28, 1), fakenn::U32(32, 4)})));
  // Pins the order in memory of the value at offset 24: 0x43414645 stored little-endian is 45 46
  // 41 43, which are the characters E, F, A, C.
  EXPECT_EQ(std::vector<uint8_t>(load.record.begin() + 24, load.record.begin() + 28),
            (std::vector<uint8_t>{'E', 'F', 'A', 'C'}));
  EXPECT_EQ(load.name, "Velmorandix");
  // The library has already freed its buffer by this point, so this compares the copy that the
  // fake took during the load call.
  EXPECT_EQ(load.data, modelBytes_);

  // One row per tensor: its create record, the four dimensions expected at offsets 0 to 12, its
  // name, and the handle field that should hold the returned tensor.
  struct Expected {
    const CallRecord& r;
    int32_t dims[4];
    const char* name;
    void* slot;
  };
  for (const Expected& e : {Expected{input, {1, 3, 488, 488}, "input", handle_.inputTensor},
                            Expected{output, {1, 1, 122, 122}, "output", handle_.outputTensor}}) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.r.manager, handle_.modelManager);
    EXPECT_EQ(e.r.name, e.name);
    EXPECT_TRUE(fakenn::SameBytes(
        e.r.record,
        fakenn::Image(64, {fakenn::I32(0, e.dims[0]), fakenn::I32(4, e.dims[1]),
                           fakenn::I32(8, e.dims[2]), fakenn::I32(12, e.dims[3]),
                           fakenn::I32(20, 4), fakenn::Ptr(32, fakenn::PtrAt(e.r.record, 32))})));
    // The expected image took this pointer from the record, so the comparison above would pass
    // even for null. Only this line rejects that.
    EXPECT_NE(fakenn::PtrAt(e.r.record, 32), nullptr);
    EXPECT_EQ(e.slot, e.r.returned);
  }
  // One byte per element: 1 * 3 * 488 * 488 = 714432 for the input and 1 * 1 * 122 * 122 = 14884
  // for the output.
  EXPECT_EQ(fakenn::TensorBytes(handle_.inputTensor), 714432u);
  EXPECT_EQ(fakenn::TensorBytes(handle_.outputTensor), 14884u);

  // The model bytes were the library's one allocation, handed to the load and freed by the end.
  const std::vector<vmxtest::LibraryAlloc> granted = allocs_.Granted();
  ASSERT_EQ(granted.size(), 1u);
  EXPECT_EQ(granted[0].bytes, kModelSize);
  // Compares addresses only; the memory behind them is already freed and must not be read.
  EXPECT_EQ(granted[0].ptr, modelData);
  EXPECT_TRUE(granted[0].freed);

  // Release: output tensor, input tensor, unload, manager.
  void* manager = handle_.modelManager;
  void* in = handle_.inputTensor;
  void* out = handle_.outputTensor;
  log_.Clear();
  vmx::DestroyNN(&handle_);
  // InitNN made calls 0 to 3, so the release starts at index 4. The tensors go before the model is
  // unloaded, and the manager goes last because the unload still needs it.
  EXPECT_EQ(CallsFrom(4), (std::vector<std::pair<Call, void*>>{{Call::kTensorDestroy, out},
                                                               {Call::kTensorDestroy, in},
                                                               {Call::kModelUnload, manager},
                                                               {Call::kManagerDestroy, manager}}));
  EXPECT_EQ(handle_.modelManager, nullptr);
  EXPECT_EQ(handle_.inputTensor, nullptr);
  EXPECT_EQ(handle_.outputTensor, nullptr);
  EXPECT_TRUE(log_.Lines().empty());
}

// Test names may hold only letters, digits and underscores, so the sign is spelled out: 2 becomes
// v2 and -7 becomes minus7.
INSTANTIATE_TEST_SUITE_P(NNVersions, InitNNRecordsTest, ::testing::Values(1, 2, 3, -7),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return (info.param < 0 ? "minus" : "v") +
                                  std::to_string(info.param < 0 ? -info.param : info.param);
                         });

// One failure of InitNN: what it logs, what the handle holds afterwards, and what DestroyNN then
// releases, in order.
enum class Path { kModel, kMissing, kEmpty, kDirectory, kDotSlash };
// Bit flags, so that one int can describe any mix of things the handle still holds, for example
// kManager | kOutput = 5.
enum Held { kNone = 0, kManager = 1, kInput = 2, kOutput = 4 };

// The cases below fill this struct by position, so adding or moving a field means updating every
// one of them.
struct InitFailure {
  const char* name;
  Path path;
  Call failCall;  // with failNth > 0
  // 0 means no adapter call fails, and failCall and failResult are then ignored. 99 means every
  // call of that kind fails; other values name the one call that fails, counted from 1.
  int failNth;
  int32_t failResult;
  bool failModelBytes;
  std::vector<Call> initCalls;
  std::vector<std::string> lines;  // after the Model Path line; %P is the model path
  // True when InitNN got as far as asking for the model buffer, even if that request was then
  // refused, as in the model_bytes case.
  bool modelBytesRequested;
  // Held flags expected on the handle after InitNN has failed. InitNN does not undo its earlier
  // steps; what it obtained stays on the handle until DestroyNN.
  int held;
};

// Found by GoogleTest through argument-dependent lookup, so a failing case is reported by name and
// not as a dump of the struct's bytes.
void PrintTo(const InitFailure& c, std::ostream* os) { *os << c.name; }

class InitNNFailureTest : public NNBindingTest,
                          public ::testing::WithParamInterface<InitFailure> {};

// Replaces only the first %P and returns text without one unchanged, so an expected line can
// mention the path once at most.
std::string Substitute(std::string text, const std::string& path) {
  const size_t at = text.find("%P");
  return at == std::string::npos ? text : text.replace(at, 2, path);
}

TEST_P(InitNNFailureTest, LogsReleasesInOrderAndLeaksNothing) {
  const InitFailure& c = GetParam();
  std::string path = modelPath_;
  size_t expectedRequest = kModelSize;
  switch (c.path) {
    case Path::kModel:
      break;
    case Path::kMissing:
      path = dir_.path() + "/absent.bin";
      break;
    case Path::kEmpty:
      path = dir_.Write("empty.bin", {});
      break;
    // A directory gets past the size step, since stat reports a size for it, but cannot be read as
    // a file. This reaches the read failure after the buffer is allocated, and the request then
    // has the directory's size and not kModelSize.
    case Path::kDirectory: {
      path = dir_.MakeDir("model.dir");
      struct stat info;
      ASSERT_EQ(stat(path.c_str(), &info), 0);
      ASSERT_GT(info.st_size, 0) << "this file system gives directories no size";
      expectedRequest = static_cast<size_t>(info.st_size);
      break;
    }
    // Names the same existing file, so the size is found and the buffer requested. ReadFile then
    // refuses the path for its form.
    case Path::kDotSlash:
      path = dir_.path() + "/./model.bin";
      break;
  }
  handle_.modelPath = path.c_str();
  // Armed after SetUp's Reset and before InitNN, so the ordinal counts InitNN's own calls. The 99
  // in the table is turned into the fake's own marker here.
  if (c.failNth > 0)
    fakenn::FailCall(c.failCall, c.failNth == 99 ? fakenn::kEveryCall : c.failNth, c.failResult);
  // The model buffer is the only allocation the library makes in InitNN, so failing the first
  // request hits exactly that one.
  if (c.failModelBytes) allocs_.FailNth(1);

  EXPECT_FALSE(vmx::InitNN(&handle_));

  std::vector<std::string> lines{"[I] InitNN : Model Path:" + path + ", nnVersion:1"};
  for (const std::string& line : c.lines) lines.push_back(Substitute(line, path));
  EXPECT_EQ(log_.TextsWithoutLines(), lines);
  EXPECT_EQ(fakenn::CallOrder(), c.initCalls);
  EXPECT_EQ(allocs_.Requests(),
            c.modelBytesRequested ? std::vector<size_t>{expectedRequest} : std::vector<size_t>{});
  EXPECT_EQ(allocs_.Live(), 0u) << "the model bytes outlived InitNN";

  // Rebuilds the flags from the handle's actual fields. With only the input tensor failing, the
  // result is 1 + 4 = 5, which shows that the output tensor was still created and kept.
  const int held = (handle_.modelManager != nullptr ? kManager : 0) |
                   (handle_.inputTensor != nullptr ? kInput : 0) |
                   (handle_.outputTensor != nullptr ? kOutput : 0);
  EXPECT_EQ(held, c.held);

  // Built before DestroyNN runs, while the handle still has its pointers. A held manager always
  // brings an unload, even where the load failed or was never reached, as with a missing file.
  std::vector<std::pair<Call, void*>> release;
  if (c.held & kOutput) release.emplace_back(Call::kTensorDestroy, handle_.outputTensor);
  if (c.held & kInput) release.emplace_back(Call::kTensorDestroy, handle_.inputTensor);
  if (c.held & kManager) {
    release.emplace_back(Call::kModelUnload, handle_.modelManager);
    release.emplace_back(Call::kManagerDestroy, handle_.modelManager);
  }
  const size_t before = fakenn::Calls().size();
  vmx::DestroyNN(&handle_);
  EXPECT_EQ(CallsFrom(before), release);
  EXPECT_EQ(handle_.modelManager, nullptr);
  EXPECT_EQ(handle_.inputTensor, nullptr);
  EXPECT_EQ(handle_.outputTensor, nullptr);
}

// The adapter calls InitNN makes before it gives up, by how far it gets. The file steps call no
// adapter function, so their failures all end at kToManager.
const std::vector<Call> kToManager{Call::kManagerCreate};
const std::vector<Call> kToLoad{Call::kManagerCreate, Call::kModelLoad};
// Holds both tensor creations for every tensor failure: InitNN attempts the second even when the
// first has failed, and checks the results afterwards.
const std::vector<Call> kToTensors{Call::kManagerCreate, Call::kModelLoad, Call::kTensorCreate,
                                   Call::kTensorCreate};
// The same text serves for either tensor and is logged once even when both fail, so the log alone
// does not tell which one is missing. The trailing newline is part of the logged text.
constexpr char kTensorLine[] = "[E] InitNN : InitNN NNTensorBufferDesc_create failed! \n";

// The cases follow InitNN step by step: manager, file size, buffer, read, load, tensors. From the
// second case on the manager is held, since it is created before the file is touched.
INSTANTIATE_TEST_SUITE_P(
    Steps, InitNNFailureTest,
    ::testing::Values(
        InitFailure{"manager",
                    Path::kModel,
                    Call::kManagerCreate,
                    1,
                    -1,
                    false,
                    kToManager,
                    {"[E] InitNN : [InitNN] algoHandle malloc error!"},
                    false,
                    kNone},
        InitFailure{"missing_file",
                    Path::kMissing,
                    Call::kManagerCreate,
                    0,
                    0,
                    false,
                    kToManager,
                    {"[E] InitNN : GetFileSize fail"},
                    false,
                    kManager},
        InitFailure{"empty_file",
                    Path::kEmpty,
                    Call::kManagerCreate,
                    0,
                    0,
                    false,
                    kToManager,
                    {"[E] InitNN : GetFileSize fail"},
                    false,
                    kManager},
        InitFailure{"model_bytes",
                    Path::kModel,
                    Call::kManagerCreate,
                    0,
                    0,
                    true,
                    kToManager,
                    {"[E] InitNN : Malloc modelData fail"},
                    true,
                    kManager},
        InitFailure{"read",
                    Path::kDirectory,
                    Call::kManagerCreate,
                    0,
                    0,
                    false,
                    kToManager,
                    {"[E] ReadFile : read file Error:%P!", "[E] InitNN : ReadFile fail"},
                    true,
                    kManager},
        InitFailure{"dot_slash_path",
                    Path::kDotSlash,
                    Call::kManagerCreate,
                    0,
                    0,
                    false,
                    kToManager,
                    {vmx::LoggedText(vmx::kLogItIsNotAbsulatePath, "IsRelativePath"),
                     "[E] ReadFile : file %P is Relative path", "[E] InitNN : ReadFile fail"},
                    true,
                    kManager},
        InitFailure{"load",
                    Path::kModel,
                    Call::kModelLoad,
                    1,
                    -7,
                    false,
                    kToLoad,
                    {"[D] ReadFile : read %P success.",
                     "[E] InitNN : [InitNN] NNModelLoadFromBuffer error!  ncErrorRet = -7"},
                    true,
                    kManager},
        InitFailure{"input_tensor",
                    Path::kModel,
                    Call::kTensorCreate,
                    1,
                    -1,
                    false,
                    kToTensors,
                    {"[D] ReadFile : read %P success.", kTensorLine},
                    true,
                    kManager | kOutput},
        InitFailure{"output_tensor",
                    Path::kModel,
                    Call::kTensorCreate,
                    2,
                    -1,
                    false,
                    kToTensors,
                    {"[D] ReadFile : read %P success.", kTensorLine},
                    true,
                    kManager | kInput},
        InitFailure{"both_tensors",
                    Path::kModel,
                    Call::kTensorCreate,
                    99,
                    -1,
                    false,
                    kToTensors,
                    {"[D] ReadFile : read %P success.", kTensorLine},
                    true,
                    kManager}));

// The size reaches the adapter as a signed 32-bit count; a larger file would be cut to a wrong
// count (2^32 + 4099 bytes to 4099), so it is refused at the size step, before any allocation.
TEST_F(NNBindingTest, ModelFileLargerThanInt32IsRefusedAtTheSizeStep) {
  // The first size is INT32_MAX + 1, the smallest that has to be refused.
  for (const off_t size : {off_t{2147483648LL}, off_t{4294967296LL + 4099}}) {
    SCOPED_TRACE(size);
    const std::string path = dir_.WriteSparse("huge" + std::to_string(size) + ".bin", size);
    ASSERT_FALSE(path.empty());
    handle_.modelPath = path.c_str();
    log_.Clear();
    EXPECT_FALSE(vmx::InitNN(&handle_));
    EXPECT_EQ(log_.TextsWithoutLines(),
              (std::vector<std::string>{"[I] InitNN : Model Path:" + path + ", nnVersion:1",
                                        "[E] InitNN : model file " + path + " has " +
                                            std::to_string(size) + " bytes, more than 2147483647",
                                        "[E] InitNN : GetFileSize fail"}));
    // The request record is not reset between the two sizes, so on the second pass this covers
    // both.
    EXPECT_TRUE(allocs_.Requests().empty());
    EXPECT_EQ(fakenn::CallCount(Call::kModelLoad), 0);
    // The refused InitNN leaves its manager on the handle. It must be released here, because the
    // next pass runs InitNN on the same handle and would overwrite the pointer.
    vmx::DestroyNN(&handle_);
  }
}

TEST_F(NNBindingTest, FailedUnloadIsLoggedAndTheManagerStillDestroyed) {
  ASSERT_TRUE(vmx::InitNN(&handle_));
  void* manager = handle_.modelManager;
  fakenn::FailCall(Call::kModelUnload, 1, -9);
  // Drops the lines from InitNN, so the comparison below sees only what DestroyNN logs.
  log_.Clear();
  vmx::DestroyNN(&handle_);
  EXPECT_EQ(log_.TextsWithoutLines(),
            (std::vector<std::string>{
                "[E] DestroyNN : DestroyNN Model Unload failed! NNErrorCode=-9\n"}));
  const std::vector<CallRecord> destroys = fakenn::CallsOf(Call::kManagerDestroy);
  ASSERT_EQ(destroys.size(), 1u);
  EXPECT_EQ(destroys[0].manager, manager);
  // Consecutive sequence numbers show that the manager is destroyed directly after the failed
  // unload, with no retry or other call in between.
  EXPECT_EQ(destroys[0].seq, fakenn::CallsOf(Call::kModelUnload)[0].seq + 1);
  // The field must be cleared despite the error, or the DestroyNN in TearDown would destroy the
  // manager a second time.
  EXPECT_EQ(handle_.modelManager, nullptr);
}

// The handle has a path and a version but was never passed to InitNN, so there is nothing to
// release.
TEST_F(NNBindingTest, DestroyNNOnAnEmptyOrNullHandleCallsNothing) {
  vmx::DestroyNN(&handle_);
  vmx::DestroyNN(nullptr);
  EXPECT_EQ(fakenn::TotalCalls(), 0u);
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(NNBindingTest, RunUsesTheLoadedNameAndOneTensorEachWay) {
  ASSERT_TRUE(vmx::InitNN(&handle_));
  ASSERT_TRUE(vmx::runModel(&handle_));
  // Run here only so that a query record exists for the name comparison at the end.
  ASSERT_TRUE(vmx::GetQuantParam(&handle_));
  const std::vector<CallRecord> runs = fakenn::CallsOf(Call::kRun);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].manager, handle_.modelManager);
  EXPECT_EQ(runs[0].name, "Velmorandix");
  EXPECT_EQ(runs[0].inputs, std::vector<void*>{handle_.inputTensor});
  EXPECT_EQ(runs[0].outputs, std::vector<void*>{handle_.outputTensor});
  EXPECT_EQ(runs[0].timeoutMs, 1000);
  // The same name in all three places: the load, the run and the query.
  const std::vector<CallRecord> queries = fakenn::CallsOf(Call::kSendCmd);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(fakenn::CallsOf(Call::kModelLoad)[0].name, runs[0].name);
  // The name starts at byte 16 of the query's parameter block and is read up to its terminating
  // zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(queries[0].param.data() + 16)), runs[0].name);
}

TEST_F(NNBindingTest, FailedRunLogsUnderSegProcess) {
  ASSERT_TRUE(vmx::InitNN(&handle_));
  fakenn::FailCall(Call::kRun, 1, -3);
  log_.Clear();
  EXPECT_FALSE(vmx::runModel(&handle_));
  // The line carries the tag SegProcess although runModel logs it; anything that filters logs by
  // function name has to look for that tag.
  EXPECT_EQ(log_.TextsWithoutLines(),
            (std::vector<std::string>{"[E] SegProcess : [SegProcess] runModel Fail! ret=-3,  \n"}));
  EXPECT_TRUE(vmx::runModel(&handle_)) << "a failed run leaves the handle usable";
}

struct QuantCase {
  const char* name;
  int32_t offset;
  // The low eight bits of the offset's absolute value: 300 = 256 + 44 gives 44, and so does -300,
  // so the sign is lost.
  uint8_t stored;
};

void PrintTo(const QuantCase& c, std::ostream* os) { *os << c.name; }

class GetQuantParamTest : public NNBindingTest, public ::testing::WithParamInterface<QuantCase> {};

TEST_P(GetQuantParamTest, StoresTheLowByteOfTheMagnitude) {
  const QuantCase& c = GetParam();
  ASSERT_TRUE(vmx::InitNN(&handle_));
  // 0.0078125 is 2^-7, which a float holds exactly, so the scale can be compared with plain
  // equality.
  fakenn::SetQuantParam(c.offset, 0.0078125f);
  log_.Clear();
  ASSERT_TRUE(vmx::GetQuantParam(&handle_));
  EXPECT_EQ(handle_.quantOffset, c.stored);
  EXPECT_EQ(handle_.quantScale, 0.0078125f);
  // The log shows the stored byte, not the adapter's offset, so -300 appears as 44. The scale is
  // printed with six decimals; 0.0078125 lies exactly halfway and rounds to the even digit, giving
  // 0.007812.
  EXPECT_EQ(log_.TextsWithoutLines(),
            (std::vector<std::string>{"[I] GetQuantParam : GetQuantParam offset=" +
                                      std::to_string(c.stored) + ", scale=0.007812"}));

  const std::vector<CallRecord> queries = fakenn::CallsOf(Call::kSendCmd);
  ASSERT_EQ(queries.size(), 1u);
  const CallRecord& q = queries[0];
  EXPECT_EQ(q.manager, handle_.modelManager);
  // Checked against the header's constant and then against the number 4, so a changed constant in
  // the header would not go unnoticed.
  EXPECT_EQ(q.count, NN_GET_QUANTIZE_PARAM);
  EXPECT_EQ(q.count, 4);
  EXPECT_EQ(q.reserved, nullptr);
  // The 64 at offset 4 equals the length of the parameter block checked below. The pointer at
  // offset 8 is copied from the record, so it needs its own null check.
  EXPECT_TRUE(
      fakenn::SameBytes(q.record, fakenn::Image(56, {fakenn::I32(0, 1), fakenn::I32(4, 64),
                                                     fakenn::Ptr(8, fakenn::PtrAt(q.record, 8))})));
  EXPECT_NE(fakenn::PtrAt(q.record, 8), nullptr);
  // The name field takes 48 bytes from offset 16, which fills the block exactly to 64.
  EXPECT_TRUE(fakenn::SameBytes(
      q.param, fakenn::Image(64, {fakenn::Ptr(0, handle_.outputTensor), fakenn::F32(12, 1.0f),
                                  fakenn::Text(16, "Velmorandix", 48)})));
}

// Covers both signs and both sides of the byte limit: 255 still fits, while 256 wraps to 0.
// INT32_MAX is 0x7FFFFFFF, whose low byte is 255.
INSTANTIATE_TEST_SUITE_P(
    Offsets, GetQuantParamTest,
    ::testing::Values(QuantCase{"zero", 0, 0}, QuantCase{"minus_128", -128, 128},
                      QuantCase{"minus_1", -1, 1}, QuantCase{"p300", 300, 44},
                      QuantCase{"p255", 255, 255}, QuantCase{"minus_300", -300, 44},
                      QuantCase{"minus_256", -256, 0},
                      // No 32-bit magnitude: taken in 64 bits, whose low byte is 0.
                      QuantCase{"int32_min", INT32_MIN, 0},
                      QuantCase{"int32_max", INT32_MAX, 255}));

TEST_F(NNBindingTest, FailedQueryKeepsThePreviousValues) {
  ASSERT_TRUE(vmx::InitNN(&handle_));
  fakenn::SetQuantParam(-20, 0.25f);
  ASSERT_TRUE(vmx::GetQuantParam(&handle_));
  // The fake's answer changes before the failing query, so a handle updated in spite of the error
  // would show 99 and 8.0 instead of the old values.
  fakenn::SetQuantParam(99, 8.0f);
  // The ordinal counts from the start of the test, not from this line: the query above was the
  // first, so the next one fails and the one after it succeeds again.
  fakenn::FailCall(Call::kSendCmd, 2, -5);
  log_.Clear();
  EXPECT_FALSE(vmx::GetQuantParam(&handle_));
  // Still 20, the magnitude of the -20 from the first, successful query.
  EXPECT_EQ(handle_.quantOffset, 20);
  EXPECT_EQ(handle_.quantScale, 0.25f);
  EXPECT_EQ(log_.TextsWithoutLines(),
            (std::vector<std::string>{"[E] GetQuantParam : NN_GET_QUANTIZE_PARAM fail. ret=-5"}));
  // Nothing is cached: the next frame asks again and gets the new answer.
  ASSERT_TRUE(vmx::GetQuantParam(&handle_));
  EXPECT_EQ(handle_.quantOffset, 99);
  EXPECT_EQ(handle_.quantScale, 8.0f);
}

}  // namespace
