// compare's and eval's parts that need no run of the tool: names kept as valid UTF-8, ids that
// stay inside the output folder, the frame comparison, the corpus walk and the manifest.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/tools/tool_test_util.h"
#include "tools/corpus/compare.h"
#include "tools/corpus/corpus.h"
#include "tools/corpus/files.h"
#include "tools/corpus/index.h"
#include "tools/photos/image_io.h"
#include "tools/scoring/metrics.h"

namespace vmx {
namespace tool {
namespace {

TEST(EscapeBytesTest, NamesThatAreNotUtf8BecomeTextAndComeBack) {
  struct Case {
    std::string bytes, reversible, lossy;
  };
  const Case cases[] = {
      {"plain.mp4", "plain.mp4", "plain.mp4"},
      {"caf\xc3\xa9.png", "caf\xc3\xa9.png", "caf\xc3\xa9.png"},  // UTF-8 stays
      {"100%.png", "100%25.png", "100%.png"},
      {"a\xff"
       "b",
       "a%FFb", "a%FFb"},
      {"\xc3", "%C3", "%C3"},                      // a sequence cut short
      {"\xc0\xaf", "%C0%AF", "%C0%AF"},            // an overlong "/"
      {"\xed\xa0\x80", "%ED%A0%80", "%ED%A0%80"},  // a UTF-16 surrogate
      {"\xf0\x9f\x99\x82", "\xf0\x9f\x99\x82", "\xf0\x9f\x99\x82"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeBytes(c.bytes, true), c.reversible) << c.reversible;
    EXPECT_EQ(EscapeBytes(c.bytes, false), c.lossy) << c.reversible;
    EXPECT_EQ(UnescapeBytes(EscapeBytes(c.bytes, true)), c.bytes) << c.reversible;
    // Both forms go into JSON without the library refusing them.
    EXPECT_NO_THROW(nlohmann::json(EscapeBytes(c.bytes, true)).dump()) << c.reversible;
  }
}

TEST(CleanRelativePathTest, OnlyPathsThatStayInsideTheFolder) {
  for (const char* good : {"a", "clips/walk.mp4", "a..b/c", ".hidden/x"}) {
    EXPECT_TRUE(CleanRelativePath(good)) << good;
  }
  for (const char* bad :
       {"", "/etc/passwd", "../x", "a/../../x", "a//b", "a/./b", "a/", ".", ".."}) {
    EXPECT_FALSE(CleanRelativePath(bad)) << bad;
  }
}

Mask MakeMask(int width, int height, const std::vector<int>& person, uint8_t value = 255) {
  Mask mask;
  mask.width = width;
  mask.height = height;
  mask.values.assign(size_t{static_cast<size_t>(width)} * height, 0);
  for (const int i : person) mask.values[i] = value;
  return mask;
}

TEST(CompareMasksTest, ToleranceDecidesWhichFramesDiffer) {
  // 4 x 4 masks: A has 4 person pixels; B shares 3 of them and adds 1 (IoU 3/5).
  const Mask a = MakeMask(4, 4, {0, 1, 4, 5});
  const Mask b = MakeMask(4, 4, {0, 1, 4, 6});
  struct Case {
    const char* name;
    Mask b;
    double tolerance;
    bool differs;
    double iou;
    uint64_t changed;
  };
  const Case cases[] = {
      {"same", a, 0.0, false, 1.0, 0},
      {"one pixel moved", b, 0.0, true, 0.6, 2},
      {"within 0.5", b, 0.5, false, 0.6, 2},
      {"beyond 0.3", b, 0.3, true, 0.6, 2},
      // Another non-zero value is still person: the IoU is 1, yet at tolerance 0 the bytes count.
      {"other value, tolerance 0", MakeMask(4, 4, {0, 1, 4, 5}, 1), 0.0, true, 1.0, 0},
      {"other value, tolerance 0.01", MakeMask(4, 4, {0, 1, 4, 5}, 1), 0.01, false, 1.0, 0},
  };
  for (const Case& c : cases) {
    FrameDifference d;
    CompareMasks(a, c.b, c.tolerance, &d);
    EXPECT_EQ(d.differs, c.differs) << c.name;
    EXPECT_DOUBLE_EQ(d.iou, c.iou) << c.name;
    EXPECT_EQ(d.changed, c.changed) << c.name;
    // The same person pixels have the same boundary; one pixel's move is within the tolerance
    // of a 4 x 4 image (1 pixel).
    EXPECT_DOUBLE_EQ(d.f, 1.0) << c.name;
  }
  // On 100 x 100 (the benchmark's tolerance is 2 pixels) a square moved 10 pixels right keeps
  // only parts of its top and bottom edges near the other's.
  std::vector<int> square, moved;
  for (int y = 20; y < 60; ++y) {
    for (int x = 20; x < 60; ++x) {
      square.push_back(y * 100 + x);
      moved.push_back(y * 100 + x + 10);
    }
  }
  FrameDifference far;
  CompareMasks(MakeMask(100, 100, square), MakeMask(100, 100, moved), 0.0, &far);
  EXPECT_DOUBLE_EQ(far.iou, 1200.0 / 2000.0);
  const Mask a100 = MakeMask(100, 100, square), b100 = MakeMask(100, 100, moved);
  const scoring::Boundary ba = scoring::FindBoundary(a100.values.data(), 100, 100, 100);
  const scoring::Boundary bb = scoring::FindBoundary(b100.values.data(), 100, 100, 100);
  EXPECT_DOUBLE_EQ(far.f, scoring::BoundaryF(ba, bb, 2)) << "the benchmark's tolerance";
  EXPECT_NE(far.f, scoring::BoundaryF(ba, bb, 1));
  EXPECT_LT(far.f, 0.7);
  FrameDifference empty;
  CompareMasks(MakeMask(4, 4, {}), MakeMask(4, 4, {}), 0.0, &empty);
  EXPECT_FALSE(empty.differs);
  EXPECT_DOUBLE_EQ(empty.iou, 1.0) << "no person in either run is agreement";
  FrameDifference sizes;
  CompareMasks(a, MakeMask(4, 2, {0}), 0.5, &sizes);
  EXPECT_TRUE(sizes.differs) << "masks of two sizes differ whatever the tolerance";
  EXPECT_FALSE(sizes.sameSize);
}

void Touch(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes = {}) {
  const std::string path = dir.File(name);
  for (size_t slash = path.find('/', dir.path().size() + 1); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0755);
  WriteBytes(path, bytes);
}

std::vector<uint8_t> PngBytes(const TempDir& dir) {
  std::string error;
  const std::string path = dir.File("made.png");
  EXPECT_TRUE(WritePng(path, MakePhoto(8, 6, 3, 1), &error)) << error;
  std::vector<uint8_t> bytes = ReadBytes(path);
  remove(path.c_str());
  return bytes;
}

TEST(FindCorpusItemsTest, PhotosWithTheirTruthBesideThemAndNothingElse) {
  TempDir dir;
  const std::vector<uint8_t> png = PngBytes(dir);
  Touch(dir, "c/b.png", png);
  Touch(dir, "c/a/x.png", png);
  Touch(dir, "c/a/y.jpg.png", png);
  Touch(dir, "c/notes.txt", {'h', 'i'});
  Touch(dir, "c/truth/b.png", png);                      // b's truth, not an item
  Touch(dir, "c/a/truth/other.png", png);                // no photo of that name
  Touch(dir, "c/out/items/b.png/b-mask-full.png", png);  // an earlier run's output
  int ignored = 0;
  const std::vector<CorpusItem> items = FindCorpusItems(dir.File("c"), "out", &ignored);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, "a/x.png");
  EXPECT_EQ(items[0].truth, "");
  EXPECT_EQ(items[1].id, "a/y.jpg.png");
  EXPECT_EQ(items[2].id, "b.png");
  EXPECT_EQ(items[2].truth, dir.File("c") + "/truth");
  EXPECT_EQ(ignored, 1);
}

TEST(ReadManifestTest, ItemsAndTheFaultsItNames) {
  TempDir dir;
  Touch(dir, "m/p.png", PngBytes(dir));
  struct Case {
    const char* manifest;
    const char* fault;  // nullptr: read
  };
  const Case cases[] = {
      {R"({"items":[{"input":"p.png","options":["--angle","90"],"truth":"t"}]})", nullptr},
      {R"({"items":[{"input":"p.png","id":"x/y"},{"input":"p.png"}]})", nullptr},
      {R"([1,2])", "an \"items\" array"},
      {R"({"items":[{"truth":"t"}]})", "no \"input\""},
      {R"({"items":[{"input":"../m/p.png"}]})", "cannot name a folder inside --out"},
      {R"({"items":[{"input":"p.png","id":"../up"}]})", "cannot name a folder inside --out"},
      {R"({"items":[{"input":"p.png"},{"input":"p.png"}]})", "is taken by item 1"},
      {R"({"items":[{"input":"p.png","options":["--out","/"]}]})", "eval's own"},
      {R"({"items":[{"input":"gone.png"}]})", "No such file"},
      {R"({"items":)", "not JSON"},
  };
  for (const Case& c : cases) {
    const std::string text = c.manifest;
    WriteBytes(dir.File("m/list.json"), std::vector<uint8_t>(text.begin(), text.end()));
    std::vector<CorpusItem> items;
    std::string error;
    const bool read = ReadManifest(dir.File("m/list.json"), &items, &error);
    if (c.fault == nullptr) {
      EXPECT_TRUE(read) << c.manifest << ": " << error;
    } else {
      EXPECT_FALSE(read) << c.manifest;
      EXPECT_NE(error.find(c.fault), std::string::npos) << c.manifest << ": " << error;
    }
  }
  const std::string text = cases[0].manifest;
  WriteBytes(dir.File("m/list.json"), std::vector<uint8_t>(text.begin(), text.end()));
  std::vector<CorpusItem> items;
  std::string error;
  ASSERT_TRUE(ReadManifest(dir.File("m/list.json"), &items, &error)) << error;
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, "p.png");
  EXPECT_EQ(items[0].input, dir.File("m") + "/p.png");
  EXPECT_EQ(items[0].truth, dir.File("m") + "/t");
  EXPECT_EQ(items[0].options, (std::vector<std::string>{"--angle", "90"}));
}

// A shard's index is read from a shared folder: an id that leads out of it (or out of --out)
// is refused, and nothing is copied or written there.
TEST(MergeTest, AnIdThatLeadsOutOfTheFoldersIsRefused) {
  for (const char* id :
       {"../outside", "/tmp/outside", "a/../../outside", "a//b", "%2E%2E/outside"}) {
    TempDir dir;
    Touch(dir, "shard/items/x/item.json", {'{', '}'});
    Touch(dir, "outside/item.json", {'{', '"', 'i', 'd', '"', ':', '"', 'o', '"', '}'});
    const std::string index = nlohmann::json({{"items", {{{"id", id}, {"status", "ok"}}}}}).dump();
    WriteBytes(dir.File("shard/index.json"), std::vector<uint8_t>(index.begin(), index.end()));
    testing::internal::CaptureStderr();
    const int status = RunMerge({dir.File("shard")}, dir.File("out"));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << id;
    EXPECT_NE(said.find("names no folder inside it"), std::string::npos) << id << ": " << said;
    EXPECT_FALSE(IsDirectory(dir.File("out/outside"))) << id;
    EXPECT_FALSE(IsDirectory(dir.File("outside/items"))) << id;
    // The index written holds none of it.
    std::string written;
    ASSERT_TRUE(ReadWholeFile(dir.File("out/index.json"), &written)) << id;
    EXPECT_EQ(nlohmann::json::parse(written)["items"].size(), 0u) << id;
  }
}

}  // namespace
}  // namespace tool
}  // namespace vmx
