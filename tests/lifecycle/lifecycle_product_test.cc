// The product as it ships on the host: libVelmorandix.so names libZqNNAdapter.so as a library it
// needs, loads ours, and builds and releases an instance through the exported functions.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interface/velmorandix.h"
#include "tests/common/log_capture.h"
#include "tests/fake_adapter/model_file.h"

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
    path_ = dir_.Write("model.bin", fakenn::ModelBytes(2048));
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
  const std::string dotted = dir_.path() + "/./model.bin";
  info_.modelPath = dotted.c_str();
  SegHandle slot = &slot;
  EXPECT_EQ(SegInit(&slot, &params_, 64), -1);
  EXPECT_EQ(slot, nullptr);
  const std::vector<std::string> lines = log_.TextsWithoutLines();
  const std::vector<std::string> tail{"[E] IsRelativePath : it is not absulate path",
                                      "[E] ReadFile : file " + dotted + " is Relative path",
                                      "[E] InitNN : ReadFile fail", "[E] SegInit : InitNN Fail"};
  ASSERT_GE(lines.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - tail.size(), lines.end()), tail);
  EXPECT_EQ(log_.Count("open file Error"), 0u);
}

}  // namespace
