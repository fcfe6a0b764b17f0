// The host adapter's frame, called as the library calls it: a run allocates nothing on any thread,
// from the first frame on, and writes exactly the bytes the glue makes around a copying run of the
// same model (the glue filling a buffer of its own, the runner copying it in and the map out).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "adapter/model/model_runner.h"
#include "adapter/tensor_glue.h"
#include "inference/nn_adapter.h"
#include "tests/adapter/tiny_model.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer runtimes bring their own allocator, so in those builds the count comes from the
// runtime's hooks and the malloc replacements below are left out. GCC announces a sanitizer
// through these macros.
#define VMXTEST_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang answers through __has_feature instead. The test is nested because a preprocessor without
// that operator could not parse it in the same condition.
#define VMXTEST_SANITIZER_HOOKS 1
#endif
#endif
#ifdef VMXTEST_SANITIZER_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace {

// Heap allocations of the whole process, every thread, while counting is on.
std::atomic<bool> gCounting{false};
// Set to zero before a frame and read after it, so the number belongs to one NNModelRun.
std::atomic<int> gAllocations{0};

// Runs inside malloc, possibly on several threads at once, so it must not allocate or lock; two
// atomics are all it touches. Relaxed order is enough for a plain count.
void Allocated() {
  if (gCounting.load(std::memory_order_relaxed))
    gAllocations.fetch_add(1, std::memory_order_relaxed);
}

#ifdef VMXTEST_SANITIZER_HOOKS
void MallocHook(const volatile void*, size_t) { Allocated(); }
void FreeHook(const volatile void*) {}
#endif

void WatchAllocations() {
#ifdef VMXTEST_SANITIZER_HOOKS
  // The static installs the hooks once per process although every parameter case calls this
  // function. A second installation would count one allocation twice.
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook) != 0;
  // ASSERT_TRUE returns from this helper only, which is why the helper returns void; the test body
  // goes on, already marked as failed.
  ASSERT_TRUE(installed);
#endif
}

}  // namespace

#ifndef VMXTEST_SANITIZER_HOOKS
// Every allocation function of the process passes here on its way to glibc's allocator.
extern "C" {
// The glibc entry points under their internal names. The replacements forward to these, since
// calling malloc by its public name would come straight back here.
void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* ptr, size_t bytes);
void* __libc_memalign(size_t alignment, size_t bytes);

// Default visibility exports the symbol, so calls from shared libraries bind to it as well. No
// replacement of free is needed: the memory comes from glibc's own allocator.
__attribute__((visibility("default"))) void* malloc(size_t bytes) noexcept {
  Allocated();
  return __libc_malloc(bytes);
}
__attribute__((visibility("default"))) void* calloc(size_t count, size_t bytes) noexcept {
  Allocated();
  return __libc_calloc(count, bytes);
}
__attribute__((visibility("default"))) void* realloc(void* ptr, size_t bytes) noexcept {
  Allocated();
  return __libc_realloc(ptr, bytes);
}
__attribute__((visibility("default"))) void* memalign(size_t alignment, size_t bytes) noexcept {
  Allocated();
  return __libc_memalign(alignment, bytes);
}
__attribute__((visibility("default"))) void* aligned_alloc(size_t alignment,
                                                           size_t bytes) noexcept {
  Allocated();
  return __libc_memalign(alignment, bytes);
}
// Reports failure by its return value, and stores to |out| only on success.
__attribute__((visibility("default"))) int posix_memalign(void** out, size_t alignment,
                                                          size_t bytes) noexcept {
  Allocated();
  void* ptr = __libc_memalign(alignment, bytes);
  if (ptr == nullptr) return 12;  // ENOMEM
  *out = ptr;
  return 0;
}
}  // extern "C"
#endif

namespace {

// The library's tensors: a 488 x 488 picture in, a 122 x 122 map out.
constexpr int kSide = 488;
// One map pixel covers 4 x 4 picture pixels: 488 / 4 = 122.
constexpr int kOutSide = 122;

struct FrameCase {
  const char* name;
  const char* modelFile;  // under VMX_MODEL_DIR; null: the pick-red model built here
  const char* threads;    // VMX_ADAPTER_THREADS
};

// An empty result means that the model file could not be opened, which the test turns into a skip.
// With VMX_MODEL_DIR unset the path is relative, so it depends on the working directory.
std::vector<uint8_t> ModelBytes(const FrameCase& c) {
  if (c.modelFile == nullptr) return vmx::test::PickChannelModel(16, 24, 0);
  const char* dir = getenv("VMX_MODEL_DIR");
  const std::string path = std::string(dir ? dir : "third_party/models") + "/" + c.modelFile;
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  return bytes;
}

// The dimensions are given as batch, channels, height, width for both layouts; the layout itself
// reaches the adapter through the manager's config.
void* Tensor(void* manager, int32_t channels, int32_t side, const char* name) {
  NNTensorBufferDesc desc{};
  desc.dims[0] = 1;
  desc.dims[1] = channels;
  desc.dims[2] = side;
  desc.dims[3] = side;
  desc.dataFormat = 4;
  desc.name = name;
  return NNTensorBufferCreateWithConfig(manager, &desc);
}

class HostAdapterFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(HostAdapterFrameTest, RunAllocatesNothingAndGivesTheCopyingGluesBytes) {
  const FrameCase& c = GetParam();
  const std::vector<uint8_t> model = ModelBytes(c);
  if (model.empty()) GTEST_SKIP() << c.modelFile << " not fetched; run scripts/fetch_models.sh";
  WatchAllocations();
  char error[384] = "";
  // The reference runner gets the same thread count as the adapter, so the comparison below can
  // ask for equal bytes.
  std::unique_ptr<vmx::ModelRunner> reference =
      vmx::ModelRunner::Create(model.data(), model.size(), atoi(c.threads), error, sizeof(error));
  ASSERT_TRUE(reference) << error;
  const int modelH = reference->InputShape().dims[1], modelW = reference->InputShape().dims[2];
  const int mapH = reference->OutputShape().dims[1], mapW = reference->OutputShape().dims[2];
  std::vector<float> modelInput(reference->InputShape().Elements());
  std::vector<float> map(reference->OutputShape().Elements());

  // Set before the first adapter call of the case, so that no adapter object is made under another
  // count.
  setenv("VMX_ADAPTER_THREADS", c.threads, 1);
  for (int32_t layout : {vmx::kLayoutInterleaved, vmx::kLayoutPlanar}) {
    ModelManagerConfig config{};
    config.managerKind = 1;
    config.nnVersion = layout;
    void* manager = NNModelManagerCreateWithConfig(&config);
    ASSERT_NE(manager, nullptr);
    ModelBufferDesc desc{};
    desc.modelName = "Velmorandix";
    desc.modelData = model.data();
    desc.modelSize = static_cast<int32_t>(model.size());
    desc.magic = NN_MODEL_BUFFER_MAGIC;
    desc.bufferKind = 1;
    desc.bufferFormat = 4;
    ASSERT_EQ(NNModelLoadFromBuffer(manager, &desc, 1), 0);
    void* input = Tensor(manager, 3, kSide, "input");
    void* output = Tensor(manager, 1, kOutSide, "output");
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    uint8_t* in = static_cast<uint8_t*>(NNTensorBufferGetData(input));
    uint8_t* out = static_cast<uint8_t*>(NNTensorBufferGetData(output));
    std::mt19937 rng(static_cast<uint32_t>(layout));
    for (int frame = 0; frame < 3; ++frame) {
      // A gradient with noise, different in each frame.
      for (size_t i = 0; i < size_t{3} * kSide * kSide; ++i) {
        // The largest value still fits a byte: 487 * 160 / 488 = 159, plus 63 of noise, plus 32 in
        // the last frame, is 254.
        in[i] = static_cast<uint8_t>((i % kSide) * 160 / kSide + (rng() & 63) + 16 * frame);
      }
      // Reset first, then switch on. The window closes right after the run, because the gtest
      // macros and the vectors below allocate too.
      gAllocations = 0;
      gCounting = true;
      const int32_t result = NNModelRun(manager, "Velmorandix", &input, 1, &output, 1, 1000);
      gCounting = false;
      ASSERT_EQ(result, 0);
      EXPECT_EQ(gAllocations.load(), 0) << "layout " << layout << ", frame " << frame;

      // The copying path: the glue converts the same picture into a separate buffer, the reference
      // runs on it, and the glue turns the map into the expected bytes.
      vmx::TensorToModelInput(in, kSide, kSide, layout, modelInput.data(), modelW, modelH);
      ASSERT_TRUE(reference->Run(modelInput.data(), modelInput.size(), map.data(), map.size(),
                                 error, sizeof(error)))
          << error;
      std::vector<uint8_t> expected(size_t{kOutSide} * kOutSide);
      vmx::ProbabilitiesToTensor(map.data(), mapW, mapH, expected.data(), kOutSide, kOutSide);
      EXPECT_EQ(std::vector<uint8_t>(out, out + expected.size()), expected)
          << "layout " << layout << ", frame " << frame;
    }
    // The tensors were created from the manager, so they go before it.
    EXPECT_EQ(NNTensorBufferDestroy(input), 0);
    EXPECT_EQ(NNTensorBufferDestroy(output), 0);
    EXPECT_EQ(NNModelManagerDestroy(manager), 0);
  }
  // The environment is shared by the whole process, so the count is removed for whatever test runs
  // next.
  unsetenv("VMX_ADAPTER_THREADS");
}

// The pick-red cases need no file and so run everywhere; the others skip when their model is not
// there.
INSTANTIATE_TEST_SUITE_P(
    Models, HostAdapterFrameTest,
    ::testing::Values(FrameCase{"pick_red_one_thread", nullptr, "1"},
                      FrameCase{"pick_red_four_threads", nullptr, "4"},
                      FrameCase{"portrait_one_thread", "selfie_segmentation.tflite", "1"},
                      FrameCase{"portrait_four_threads", "selfie_segmentation.tflite", "4"},
                      FrameCase{"landscape_four_threads", "selfie_segmentation_landscape.tflite",
                                "4"}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

}  // namespace
