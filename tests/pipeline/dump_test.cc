// The eight debug dumps of a frame. The switch table is read once per process, so each case runs
// in a fresh process with the dumpfile property on; the dump directory is a fixed system path, so
// these cases hold a CTest lock on it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/file_utils.h"
#include "tests/common/fresh_process.h"
#include "tests/pipeline/pipeline_fixture.h"

namespace vmxtest {
namespace {

// Frames are processed in a child process with dumps switched on, and the files they leave are
// compared with the handle's buffers and with stage results worked out separately. A child body
// reports failures on stderr and through the bool it returns. The tests work on the real dump
// directory, so they create it or move it aside and then put things back as they were. The order
// of this list matters, because the expected contents and sizes are matched to it by index.
const char* const kDumpFiles[] = {
    "YUVResize.yuv",   "1.yuv",          "RotateRGB.yuv", "inputData.yuv",
    "netOutFloat.yuv", "netOut0255.yuv", "conn.yuv",      "0.yuv"};

// Adds no separator, so kDumpDir has to end in a slash.
std::string DumpPath(const char* name) { return std::string(vmx::kDumpDir) + name; }

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// A file that cannot be opened gives an empty string, so a missing dump shows up as a wrong size.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <typename T>
std::string Bytes(const T* data, size_t count) {
  // count is in elements, not bytes: 10 floats give 40 bytes.
  return std::string(reinterpret_cast<const char*>(data), count * sizeof(T));
}

void RemoveDumps() {
  // The result of unlink is ignored, so files that are not there do no harm.
  for (const char* name : kDumpFiles) unlink(DumpPath(name).c_str());
}

// Returns ok unchanged so that callers can collect it with &=, which does not short-circuit: later
// checks still run and print after one has failed.
bool Report(bool ok, const std::string& what) {
  if (!ok) fprintf(stderr, "failed: %s\n", what.c_str());
  return ok;
}

class DumpTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    // Set in the parent before the child starts, so the child has it in its environment when the
    // switches are first read.
    setenv("vendor.camera.kvo.Velmorandix.dumpfile.enable", "1", 1);
  }
};

TEST_F(DumpTest, EightFilesHoldTheFramesBuffersAndTheNextFrameOverwritesThem) {
  const bool present = Exists(vmx::kDumpDir);
  // Skips instead of failing, since the child could not create the directory either.
  if (!present && geteuid() != 0) {
    GTEST_SKIP() << vmx::kDumpDir << " is missing and only root may create it";
  }
  EXPECT_IN_FRESH_PROCESS({
    const bool made =
        !Exists(vmx::kDumpDir) && system("mkdir -p /data/vendor/camera/img/velmorandix") == 0;
    bool ok = true;
    RemoveDumps();
    // Each frame after the first must replace the files the one before it left.
    for (int32_t nnVersion : {1, 2}) {
      SegHandle handle = MakeHandle(nnVersion);
      vmx::AlgoHandle* algo = Algo(handle);
      // Makes the fake network's output follow from its input. The channel 2, the offset 128 and
      // the scale 0.0625 are passed again to EchoChannel and ComputeStages below and must stay the
      // same in both places.
      fakenn::SetRunEchoInputChannel(2);
      fakenn::SetQuantParam(128, 0.0625f);
      for (int32_t angle : {90, 0}) {
        const std::string what =
            "nnVersion " + std::to_string(nnVersion) + " angle " + std::to_string(angle) + ": ";
        Frame call(640, 480, 640, 480, angle);
        call.PaintFigure();
        // Copied before Process runs, so the expected stages start from the pixels as painted.
        const std::vector<uint8_t> original = call.pixels;
        LogCapture log;
        ok &= Report(call.Process(handle) == 0, what + "frame result");
        ok &= Report(log.Count("[E]") == 0, what + "no error line");
        const StageOutputs expected = ComputeStages(
            call, original, nnVersion,
            EchoChannel(fakenn::CallsOf(fakenn::Call::kRun).back().data, nnVersion, 2), 128,
            0.0625f);
        // Entry k belongs to kDumpFiles[k]. The last one comes from a different buffer by version:
        // netOutRotateFloat for 1, the caller's mask otherwise. The check after the loop requires
        // both to equal the final mask.
        const std::string contents[8] = {
            Bytes(algo->buffNV12Resized, vmx::kNV12Bytes),
            Bytes(call.rgb.data(), vmx::kRgbBytes),
            Bytes(algo->buffRgbRotated, vmx::kRgbBytes),
            Bytes(fakenn::TensorData(algo->inputTensor), vmx::kRgbBytes),
            Bytes(expected.scores.data(), vmx::kMaskCount),
            Bytes(expected.thresholded.data(), vmx::kMaskCount),
            Bytes(expected.filtered.data(), vmx::kMaskCount),
            Bytes(nnVersion == 1 ? algo->netOutRotateFloat : call.mask.data(), vmx::kMaskCount)};
        const size_t sizes[8] = {357216, 714432, 714432, 714432, 59536, 59536, 14884, 59536};
        for (int k = 0; k < 8; ++k) {
          // Read back before the next frame runs, because that frame writes to the same names.
          const std::string file = Slurp(DumpPath(kDumpFiles[k]));
          ok &= Report(file.size() == sizes[k],
                       what + kDumpFiles[k] + " size " + std::to_string(file.size()));
          ok &= Report(file == contents[k], what + kDumpFiles[k] + " content");
        }
        ok &= Report(Bytes(call.mask.data(), vmx::kMaskCount) == contents[7],
                     what + "0.yuv is the final mask");
      }
    }
    RemoveDumps();
    if (made) rmdir(vmx::kDumpDir);
    return ok;
  });
}

// Every check of a frame comes before its first stage: a frame refused for its RGB buffer writes
// no dump, not even the resized frame's.
TEST_F(DumpTest, AFrameRefusedForItsRgbBufferWritesNone) {
  if (!Exists(vmx::kDumpDir) && geteuid() != 0) {
    GTEST_SKIP() << vmx::kDumpDir << " is missing and only root may create it";
  }
  EXPECT_IN_FRESH_PROCESS({
    const bool made =
        !Exists(vmx::kDumpDir) && system("mkdir -p /data/vendor/camera/img/velmorandix") == 0;
    RemoveDumps();
    SegHandle handle = MakeHandle(1);
    Frame call(480, 480, 512, 496, 90);
    call.PaintFigure();
    call.rgbImage.imageBuffer.size = vmx::kRgbBytes - 1;
    LogCapture log;
    bool ok = Report(call.Process(handle) == -1, "frame result");
    ok &= Report(log.Count("[E]") == 1 && log.Count("invalid pOut2Buffer(") == 1,
                 "one line, the RGB buffer's");
    for (const char* name : kDumpFiles) {
      // RemoveDumps ran before the frame, so a file found here was written by the refused frame
      // itself. The RGB buffer is just one byte short of kRgbBytes, the smallest shortfall there
      // can be.
      ok &= Report(!Exists(DumpPath(name)), std::string(name) + " was written");
    }
    RemoveDumps();
    if (made) rmdir(vmx::kDumpDir);
    return ok;
  });
}

// With no directory, each of the eight dumps fails to open its file and logs one error, yet
// Process still returns 0: a failed dump does not fail the frame.
TEST_F(DumpTest, MissingDirectoryLogsEachDumpAndTheFrameSucceeds) {
  // Move an existing dump directory aside for the run and put it back afterwards.
  const std::string aside =
      std::string("/data/vendor/camera/img/velmorandix.aside-") + std::to_string(getpid());
  const bool present = Exists(vmx::kDumpDir);
  // Renaming within the same parent directory moves no file data, and the process id in the new
  // name keeps separate runs apart.
  if (present && rename("/data/vendor/camera/img/velmorandix", aside.c_str()) != 0) {
    GTEST_SKIP() << vmx::kDumpDir << " exists and cannot be moved aside";
  }
  EXPECT_IN_FRESH_PROCESS({
    SegHandle handle = MakeHandle(1);
    Frame call(640, 480, 640, 480, 0);
    call.PaintFigure();
    LogCapture log;
    const bool ok = call.Process(handle) == 0;
    return Report(ok, "frame result") &&
           Report(log.Count("[E] DumpImageYuv : ") == 8 &&
                      log.Count("DumpImageYuv open output file failed!") == 8,
                  "eight open failures");
  });
  // Done in the parent, outside the child's body, so a failed check in there does not leave the
  // directory under its temporary name.
  if (present) rename(aside.c_str(), "/data/vendor/camera/img/velmorandix");
}

}  // namespace
}  // namespace vmxtest
