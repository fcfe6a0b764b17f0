// Runs the built velmorandix-seg as a user would and checks exit codes, messages and outputs.
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>

#include "tests/tools/tool_runner.h"
#include "tests/tools/tool_test_util.h"
#include "tools/photos/image_io.h"
#include "tools/photos/nv12.h"

namespace vmx {
namespace tool {
namespace {

// The model the host adapter runs; the tests that need a segmentation that succeeds skip without
// it.
std::string ModelPath() { return SourceFile("third_party/models/selfie_segmentation.tflite"); }

// The regular files under |root|, relative to it, sorted.
std::vector<std::string> ListFiles(const std::string& root) {
  static std::vector<std::string>* found;
  static size_t skip;
  std::vector<std::string> files;
  found = &files;
  skip = root.size() + 1;
  nftw(
      root.c_str(),
      [](const char* path, const struct stat* info, int, struct FTW*) {
        if (S_ISREG(info->st_mode)) found->push_back(path + skip);
        return 0;
      },
      16, FTW_PHYS);
  std::sort(files.begin(), files.end());
  return files;
}

// The offset of the JPEG marker 0xff |code|, found by walking the segments from the start.
size_t FindJpegSegment(const std::vector<uint8_t>& jpeg, uint8_t code) {
  for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xff;
       at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3])) {
    if (jpeg[at + 1] == code) return at;
  }
  ADD_FAILURE() << "no JPEG marker 0xff" << std::hex << int{code};
  return 0;
}

void PutBigEndian(std::vector<uint8_t>* bytes, size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) {
    (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

// |png| with the size in its header changed to |width| x |height|.
std::vector<uint8_t> PngOfSize(std::vector<uint8_t> png, uint32_t width, uint32_t height) {
  PutBigEndian(&png, 16, width, 4);  // IHDR: width, height, then its CRC
  PutBigEndian(&png, 20, height, 4);
  PutBigEndian(&png, 29, static_cast<uint32_t>(crc32(0, &png[12], 17)), 4);
  return png;
}

struct ErrorCase {
  ErrorCase(const char* name, std::vector<std::string> args, int exitCode, const char* message,
            std::vector<std::string> left = {}, bool unprivileged = false)
      : name(name),
        args(std::move(args)),
        exitCode(exitCode),
        message(message),
        left(std::move(left)),
        unprivileged(unprivileged) {}
  const char* name;
  std::vector<std::string> args;  // "@MODEL" stands for a model the adapter loads
  int exitCode;
  const char* message;            // part of stderr
  std::vector<std::string> left;  // the files the run leaves, relative to its directory
  bool unprivileged;              // see RunTool
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ToolErrorTest : public testing::TestWithParam<ErrorCase> {
 protected:
  void SetUp() override {
    // Files the cases name, relative to the run's directory.
    std::string error;
    ASSERT_TRUE(WritePng(dir_.File("photo.png"), MakePhoto(32, 24, 3, 1), &error)) << error;
    std::vector<uint8_t> png = ReadBytes(dir_.File("photo.png"));
    png.resize(png.size() - 40);
    WriteBytes(dir_.File("truncated.png"), png);
    WriteBytes(dir_.File("notes.txt"), {'h', 'i', '\n'});
    WriteBytes(dir_.File("frame.nv12"), std::vector<uint8_t>(64 * 48 * 3 / 2 + 5, 128));
    WriteBytes(dir_.File("empty.nv12"), {});
    WriteBytes(dir_.File("empty.model"), {});
    WriteBytes(dir_.File("garbage.model"), std::vector<uint8_t>(4096, 'v'));
    WriteBytes(dir_.File("locked.model"), std::vector<uint8_t>(4096, 'v'));
    chmod(dir_.File("locked.model").c_str(), 0);
    // Unreadable inputs, a photo and one that would be probed as a clip.
    WriteBytes(dir_.File("locked.png"), ReadBytes(dir_.File("photo.png")));
    WriteBytes(dir_.File("locked.mp4"), std::vector<uint8_t>(4096, 'v'));
    chmod(dir_.File("locked.png").c_str(), 0);
    chmod(dir_.File("locked.mp4").c_str(), 0);
    ASSERT_EQ(mkfifo(dir_.File("fifo.model").c_str(), 0644), 0);
    mkdir(dir_.File("subdir").c_str(), 0755);
    mkdir(dir_.File("ro").c_str(), 0555);
    // The third of a frame's four images cannot be written.
    mkdir(dir_.File("blocked").c_str(), 0755);
    mkdir(dir_.File("blocked/good-overlay.png").c_str(), 0755);

    ASSERT_TRUE(WriteJpeg(dir_.File("good.jpg"), MakePhoto(64, 48, 3, 5), 90, &error)) << error;
    const std::vector<uint8_t> jpeg = ReadBytes(dir_.File("good.jpg"));
    WriteBytes(dir_.File("cut.jpg"), {jpeg.begin(), jpeg.begin() + jpeg.size() / 2});
    std::vector<uint8_t> corrupt = jpeg;
    for (size_t i = FindJpegSegment(jpeg, 0xda) + 40; i + 2 < corrupt.size(); i += 7) {
      corrupt[i] ^= 0x5a;
    }
    WriteBytes(dir_.File("entropy.jpg"), corrupt);
    // Headers that declare 16000 x 16000 pixels over a few bytes of data.
    std::vector<uint8_t> huge = jpeg;
    const size_t frame = FindJpegSegment(jpeg, 0xc0);
    PutBigEndian(&huge, frame + 5, 16000, 2);
    PutBigEndian(&huge, frame + 7, 16000, 2);
    WriteBytes(dir_.File("huge.jpg"), huge);
    ASSERT_TRUE(WritePng(dir_.File("small.png"), MakePhoto(4, 4, 3, 6), &error)) << error;
    const std::vector<uint8_t> smallPng = ReadBytes(dir_.File("small.png"));
    WriteBytes(dir_.File("huge.png"), PngOfSize(smallPng, 16000, 16000));
    // Few pixels, but a side beyond libpng's limit.
    WriteBytes(dir_.File("wide.png"), PngOfSize(smallPng, 2000000, 1));
  }
  TempDir dir_;
};

// Every case fails with its line and status, prints no line of success and leaves no file but
// those it names.
TEST_P(ToolErrorTest, FailsCleanlyWithAMessage) {
  std::vector<std::string> args = GetParam().args;
  for (std::string& arg : args) {
    if (arg != "@MODEL") continue;
    arg = ModelPath();
    if (arg.empty()) GTEST_SKIP() << "no model: run scripts/fetch_models.sh";
  }
  const std::vector<std::string> before = ListFiles(dir_.path());
  const ToolRun run = RunTool(dir_, args, {}, GetParam().unprivileged);
  if (run.exitCode == kCannotDropPrivilege) GTEST_SKIP() << "cannot drop root's file override";
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err;
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("images in"), std::string::npos) << run.out;
  std::vector<std::string> made;
  for (const std::string& file : ListFiles(dir_.path())) {
    if (file != "stdout.txt" && file != "stderr.txt" &&
        !std::binary_search(before.begin(), before.end(), file))
      made.push_back(file);
  }
  EXPECT_EQ(made, GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolErrorTest,
    testing::Values(
        // "no input file", or "no model" before scripts/fetch_models.sh (cli_test has both).
        ErrorCase{"no_arguments", {}, 2, "Try 'velmorandix-seg --help'"},
        ErrorCase{
            "bad_angle", {"--model", "m", "--angle", "45", "photo.png"}, 2, "0, 90, 180 or 270"},
        ErrorCase{
            "bad_nn_version", {"--model", "m", "--nn-version", "0", "photo.png"}, 2, "1 or 2"},
        ErrorCase{"unknown_option",
                  {"--model", "m", "--fast", "photo.png"},
                  2,
                  "unknown option '--fast'"},
        ErrorCase{"stride_below_width",
                  {"--model", "m", "--size", "64x48", "--stride", "32", "frame.nv12"},
                  2,
                  "at least the width"},
        // Each side would wrap to 640 x 480 in 32 bits.
        ErrorCase{"size_beyond_32_bits",
                  {"--model", "m", "--size", "4294967936x4294967776", "frame.nv12"},
                  2,
                  "bad value '4294967936x4294967776' for --size: expected WxH, each 2 to 65536"},
        ErrorCase{"frames_beyond_32_bits",
                  {"--model", "m", "--synthetic", "64x48", "--frames", "4294967297"},
                  2,
                  "bad value '4294967297' for --frames"},
        ErrorCase{"missing_photo", {"--model", "m", "absent.png"}, 1, "absent.png: No such file"},
        ErrorCase{"directory_as_photo", {"--model", "m", "subdir"}, 1, "not a regular file"},
        ErrorCase{"not_an_image", {"--model", "m", "notes.txt"}, 1, "neither a PNG nor a JPEG"},
        ErrorCase{"unreadable_photo",
                  {"--model", "m", "locked.png"},
                  1,
                  "locked.png: Permission denied",
                  {},
                  true},
        ErrorCase{"unreadable_clip",
                  {"--model", "m", "locked.mp4"},
                  1,
                  "locked.mp4: Permission denied",
                  {},
                  true},
        ErrorCase{"size_mismatch",
                  {"--model", "m", "--size", "64x48", "frame.nv12"},
                  1,
                  "4613 bytes, which is not a whole number"},
        ErrorCase{"huge_frame",
                  {"--model", "m", "--size", "64x48", "--stride", "1048576", "--scanline",
                   "1048576", "frame.nv12"},
                  1,
                  "more than this tool reads"},
        ErrorCase{"empty_raw_file",
                  {"--model", "m", "--size", "64x48", "empty.nv12"},
                  1,
                  "holds 0 bytes"},
        ErrorCase{"missing_model",
                  {"--model", "absent.model", "photo.png"},
                  1,
                  "model absent.model: No such file"},
        ErrorCase{"empty_model",
                  {"--model", "empty.model", "photo.png"},
                  1,
                  "model empty.model: the file is empty"},
        ErrorCase{"fifo_model",
                  {"--model", "fifo.model", "photo.png"},
                  1,
                  "model fifo.model: a FIFO, not a model file"},
        ErrorCase{"directory_model",
                  {"--model", "subdir", "photo.png"},
                  1,
                  "model subdir: a directory, not a model file"},
        ErrorCase{"device_model",
                  {"--model", "/dev/null", "photo.png"},
                  1,
                  "model /dev/null: a character device, not a model file"},
        ErrorCase{"unreadable_model",
                  {"--model", "locked.model", "photo.png"},
                  1,
                  "model locked.model: Permission denied",
                  {},
                  true},
        ErrorCase{"model_adapter_refuses",
                  {"--model", "garbage.model", "photo.png"},
                  1,
                  "could not load the model"},
        ErrorCase{"cut_jpeg",
                  {"--model", "@MODEL", "--out", "o", "cut.jpg"},
                  1,
                  "cut.jpg: corrupt JPEG file (the file ends before the image does)"},
        ErrorCase{"corrupt_entropy_jpeg",
                  {"--model", "@MODEL", "--out", "o", "entropy.jpg"},
                  1,
                  "entropy.jpg: corrupt JPEG file (Corrupt JPEG data: "},
        ErrorCase{"huge_jpeg",
                  {"--model", "@MODEL", "--out", "o", "huge.jpg"},
                  1,
                  "huge.jpg: JPEG of 16000x16000 pixels is more than the limit of 67108864 pixels "
                  "(--max-pixels)"},
        ErrorCase{"huge_png",
                  {"--model", "@MODEL", "--out", "o", "huge.png"},
                  1,
                  "huge.png: PNG of 16000x16000 pixels is more than the limit of 67108864 pixels"},
        ErrorCase{"png_side_over_limit",
                  {"--model", "@MODEL", "--out", "o", "wide.png"},
                  1,
                  "wide.png: not a readable PNG file (Invalid IHDR data: Image width exceeds user "
                  "limit"},
        ErrorCase{"photo_over_max_pixels",
                  {"--model", "@MODEL", "--max-pixels", "3071", "--out", "o", "good.jpg"},
                  1,
                  "good.jpg: JPEG of 64x48 pixels is more than the limit of 3071 pixels"},
        ErrorCase{
            "corrupt_among_good",
            {"--model", "@MODEL", "--out", "o", "cut.jpg", "good.jpg"},
            1,
            "cut.jpg: corrupt JPEG file",
            {"o/good-mask-full.png", "o/good-mask.png", "o/good-overlay.png", "o/good-rgb.png"}},
        // A missing photo fails alone: the batch goes on and ends in failure, naming it again.
        ErrorCase{
            "missing_among_good",
            {"--model", "@MODEL", "--out", "o", "absent.png", "good.jpg"},
            1,
            "1 input(s) could not be read: absent.png",
            {"o/good-mask-full.png", "o/good-mask.png", "o/good-overlay.png", "o/good-rgb.png"}},
        ErrorCase{"read_only_out",
                  {"--model", "@MODEL", "--out", "ro", "good.jpg"},
                  1,
                  "good.jpg: cannot write ro/good-mask.png (Permission denied)",
                  {},
                  true},
        ErrorCase{"one_image_unwritable",
                  {"--model", "@MODEL", "--out", "blocked", "good.jpg"},
                  1,
                  "good.jpg: cannot write blocked/good-overlay.png"},
        ErrorCase{"dumps_missing_dir", {"dumps", "absent"}, 1, "absent: not a directory"},
        ErrorCase{"dumps_empty_dir", {"dumps", "subdir"}, 1, "no dump files in subdir"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(ToolTest, BypassModeIsReportedNotPassedOffAsAResult) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(WritePng(dir.File("photo.png"), MakePhoto(32, 24, 3, 1), &error)) << error;
  WriteBytes(dir.File("m"), {1, 2, 3});
  const ToolRun run = RunTool(dir, {"--model", "m", "photo.png"},
                              {"vendor.camera.kvo.Velmorandix.Bypass.enable=1"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Bypass Velmorandix."), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("segments nothing"), std::string::npos) << run.err;
}

TEST(ToolTest, HelpDescribesTheOptions) {
  TempDir dir;
  const ToolRun run = RunTool(dir, {"--help"});
  EXPECT_EQ(run.exitCode, 0);
  for (const char* option : {"--size", "--stride", "--scanline", "--angle", "--nn-version",
                             "--model", "--out", "--quiet", "--json", "--max-pixels", "dumps"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
  // The model has a default: no usage line shows it as required.
  EXPECT_EQ(run.out.find("velmorandix-seg --model"), std::string::npos)
      << run.out.substr(0, run.out.find('\n'));
  EXPECT_NE(run.out.find("in the stored\n"), std::string::npos) << "the masks' orientation";
}

TEST(ToolTest, DumpsBecomeImagesAndMissingOnesAreNoted) {
  TempDir dir;
  mkdir(dir.File("dumps").c_str(), 0755);
  WriteBytes(dir.File("dumps/conn.yuv"), std::vector<uint8_t>(122 * 122, 255));
  const ToolRun run = RunTool(dir, {"dumps", "--out", "views", "dumps"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("YUVResize.yuv: not in dumps, skipped"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("1 dump file(s) converted"), std::string::npos) << run.out;
  const Image conn = ReadPng(dir.File("views/conn.png"));
  EXPECT_EQ(conn.width, 122);
  WriteBytes(dir.File("dumps/0.yuv"), std::vector<uint8_t>(10, 0));
  const ToolRun wrong = RunTool(dir, {"dumps", "--out", "views", "dumps"});
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_NE(wrong.err.find("10 bytes, expected 59536"), std::string::npos) << wrong.err;
}

// Segmentations that succeed need a model the adapter loads.
class ToolModelTest : public testing::Test {
 protected:
  void SetUp() override {
    model_ = ModelPath();
    if (model_.empty()) GTEST_SKIP() << "no model: run scripts/fetch_models.sh";
  }
  std::string model_;
  TempDir dir_;
};

TEST_F(ToolModelTest, PhotosGiveFourImagesAndTheLibrarySeesThePhoto) {
  // A grey 488 x 488 photo passes the library's resize unchanged and its conversion exactly, so
  // the RGB image the library returns is the photo itself.
  Image grey = MakePhoto(488, 488, 1, 2);
  std::string error;
  ASSERT_TRUE(WritePng(dir_.File("grey.png"), grey, &error)) << error;
  ASSERT_TRUE(WriteJpeg(dir_.File("odd.jpg"), MakePhoto(75, 51, 3, 3), 90, &error)) << error;
  const ToolRun run = RunTool(dir_, {"--model", model_, "--out", "o", "grey.png", "odd.jpg"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("grey.png: person "), std::string::npos) << run.out;
  EXPECT_NE(
      run.out.find("odd.jpg (odd side: padded to 76x52 by repeating the last column and row)"),
      std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("NN_RUN"), std::string::npos) << run.out;
  const Image rgb = ReadPng(dir_.File("o/grey-rgb.png"));
  ASSERT_EQ(rgb.width, 488);
  ASSERT_EQ(rgb.height, 488);
  for (size_t p = 0; p < grey.pixels.size(); ++p) {
    ASSERT_EQ(rgb.pixels[p * 3 + 1], grey.pixels[p]) << "pixel " << p;
  }
  struct Expected {
    const char* name;
    int width, height;
  };
  for (const Expected& e : {Expected{"grey-mask", 122, 122}, Expected{"grey-mask-full", 488, 488},
                            Expected{"grey-overlay", 488, 488}, Expected{"odd-mask", 122, 122},
                            Expected{"odd-mask-full", 75, 51}, Expected{"odd-overlay", 75, 51},
                            Expected{"odd-rgb", 488, 488}}) {
    const Image image = ReadPng(dir_.File(std::string("o/") + e.name + ".png"));
    EXPECT_EQ(image.width, e.width) << e.name;
    EXPECT_EQ(image.height, e.height) << e.name;
  }
}

TEST_F(ToolModelTest, RawFramesBackToBackWithJson) {
  // Two padded 64 x 48 frames; the padding holds a value no pixel has.
  const uint32_t width = 64, height = 48, stride = 80, scanline = 56;
  std::vector<uint8_t> file;
  for (int f = 0; f < 2; ++f) {
    std::vector<uint8_t> frame(Nv12FrameBytes(height, stride, scanline), 3);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x)
        frame[y * stride + x] = static_cast<uint8_t>(100 + 50 * f);
    }
    for (uint32_t y = 0; y < height / 2; ++y) {
      for (uint32_t x = 0; x < width; ++x) frame[(scanline + y) * stride + x] = 128;
    }
    file.insert(file.end(), frame.begin(), frame.end());
  }
  WriteBytes(dir_.File("two.nv12"), file);
  const ToolRun run =
      RunTool(dir_, {"--model", model_, "--size", "64x48", "--stride", "80", "--scanline", "56",
                     "--angle", "90", "--json", "--out", "o", "two.nv12"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(
      run.out.find("{\"frame\":0,\"input\":\"two.nv12\",\"index\":0,\"ok\":true,\"person_share\":"),
      std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("{\"frame\":1,\"input\":\"two.nv12\",\"index\":1,\"ok\":true"),
            std::string::npos);
  EXPECT_NE(run.out.find("\"NN_RUN\":"), std::string::npos);
  EXPECT_NE(run.out.find("{\"summary\":true,\"frames\":2,\"failed\":0,"), std::string::npos)
      << run.out;
  for (const char* frame : {"0000", "0001"}) {
    const Image overlay = ReadPng(dir_.File(std::string("o/two-") + frame + "-overlay.png"));
    EXPECT_EQ(overlay.width, 64);
    EXPECT_EQ(overlay.height, 48);
    // The library's RGB image is the frame's flat grey: the padding bytes never reach it.
    const Image rgb = ReadPng(dir_.File(std::string("o/two-") + frame + "-rgb.png"));
    EXPECT_EQ(rgb.pixels[0], frame[3] == '0' ? 100 : 150) << frame;
    EXPECT_EQ(rgb.pixels[rgb.pixels.size() - 1], frame[3] == '0' ? 100 : 150) << frame;
  }
}

TEST_F(ToolModelTest, QuietPrintsNothingAndAnUnwritableOutFails) {
  const ToolRun quiet = RunTool(
      dir_, {"--model", model_, "--synthetic", "96x64", "--frames", "2", "--quiet", "--out", "q"});
  EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(SniffFile(dir_.File("q/synthetic-0001-mask.png")), FileKind::kPng);
  WriteBytes(dir_.File("file"), {1});
  const ToolRun blocked =
      RunTool(dir_, {"--model", model_, "--synthetic", "96x64", "--out", "file"});
  EXPECT_EQ(blocked.exitCode, 1);
  EXPECT_NE(blocked.err.find("file is not a directory"), std::string::npos) << blocked.err;
}

TEST_F(ToolModelTest, CorruptPhotoAmongGoodOnesFailsThatFrameOnly) {
  std::string error;
  ASSERT_TRUE(WritePng(dir_.File("good.png"), MakePhoto(40, 30, 3, 4), &error)) << error;
  std::vector<uint8_t> png = ReadBytes(dir_.File("good.png"));
  png.resize(png.size() / 2);
  WriteBytes(dir_.File("cut.png"), png);
  const ToolRun run = RunTool(dir_, {"--model", model_, "--out", "o", "cut.png", "good.png"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cut.png: corrupt PNG"), std::string::npos) << run.err;
  EXPECT_EQ(SniffFile(dir_.File("o/good-mask.png")), FileKind::kPng);
}

}  // namespace
}  // namespace tool
}  // namespace vmx
