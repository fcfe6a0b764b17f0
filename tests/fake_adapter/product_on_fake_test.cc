// libVelmorandix.so itself over the recording fake, built as libZqNNAdapter.so: the product is
// loaded at run time after the fake, so its adapter calls reach the fake exactly as they would
// reach the platform's library on a phone.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inference/nn_adapter.h"
#include "interface/velmorandix.h"
#include "tests/common/log_capture.h"
#include "tests/fake_adapter/fake_adapter.h"
#include "tests/fake_adapter/model_file.h"

namespace {

using fakenn::Call;

class ProductOnFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakenn::Reset();
    // RTLD_NOW resolves the functions the product needs here, so a missing one fails the load and
    // not a later call. RTLD_LOCAL keeps the product's own symbols out of global lookup.
    library_ = dlopen(VMX_PRODUCT_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    init_ = reinterpret_cast<decltype(init_)>(dlsym(library_, "SegInit"));
    destroy_ = reinterpret_cast<decltype(destroy_)>(dlsym(library_, "SegDestroy"));
    ASSERT_NE(init_, nullptr);
    ASSERT_NE(destroy_, nullptr);
    path_ = dir_.Write("model.bin", fakenn::ModelBytes(777));
    // Points into path_, which is a member so that the pointer lasts for the whole test; do not
    // reassign path_ afterwards.
    info_.modelPath = path_.c_str();
    info_.nnVersion = 1;
    params_.modelInfo = &info_;
  }
  // Holds every test to a full release without misuse, after its body is done. It also runs when
  // an assertion in SetUp failed, hence the null check before dlclose.
  void TearDown() override {
    EXPECT_EQ(fakenn::GetStats().liveManagers(), 0);
    EXPECT_EQ(fakenn::GetStats().liveTensors(), 0);
    EXPECT_EQ(fakenn::Misuses(), std::vector<std::string>());
    if (library_ != nullptr) dlclose(library_);
  }

  void* library_ = nullptr;
  int32_t (*init_)(SegHandle*, SegInitParams*, uint64_t) = nullptr;
  void (*destroy_)(SegHandle*) = nullptr;
  fakenn::TempDir dir_;
  std::string path_;
  ModelInfo info_{};
  SegInitParams params_{};
  LogCapture log_;
};

TEST_F(ProductOnFakeTest, TheAdapterItLoadsIsTheOneInThePlatformsName) {
  Dl_info info;
  // Asks the loader which file the adapter function used by this process came from.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&NNModelManagerCreateWithConfig), &info), 0);
  EXPECT_NE(std::string(info.dli_fname).find("/as_platform/libZqNNAdapter.so"), std::string::npos)
      << info.dli_fname;

  SegHandle slot = nullptr;
  ASSERT_EQ(init_(&slot, &params_, 64), 0);
  EXPECT_EQ(fakenn::CallOrder(), (std::vector<Call>{Call::kManagerCreate, Call::kModelLoad,
                                                    Call::kTensorCreate, Call::kTensorCreate}));
  EXPECT_EQ(fakenn::CallsOf(Call::kModelLoad)[0].data, fakenn::ModelBytes(777));
  destroy_(&slot);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(fakenn::CallCount(Call::kManagerDestroy), 1);
}

TEST_F(ProductOnFakeTest, AFailingAdapterLeavesNothingBehind) {
  // Fails the first tensor creation only. Init still creates the second tensor, which is why one
  // tensor destroy is expected below.
  fakenn::FailCall(Call::kTensorCreate, 1);
  // Starts out non-null, so that the null check after the failed init proves the slot was written.
  SegHandle slot = &slot;
  EXPECT_EQ(init_(&slot, &params_, 64), -1);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(log_.Count("[E] SegInit : "), 1u);
  EXPECT_EQ(log_.Count("InitNN Fail"), 1u);
  EXPECT_EQ(fakenn::CallCount(Call::kTensorDestroy), 1) << "the output tensor that was created";
  EXPECT_EQ(fakenn::CallCount(Call::kManagerDestroy), 1);
}

}  // namespace
