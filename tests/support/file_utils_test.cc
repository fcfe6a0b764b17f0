/*
 * Exercises the path rule, file reading, file size and image dumping against real files, checking
 * the log lines along with the results. Each FileUtilsTest case gets its own temporary directory,
 * which is removed again afterwards. The dump switch tests run in fresh processes, because
 * switches are read once per process and an earlier read would fix the answer.
 */
#include "support/file_utils.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/common/fresh_process.h"
#include "tests/common/log_capture.h"
#include "tests/support/logged_text.h"

namespace vmx {
namespace {

class FileUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/vmx-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so a file that is missing from created_ would leave
    // the directory behind.
    for (const std::string& file : created_) unlink(file.c_str());
    rmdir(dir_.c_str());
  }
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    created_.push_back(path);
    return path;
  }
  // A file that can't be opened reads as an empty string, the same as an empty file.
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
  std::vector<std::string> created_;
};

TEST_F(FileUtilsTest, RelativeLookingPathsAreRefusedBeforeOpening) {
  // Each path contains "./" somewhere, even "/data/cam./model.bin", where the dot ends a directory
  // name.
  for (const char* path : {"/data/./model.bin", "../model.bin", "/data/cam./model.bin", "./m"}) {
    SCOPED_TRACE(path);
    LogCapture log;
    char buffer[4];
    EXPECT_FALSE(ReadFile(path, buffer, 4));
    // Two lines in this order: the path check logs first, then ReadFile reports the refusal.
    EXPECT_EQ(log.TextsWithoutLines(),
              (std::vector<std::string>{
                  LoggedText(kLogItIsNotAbsulatePath, "IsRelativePath"),
                  std::string("[E] ReadFile : file ") + path + " is Relative path"}));
  }
}

TEST_F(FileUtilsTest, PathRule) {
  // Null counts as relative, so the check refuses it along with the bad paths.
  EXPECT_TRUE(IsRelativePath(nullptr));
  EXPECT_TRUE(IsRelativePath("a/../b"));
  EXPECT_FALSE(IsRelativePath("model.bin"));  // no "./": counts as absolute
  EXPECT_FALSE(IsRelativePath("/data/model.v2.bin"));
  // The dot is followed by a letter and not by a slash, so a hidden directory passes.
  EXPECT_FALSE(IsRelativePath("/data/.hidden/model"));
}

TEST_F(FileUtilsTest, PathWithoutDotSlashIsOpened) {
  LogCapture log;
  char buffer[4];
  // The one logged line comes from the failed open, which shows that the name got past the path
  // check.
  EXPECT_FALSE(ReadFile("vmx-no-such-model.bin", buffer, 4));
  EXPECT_EQ(log.TextsWithoutLines(),
            std::vector<std::string>{"[E] ReadFile : open file Error:vmx-no-such-model.bin!"});
}

TEST_F(FileUtilsTest, ReadsExactlyTheLengthAsked) {
  const std::string path = WriteFile("model.bin", "0123456789");
  // The file has 10 bytes: shorter reads and a read of 0 succeed, while 11 is one too many and
  // fails.
  struct {
    int32_t length;
    bool ok;
  } cases[] = {{10, true}, {4, true}, {0, true}, {11, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    LogCapture log;
    std::vector<char> buffer(16, '#');
    EXPECT_EQ(ReadFile(path.c_str(), buffer.data(), c.length), c.ok);
    if (c.ok) {
      // The '#' filler exposes writes past the length: for 4 the buffer must read "0123" followed
      // by seven '#'. After a failed read the contents are not checked.
      EXPECT_EQ(std::string(buffer.data(), 11),
                std::string("0123456789", c.length) + std::string(11 - c.length, '#'));
      EXPECT_EQ(log.TextsWithoutLines(),
                std::vector<std::string>{"[D] ReadFile : read " + path + " success."});
    } else {
      EXPECT_EQ(log.TextsWithoutLines(),
                std::vector<std::string>{"[E] ReadFile : read file Error:" + path + "!"});
    }
  }
}

TEST_F(FileUtilsTest, NegativeLengthIsRefused) {
  const std::string path = WriteFile("model.bin", "0123");
  LogCapture log;
  char buffer[4];
  EXPECT_FALSE(ReadFile(path.c_str(), buffer, -1));
  EXPECT_EQ(log.Count("invalid buffer"), 1u);
}

// A result of 0 does not tell an empty file from a missing one or a null path.
TEST_F(FileUtilsTest, FileSize) {
  EXPECT_EQ(GetFileSize(WriteFile("seven", "1234567").c_str()), 7);
  EXPECT_EQ(GetFileSize(WriteFile("empty", "").c_str()), 0);
  EXPECT_EQ(GetFileSize((dir_ + "/missing").c_str()), 0);
  EXPECT_EQ(GetFileSize(nullptr), 0);
}

TEST_F(FileUtilsTest, DumpWritesRawElementsAndTruncates) {
  const std::string path = dir_ + "/dump.yuv";
  // Registered by hand, since DumpImageYuv creates this file and not WriteFile.
  created_.push_back(path);
  const float values[3] = {0.0f, 255.0f, -1.5f};
  DumpImageYuv(path.c_str(), values, sizeof(float), 3);
  EXPECT_EQ(Slurp(path), std::string(reinterpret_cast<const char*>(values), sizeof(values)));
  const unsigned char bytes[2] = {7, 9};
  // The first dump left 12 bytes in the same file; exactly 2 may remain now, so the file must be
  // truncated and not overwritten in part.
  DumpImageYuv(path.c_str(), bytes, 1, 2);
  EXPECT_EQ(Slurp(path), "\x07\x09");
}

TEST_F(FileUtilsTest, DumpIntoMissingDirectoryLogsOnceAndReturns) {
  LogCapture log;
  const unsigned char bytes[2] = {1, 2};
  DumpImageYuv((dir_ + "/no/such/dir/x.yuv").c_str(), bytes, 1, 2);
  EXPECT_EQ(log.TextsWithoutLines(),
            std::vector<std::string>{"[E] DumpImageYuv : DumpImageYuv open output file failed!"});
}

TEST(DumpPointTest, OffByDefault) {
  // The variable is cleared inside the new process, before anything there reads the switches.
  EXPECT_IN_FRESH_PROCESS({
    unsetenv("vendor.camera.kvo.Velmorandix.dumpfile.enable");
    LogCapture log;
    const unsigned char bytes[1] = {1};
    DumpIfEnabled("vmx-probe.yuv", bytes, 1, 1);
    struct stat info;
    return log.Lines().empty() &&
           stat("/data/vendor/camera/img/velmorandix/vmx-probe.yuv", &info) != 0;
  });
}

TEST(DumpPointTest, WritesIntoTheDumpDirectoryWhenOn) {
  struct stat info;
  const bool present = stat(kDumpDir, &info) == 0;
  // Without the directory and without root the dump can't be written, so the test is skipped and
  // does not fail.
  if (!present && geteuid() != 0) {
    GTEST_SKIP() << kDumpDir << " is missing and only root may create it";
  }
  // The directory is removed only if this block created it, so one that was there before stays.
  // The probe path is joined without a separator, so kDumpDir must end in a slash.
  EXPECT_IN_FRESH_PROCESS({
    setenv("vendor.camera.kvo.Velmorandix.dumpfile.enable", "1", 1);
    const bool made =
        stat(kDumpDir, &info) != 0 && system("mkdir -p /data/vendor/camera/img/velmorandix") == 0;
    const std::string path = std::string(kDumpDir) + "vmx-probe.yuv";
    const unsigned char bytes[3] = {4, 5, 6};
    LogCapture log;
    DumpIfEnabled("vmx-probe.yuv", bytes, 1, 3);
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    unlink(path.c_str());
    if (made) rmdir(kDumpDir);
    return log.Lines().empty() && content == "\x04\x05\x06";
  });
}

}  // namespace
}  // namespace vmx
