// The product as it ships on the host: libVelmorandix.so names libZqNNAdapter.so as a library it
// needs, loads ours, builds and releases instances through the exported functions, and with the
// shipped models segments frames and photos of people.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interface/velmorandix.h"
#include "tests/adapter/tiny_model.h"
#include "tests/common/fresh_process.h"
#include "tests/common/log_capture.h"
#include "tests/fake_adapter/model_file.h"
#include "tests/support/logged_text.h"
#include "tools/photos/image_io.h"
#include "tools/photos/nv12.h"

#if defined(__SANITIZE_ADDRESS__)
#define VMX_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VMX_LEAK_CHECKER 1
#endif
#endif
#ifdef VMX_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// DT_NEEDED entries of an ELF64 shared library, read from its section headers.
std::vector<std::string> NeededLibraries(const char* path) {
  std::vector<std::string> needed;
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return needed;
  std::vector<char> image;
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0)
    image.insert(image.end(), chunk, chunk + got);
  fclose(file);
  if (image.size() < sizeof(Elf64_Ehdr)) return needed;
  Elf64_Ehdr header;
  memcpy(&header, image.data(), sizeof(header));
  if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    return needed;
  }
  auto section = [&](size_t index, Elf64_Shdr* out) {
    const size_t at = header.e_shoff + index * sizeof(Elf64_Shdr);
    if (at + sizeof(Elf64_Shdr) > image.size()) return false;
    memcpy(out, image.data() + at, sizeof(*out));
    return true;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr dynamic, strings;
    if (!section(i, &dynamic) || dynamic.sh_type != SHT_DYNAMIC) continue;
    if (!section(dynamic.sh_link, &strings)) break;
    for (size_t at = dynamic.sh_offset;
         at + sizeof(Elf64_Dyn) <= dynamic.sh_offset + dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      memcpy(&entry, image.data() + at, sizeof(entry));
      const size_t name = strings.sh_offset + entry.d_un.d_val;
      if (entry.d_tag == DT_NEEDED && name < image.size()) needed.emplace_back(image.data() + name);
    }
  }
  return needed;
}

TEST(ProductLinkTest, NeedsTheAdapterLibraryByName) {
  const std::vector<std::string> needed = NeededLibraries(VMX_PRODUCT_PATH);
  ASSERT_FALSE(needed.empty()) << "no dynamic section read from " << VMX_PRODUCT_PATH;
  EXPECT_NE(std::find(needed.begin(), needed.end(), "libZqNNAdapter.so"), needed.end());
}

TEST(ProductLinkTest, RunsOverTheHostAdapter) {
  void* run = dlsym(RTLD_DEFAULT, "NNModelRun");
  ASSERT_NE(run, nullptr);
  Dl_info info;
  ASSERT_NE(dladdr(run, &info), 0);
  const std::string file = info.dli_fname;
  EXPECT_NE(file.find("/adapter/libZqNNAdapter.so"), std::string::npos) << file;
}

class ProductLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Write("model.tflite", vmx::test::PickChannelModel(8, 8, 0));
    info_.nnVersion = 2;
    params_.modelInfo = &info_;
  }
  fakenn::TempDir dir_;
  std::string path_;
  ModelInfo info_{};
  SegInitParams params_{};
  LogCapture log_;
};

TEST_F(ProductLifecycleTest, BuildsAndReleasesAnInstance) {
  info_.modelPath = path_.c_str();
  SegHandle slot = nullptr;
  ASSERT_EQ(SegInit(&slot, &params_, 64), 0);
  EXPECT_NE(slot, nullptr);
  EXPECT_EQ(log_.Count("VelmorandixInit Success."), 1u);
  SegHandle second = nullptr;
  ASSERT_EQ(SegInit(&second, &params_, 64), 0) << "a second instance loads the same model name";
  SegDestroy(&slot);
  SegDestroy(&second);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(log_.Count("SegDestroy Sucess."), 2u);
  for (const LogLine& line : log_.Lines()) EXPECT_NE(line.text.rfind("[E]", 0), 0u) << line.text;
}

TEST_F(ProductLifecycleTest, RefusesAPathWithDotSlashBeforeOpeningIt) {
  const std::string dotted = dir_.path() + "/./model.tflite";
  info_.modelPath = dotted.c_str();
  SegHandle slot = &slot;
  EXPECT_EQ(SegInit(&slot, &params_, 64), -1);
  EXPECT_EQ(slot, nullptr);
  const std::vector<std::string> lines = log_.TextsWithoutLines();
  const std::vector<std::string> tail{
      vmx::LoggedText(vmx::kLogItIsNotAbsulatePath, "IsRelativePath"),
      "[E] ReadFile : file " + dotted + " is Relative path", "[E] InitNN : ReadFile fail",
      "[E] SegInit : InitNN Fail"};
  ASSERT_GE(lines.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - tail.size(), lines.end()), tail);
  EXPECT_EQ(log_.Count("open file Error"), 0u);
}

#ifndef VMX_LEAK_CHECKER
// Sets an environment variable for its lifetime (for the copies of the test started meanwhile).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    if (old != nullptr) old_ = old;
    had_ = old != nullptr;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Bytes the process holds on the heap, where the allocator can say.
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}
#endif

TEST_F(ProductLifecycleTest, AModelTheAdapterRefusesFailsSegInitCleanly) {
  const std::string refused = dir_.Write("softmax.tflite", vmx::test::SoftmaxModel());
  info_.modelPath = refused.c_str();
  const auto refuse = [&] {
    SegHandle slot = &slot;
    const bool ok = SegInit(&slot, &params_, 64) == -1 && slot == nullptr;
    log_.Clear();
    return ok;
  };
  SegHandle slot = &slot;
  EXPECT_EQ(SegInit(&slot, &params_, 64), -1);
  EXPECT_EQ(slot, nullptr);
  const std::vector<std::string> lines = log_.TextsWithoutLines();
  const std::vector<std::string> tail{
      "[E] NNModelLoadFromBuffer : model Velmorandix refused: SOFTMAX (operator 0): operator is "
      "not "
      "supported",
      "[E] InitNN : [InitNN] NNModelLoadFromBuffer error!  ncErrorRet = -7",
      "[E] SegInit : InitNN Fail"};
  ASSERT_GE(lines.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - tail.size(), lines.end()), tail);
  EXPECT_EQ(log_.Lines()[lines.size() - 3].tag, "ZqNNAdapter_host");
  log_.Clear();
  // Later refusals, once the first ones have filled what is made once per process, leave the heap
  // as they found it.
#ifdef VMX_LEAK_CHECKER
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(refuse());
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the refused loads leaked";
#else
  // glibc keeps a few freed blocks of each small size in a per-thread cache, and mallinfo2 counts
  // them as in use: a refusal that frees one more block into the cache than it took out reads
  // as held bytes (80, with some test filters). A fresh copy of the test with the cache switched
  // off counts every freed block as free, so the comparison is exact.
  const ScopedEnv cacheOff("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0");
  EXPECT_IN_FRESH_PROCESS({
    const size_t before = HeapInUse();
    for (int i = 0; i < 3; ++i) {
      if (!refuse()) return false;
    }
    const size_t after = HeapInUse();
    if (after != before) {
      fprintf(stderr, "the refused loads left memory behind: %zu bytes in use, %zu before\n", after,
              before);
    }
    return after == before;
  });
#endif

  info_.modelPath = path_.c_str();
  ASSERT_EQ(SegInit(&slot, &params_, 64), 0) << "a good model loads after refused ones";
  SegDestroy(&slot);
}

// Where the fetched files are: the variable, if set, else the source tree's third_party/.
std::string FetchedFile(const char* variable, const char* subdir, const char* file) {
  const char* dir = getenv(variable);
  return (dir != nullptr ? std::string(dir)
                         : std::string(VMX_SOURCE_DIR "/third_party/") + subdir) +
         "/" + file;
}

// The shipped models, fetched by scripts/fetch_models.sh; empty when absent.
std::string ShippedModel(const char* file) {
  const std::string path = FetchedFile("VMX_MODEL_DIR", "models", file);
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  fclose(f);
  return path;
}

// One NV12 frame through SegProcess, with its two outputs.
struct Frame {
  Frame(uint32_t width, uint32_t height)
      : bytes(size_t{width} * height * 3 / 2), mask(14884, -1.0f), rgb(714432, 0xEE) {
    in.width = width;
    in.height = height;
    in.stride = width;
    in.scanline = height;
    in.format = 1;
    in.imageBuffer.ptr = bytes.data();
    in.imageBuffer.size = bytes.size();
    maskImage.imageBuffer.ptr = mask.data();
    rgbImage.imageBuffer.ptr = rgb.data();
    rgbImage.imageBuffer.size = rgb.size();
    params.outImg = outs;
    params.outImgCnt = 2;
    params.inImg = &in;
  }
  int32_t Process(SegHandle handle) { return SegProcess(handle, &params, sizeof(params)); }
  // Share of person cells in the mask cells [x0, x1) x [y0, y1).
  double PersonShare(int x0, int y0, int x1, int y1) const {
    int person = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) person += mask[static_cast<size_t>(y) * 122 + x] == 255.0f;
    return static_cast<double>(person) / ((x1 - x0) * (y1 - y0));
  }

  std::vector<uint8_t> bytes;
  std::vector<float> mask;
  std::vector<uint8_t> rgb;
  SegImage in{};
  SegImage maskImage{};
  SegImage rgbImage{};
  SegImage* outs[2] = {&maskImage, &rgbImage};
  SegProcessParams params{};
};

struct ShippedCase {
  const char* file;
  int32_t nnVersion;
};
void PrintTo(const ShippedCase& c, std::ostream* os) {
  *os << c.file << " nnVersion " << c.nnVersion;
}

class ShippedModelTest : public ::testing::TestWithParam<ShippedCase> {
 protected:
  void SetUp() override {
    model_ = ShippedModel(GetParam().file);
    if (model_.empty())
      GTEST_SKIP() << GetParam().file << " not fetched; run scripts/fetch_models.sh";
    info_.modelPath = model_.c_str();
    info_.nnVersion = GetParam().nnVersion;
    params_.modelInfo = &info_;
  }
  std::string model_;
  ModelInfo info_{};
  SegInitParams params_{};
  LogCapture log_;
};

// A light, slightly graded background with a darker, warmer figure: no claim about what the
// network makes of it, only that the whole product runs and answers a mask.
TEST_P(ShippedModelTest, SegmentsASyntheticFrameIntoAValidMask) {
  SegHandle handle = nullptr;
  ASSERT_EQ(SegInit(&handle, &params_, 64), 0);
  Frame frame(640, 480);
  for (uint32_t y = 0; y < 480; ++y)
    for (uint32_t x = 0; x < 640; ++x) {
      const double dx = (x - 320.0) / 110.0, dy = (y - 300.0) / 190.0, hx = (x - 320.0) / 55.0,
                   hy = (y - 120.0) / 65.0;
      const bool figure = dx * dx + dy * dy < 1.0 || hx * hx + hy * hy < 1.0;
      frame.bytes[size_t{y} * 640 + x] = figure ? 90 : static_cast<uint8_t>(190 + x / 40);
    }
  for (size_t i = 640 * 480; i < frame.bytes.size(); i += 2) {
    frame.bytes[i] = 120;      // U
    frame.bytes[i + 1] = 150;  // V
  }
  for (int run = 0; run < 2; ++run) {
    log_.Clear();
    ASSERT_EQ(frame.Process(handle), 0) << "run " << run;
    for (size_t i = 0; i < frame.mask.size(); ++i) {
      ASSERT_TRUE(frame.mask[i] == 0.0f || frame.mask[i] == 255.0f) << frame.mask[i] << " at " << i;
    }
    EXPECT_EQ(frame.maskImage.width, 122u);
    EXPECT_EQ(frame.maskImage.height, 122u);
    EXPECT_EQ(frame.maskImage.channelCnt, 1);
    EXPECT_EQ(frame.rgbImage.width, 488u);
    EXPECT_EQ(frame.rgbImage.channelCnt, 3);
    for (const char* label : {"preprocess", "NN_RUN", "PostProcess", "SegProcess"}) {
      EXPECT_EQ(log_.Count(std::string("[TIMECOST]===") + label + " "), 1u) << label;
    }
    EXPECT_EQ(log_.Count("GetQuantParam offset=128, scale=0.125000"), 1u);
    for (const LogLine& line : log_.Lines()) EXPECT_NE(line.text.rfind("[E]", 0), 0u) << line.text;
  }
  SegDestroy(&handle);
}

INSTANTIATE_TEST_SUITE_P(Models, ShippedModelTest,
                         ::testing::Values(ShippedCase{"selfie_segmentation.tflite", 1},
                                           ShippedCase{"selfie_segmentation.tflite", 2},
                                           ShippedCase{"selfie_segmentation_landscape.tflite", 2}),
                         [](const ::testing::TestParamInfo<ShippedCase>& info) {
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.')) + "_nnVersion" +
                                  std::to_string(info.param.nnVersion);
                         });

// A region of a photo in mask cells (the photos are 512 x 512, the mask 122 x 122) and the share
// of person cells it must have.
struct Region {
  const char* what;
  int x0, y0, x1, y1;
  bool person;
};

struct PhotoCase {
  const char* file;
  std::vector<Region> regions;
};
void PrintTo(const PhotoCase& c, std::ostream* os) { *os << c.file; }

class PhotoTest : public ::testing::TestWithParam<PhotoCase> {};

// The portrait model on the sample photos, fetched by scripts/fetch_photos.sh: the mask covers the
// person and leaves the background.
TEST_P(PhotoTest, MaskCoversThePersonAndNotTheBackground) {
  const std::string model = ShippedModel("selfie_segmentation.tflite");
  if (model.empty())
    GTEST_SKIP() << "selfie_segmentation.tflite not fetched; run scripts/fetch_models.sh";
  const std::string path = FetchedFile("VMX_PHOTO_DIR", "photos", GetParam().file);
  vmx::tool::Image photo;
  std::string error;
  if (vmx::tool::SniffFile(path) == vmx::tool::FileKind::kMissing) {
    GTEST_SKIP() << path << " not fetched; run scripts/fetch_photos.sh";
  }
  ASSERT_TRUE(vmx::tool::ReadPhoto(path, &photo, &error)) << error;
  ASSERT_EQ(photo.width, 512);
  ASSERT_EQ(photo.height, 512);
  vmx::tool::Nv12Frame nv12;
  vmx::tool::PhotoToNv12(photo, &nv12);

  ModelInfo info{};
  info.modelPath = model.c_str();
  info.nnVersion = 2;
  SegInitParams params{};
  params.modelInfo = &info;
  SegHandle handle = nullptr;
  ASSERT_EQ(SegInit(&handle, &params, 64), 0);
  Frame frame(512, 512);
  ASSERT_EQ(nv12.bytes.size(), frame.bytes.size());
  frame.bytes = nv12.bytes;
  frame.in.imageBuffer.ptr = frame.bytes.data();
  ASSERT_EQ(frame.Process(handle), 0);
  SegDestroy(&handle);
  for (const Region& r : GetParam().regions) {
    const double share = frame.PersonShare(r.x0, r.y0, r.x1, r.y1);
    if (r.person) {
      EXPECT_GE(share, 0.95) << r.what;
    } else {
      EXPECT_LE(share, 0.05) << r.what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Photos, PhotoTest,
    ::testing::Values(PhotoCase{"astronaut.png",
                                {{"face", 46, 20, 61, 38, true},
                                 {"suit below the badge", 14, 71, 48, 110, true},
                                 {"wall above the right shoulder", 71, 0, 88, 14, false},
                                 {"flag in the top left corner", 0, 0, 9, 14, false}}},
                      PhotoCase{"camera.png",
                                {{"face", 44, 20, 58, 34, true},
                                 {"coat", 5, 60, 31, 107, true},
                                 {"sky in the top right", 71, 2, 119, 24, false},
                                 {"grass in the bottom right", 100, 67, 120, 95, false}}}),
    [](const ::testing::TestParamInfo<PhotoCase>& info) {
      std::string name = info.param.file;
      return name.substr(0, name.find('.'));
    });

}  // namespace
