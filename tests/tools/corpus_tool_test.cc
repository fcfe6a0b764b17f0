// velmorandix-seg compare and eval run as a user runs them: a run against itself and against a
// run with one option changed; a small corpus run whole, interrupted and resumed, split in two
// shards and merged; an item that crashes; the pages in a browser.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/clip_fixtures.h"
#include "tests/tools/tool_runner.h"
#include "tools/corpus/files.h"
#include "tools/photos/image_io.h"

namespace vmx {
namespace tool {
namespace {

using nlohmann::json;

std::string SourceFile(const std::string& relative) {
  const std::string path = std::string(VMX_SOURCE_DIR) + "/" + relative;
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? path : std::string();
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

json ReadJson(const std::string& path) { return json::parse(ReadText(path), nullptr, false); }

// Loads |page| (relative to |dir|, URL-encoded) in headless Chromium and says, a line each, every
// picture that does not load and, for the first sortable table, the values of |column| as they
// stand after one click on its header and after a second.
std::string ShowSorted(const TempDir& dir, const std::string& page, int column) {
  const std::string check = R"(<!DOCTYPE html><html><body>
<iframe id=f src=")" + page +
                            R"(" style="width:1200px;height:900px"></iframe>
<script>
const out = [];
function finish() {
  const p = document.createElement('pre');
  p.id = 'result';
  p.textContent = out.join('\n') + '\nend';
  document.body.appendChild(p);
}
document.getElementById('f').onload = () => {
  const d = document.getElementById('f').contentDocument;
  if (!d) { out.push('no access to the page'); finish(); return; }
  for (const img of d.images)
    if (!img.complete || img.naturalWidth === 0) out.push('missing ' + img.getAttribute('src'));
  const table = d.querySelector('table.sortable');
  if (!table) { out.push('no table'); finish(); return; }
  const values = () => Array.from(table.tBodies[0].rows).map(
      r => r.cells[)" + std::to_string(column) +
                            R"(].dataset.v).join(' ');
  const header = table.tHead.rows[0].cells[)" +
                            std::to_string(column) + R"(];
  header.click();
  out.push('first ' + values());
  header.click();
  out.push('second ' + values());
  finish();
};
</script></body></html>)";
  WriteBytes(dir.File("check.html"), std::vector<uint8_t>(check.begin(), check.end()));
  const std::string dom = Shell(dir,
                                "timeout 60 chromium --headless --no-sandbox --disable-gpu "
                                "--allow-file-access-from-files --virtual-time-budget=10000 "
                                "--dump-dom " +
                                    Quote("file://" + dir.File("check.html")));
  const size_t from = dom.find("<pre id=\"result\">");
  return from == std::string::npos ? "no result: " + dom
                                   : dom.substr(from + 17, dom.find("</pre>", from) - from - 17);
}

// The numbers of a line "LABEL v v v" of ShowSorted.
std::vector<double> Values(const std::string& shown, const std::string& label) {
  std::vector<double> values;
  const size_t at = shown.find(label + " ");
  if (at == std::string::npos) return values;
  const std::string line =
      shown.substr(at + label.size() + 1, shown.find('\n', at) - at - label.size() - 1);
  char* cursor = const_cast<char*>(line.c_str());
  while (*cursor != '\0') {
    char* end = nullptr;
    const double v = strtod(cursor, &end);
    if (end == cursor) break;
    values.push_back(v);
    cursor = end;
  }
  return values;
}

// Every src= and href= of the page |path| leads to a file beside it.
void ExpectLinksResolve(const std::string& path) {
  const std::string page = ReadText(path);
  const std::string folder = path.substr(0, path.rfind('/'));
  int links = 0;
  for (const char* attribute : {"src=\"", "href=\""}) {
    for (size_t at = page.find(attribute); at != std::string::npos;
         at = page.find(attribute, at + 1)) {
      const size_t from = at + strlen(attribute);
      std::string value = page.substr(from, page.find('"', from) - from);
      std::string decoded;
      for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
          decoded += static_cast<char>(strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
        } else {
          decoded += value[i];
        }
      }
      EXPECT_TRUE(Exists(folder + "/" + decoded)) << value << " in " << path;
      ++links;
    }
  }
  EXPECT_GT(links, 0) << path;
}

class CorpusToolTest : public testing::Test {
 protected:
  void SetUp() override {
    model_ = SourceFile("third_party/models/selfie_segmentation.tflite");
    astronaut_ = SourceFile("third_party/photos/astronaut.png");
    camera_ = SourceFile("third_party/photos/camera.png");
    if (model_.empty() || astronaut_.empty() || camera_.empty())
      GTEST_SKIP() << "no model or sample photos: run scripts/fetch_models.sh and fetch_photos.sh";
  }

  // For the tests that make clips: the ffmpeg command line, and a tool that reads clips.
  bool ClipsSkipped() {
#if VMX_HAVE_FFMPEG
    return !HaveFfmpeg();
#else
    return true;
#endif
  }

  // Three frames of an empty grey room, then |people| frames of the astronaut.
  bool MakeShots(const std::string& name, int people) {
    return Make(dir_, "-f lavfi -i color=gray:size=96x64:rate=10 -loop 1 -framerate 10 -i " +
                          Quote(astronaut_) +
                          " -filter_complex \"[0]trim=end_frame=3,format=yuv420p[g];"
                          "[1]scale=96:64,format=yuv420p,trim=end_frame=" +
                          std::to_string(people) +
                          ",setsar=1[a];[g][a]concat=n=2:v=1[v]\" -map [v] -c:v ffv1 " +
                          Quote(name));
  }

  // The camera photo panned over |frames| frames.
  bool MakePan(const std::string& name, int frames) {
    return Make(dir_, "-loop 1 -framerate 10 -i " + Quote(camera_) + " -frames:v " +
                          std::to_string(frames) +
                          " -vf \"crop=300:300:'t*40':'t*20',scale=96:64,format=yuv420p\" "
                          "-c:v ffv1 " +
                          Quote(name));
  }

  // The corpus: two clips (the second long enough to be interrupted) and two photos; the first
  // clip has its truth beside it: no one in the empty room, then a box where the astronaut sits.
  bool MakeCorpus() {
    for (const char* folder : {"corpus", "corpus/photos", "corpus/truth", "corpus/truth/a"})
      mkdir(dir_.File(folder).c_str(), 0755);
    for (int frame = 0; frame < 6; ++frame) {
      Image truth;
      truth.width = 96;
      truth.height = 64;
      truth.channels = 1;
      truth.pixels.assign(96 * 64, 0);
      for (int y = 8; y < 64 && frame >= 3; ++y) {
        for (int x = 20; x < 76; ++x) truth.pixels[y * 96 + x] = 255;
      }
      char name[32];
      snprintf(name, sizeof(name), "corpus/truth/a/%04d.png", frame);
      std::string error;
      if (!WritePng(dir_.File(name), truth, &error)) return false;
    }
    return MakeShots("corpus/a.mkv", 3) && MakePan("corpus/b.mkv", 40) &&
           symlink(astronaut_.c_str(), dir_.File("corpus/photos/c.png").c_str()) == 0 &&
           symlink(camera_.c_str(), dir_.File("corpus/photos/d.png").c_str()) == 0;
  }

  ToolRun Eval(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"eval", "corpus", "--model", model_, "--threads", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--", "--no-video"});
    return RunTool(dir_, args);
  }

  std::string model_, astronaut_, camera_;
  TempDir dir_;
};

TEST_F(CorpusToolTest, CompareARunWithItselfPassesAndWithAnOptionChangedNamesTheFrames) {
  if (ClipsSkipped()) GTEST_SKIP() << "no ffmpeg command line, or a tool that reads no clips";
  ASSERT_TRUE(MakeShots("shots.mkv", 3));
  for (const char* angle : {"0", "180"}) {
    const ToolRun run =
        RunTool(dir_, {"--model", model_, "--threads", "1", "--no-report", "--angle", angle,
                       "--out", std::string("run") + angle, "shots.mkv"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ToolRun photos = RunTool(dir_, {"--model", model_, "--angle", angle, "--out",
                                          std::string("run") + angle, astronaut_});
    ASSERT_EQ(photos.exitCode, 0) << photos.err;
  }
  const ToolRun same = RunTool(dir_, {"compare", "run0", "run0", "--out", "same"});
  EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
  EXPECT_NE(same.out.find("0 of 7 frames differ"), std::string::npos) << same.out;
  const json sameJson = ReadJson(dir_.File("same/compare.json"));
  EXPECT_EQ(sameJson["passed"], true);
  EXPECT_EQ(sameJson["per_frame"].size(), 7u);

  // Turned upside down, the frames with a person change; the empty room stays empty.
  const ToolRun turned = RunTool(dir_, {"compare", "run0", "run180", "--out", "turned"});
  EXPECT_EQ(turned.exitCode, 1) << turned.out << turned.err;
  for (const char* frame : {"shots-masks/0003.png", "shots-masks/0004.png", "shots-masks/0005.png",
                            "astronaut-mask-full.png"}) {
    EXPECT_NE(turned.out.find(std::string("differs: ") + frame), std::string::npos) << frame << "\n"
                                                                                    << turned.out;
  }
  for (const char* frame : {"0000", "0001", "0002"}) {
    EXPECT_EQ(turned.out.find(std::string("shots-masks/") + frame), std::string::npos)
        << frame << "\n"
        << turned.out;
  }
  const json turnedJson = ReadJson(dir_.File("turned/compare.json"));
  EXPECT_EQ(turnedJson["passed"], false);
  EXPECT_EQ(turnedJson["differing"], 4);
  ASSERT_FALSE(turnedJson["worst"].empty());
  // Each shown frame: both runs' overlays (a clip's from its overlay clip), then the masks.
  ASSERT_EQ(turnedJson["worst"].size(), 4u);
  for (const json& worst : turnedJson["worst"]) {
    Image picture;
    std::string error;
    ASSERT_TRUE(
        ReadPhoto(dir_.File("turned/" + worst["picture"].get<std::string>()), &picture, &error))
        << error;
    const double panel = worst["frame"] == "astronaut-mask-full.png" ? 1.0 : 96.0 / 64.0;
    EXPECT_NEAR(picture.width, 3 * panel * picture.height + 12, 4) << worst.dump();
  }
  // Both clips ran with one thread here: their timings are compared.
  ASSERT_EQ(turnedJson["timings"].size(), 1u) << turnedJson["timings"].dump();
  EXPECT_EQ(turnedJson["timings"][0]["compared"], true) << turnedJson["timings"].dump();

  // A loose enough tolerance lets the turned frames pass; a frame one run lacks never does.
  const ToolRun loose = RunTool(dir_, {"compare", "run0", "run180", "--tolerance", "1"});
  EXPECT_EQ(loose.exitCode, 0) << loose.out << loose.err;
  ASSERT_EQ(remove(dir_.File("run180/shots-masks/0001.png").c_str()), 0);
  const ToolRun missing = RunTool(dir_, {"compare", "run0", "run180", "--tolerance", "1"});
  EXPECT_EQ(missing.exitCode, 1) << missing.out;
  EXPECT_NE(missing.out.find("only in run0: shots-masks/0001.png"), std::string::npos)
      << missing.out;

  ExpectLinksResolve(dir_.File("turned/compare.html"));
  if (system("chromium --version >/dev/null 2>&1") == 0) {
    // The IoU column, worst first as written; sorted up, then down.
    const std::string shown = ShowSorted(dir_, "turned/compare.html", 1);
    EXPECT_EQ(shown.find("missing"), std::string::npos) << shown;
    const std::vector<double> up = Values(shown, "first"), down = Values(shown, "second");
    ASSERT_EQ(up.size(), 4u) << shown;
    EXPECT_TRUE(std::is_sorted(up.begin(), up.end())) << shown;
    EXPECT_TRUE(std::is_sorted(down.rbegin(), down.rend())) << shown;
  }

  struct Usage {
    std::vector<std::string> args;
    const char* message;
  };
  mkdir(dir_.File("empty").c_str(), 0755);
  for (const Usage& u : {Usage{{"compare", "run0"}, "takes two run folders"},
                         Usage{{"compare", "run0", "nowhere"}, "nowhere: not a directory"},
                         Usage{{"compare", "run0", "empty"}, "empty: no masks"},
                         Usage{{"compare", "run0", "run0", "--tolerance", "2"}, "--tolerance"}}) {
    const ToolRun run = RunTool(dir_, u.args);
    EXPECT_EQ(run.exitCode, 2) << u.message;
    EXPECT_NE(run.err.find(u.message), std::string::npos) << run.err;
  }
}

TEST_F(CorpusToolTest, InterruptedAndResumedOrInShardsTheIndexIsOneRunsIndex) {
  if (ClipsSkipped()) GTEST_SKIP() << "no ffmpeg command line, or a tool that reads no clips";
  ASSERT_TRUE(MakeCorpus());
  const ToolRun whole = Eval({"--out", "whole", "--jobs", "2"});
  ASSERT_EQ(whole.exitCode, 0) << whole.out << whole.err;
  const std::string index = ReadText(dir_.File("whole/index.json"));
  const json parsed = json::parse(index);
  ASSERT_EQ(parsed["items"].size(), 4u) << index;
  const char* const ids[] = {"a.mkv", "b.mkv", "photos/c.png", "photos/d.png"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(parsed["items"][i]["id"], ids[i]);
    EXPECT_EQ(parsed["items"][i]["status"], "ok");
  }
  EXPECT_EQ(parsed["items"][0]["frames"], 6);
  EXPECT_EQ(parsed["items"][0]["truth"], true);
  ASSERT_TRUE(parsed["items"][0]["jf_mean"].is_number()) << parsed["items"][0].dump();
  // The empty room is scored 1 on both measures (no one in mask or truth).
  EXPECT_GT(parsed["items"][0]["j_mean"].get<double>(), 0.5);
  EXPECT_EQ(parsed["items"][1]["truth"], false);
  EXPECT_FALSE(parsed["items"][1].contains("jf_mean"));
  EXPECT_EQ(parsed["totals"]["scored"], 1);
  EXPECT_EQ(parsed["totals"]["jf_mean"], parsed["items"][0]["jf_mean"]);
  EXPECT_TRUE(parsed["items"][1]["flicker_per_second"].is_number());
  EXPECT_EQ(parsed["items"][0]["report"], "a-report.html");
  EXPECT_EQ(parsed["items"][2]["options"], json::array()) << "a photo does without --no-video";
  EXPECT_EQ(parsed["totals"]["frames"], 6 + 40 + 2);

  ExpectLinksResolve(dir_.File("whole/index.html"));
  if (system("chromium --version >/dev/null 2>&1") == 0) {
    // The frames column: 6, 40, 1, 1 as the items come; sorted up, then down.
    const std::string shown = ShowSorted(dir_, "whole/index.html", 3);
    EXPECT_EQ(Values(shown, "first"), (std::vector<double>{1, 1, 6, 40})) << shown;
    EXPECT_EQ(Values(shown, "second"), (std::vector<double>{40, 6, 1, 1})) << shown;
  }

  // Stopped while the long clip runs, then run again: what was done is kept.
  const pid_t pid = StartTool(dir_, {"eval", "corpus", "--model", model_, "--threads", "1",
                                     "--jobs", "1", "--out", "run", "--", "--no-video"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!Exists(dir_.File("run/items/a.mkv/item.json")) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(pid, SIGINT);
  const ToolRun stopped = FinishTool(dir_, pid);
  ASSERT_EQ(stopped.exitCode, 130) << stopped.out << stopped.err;
  EXPECT_NE(ReadText(dir_.File("run/index.json")).find("\"pending\""), std::string::npos);
  const std::string first = ReadText(dir_.File("run/items/a.mkv/item.json"));
  ASSERT_FALSE(first.empty());
  const ToolRun resumed = Eval({"--out", "run", "--jobs", "1"});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.out << resumed.err;
  EXPECT_NE(resumed.out.find("done before"), std::string::npos) << resumed.out;
  EXPECT_EQ(ReadText(dir_.File("run/items/a.mkv/item.json")), first) << "a.mkv ran again";
  EXPECT_EQ(ReadText(dir_.File("run/index.json")), index);
  // Another option is another run.
  const ToolRun changed = RunTool(dir_, {"eval", "corpus", "--model", model_, "--threads", "1",
                                         "--out", "run", "--", "--no-video", "--every", "2"});
  ASSERT_EQ(changed.exitCode, 0) << changed.err;
  EXPECT_NE(changed.out.find("2 item(s) to run"), std::string::npos) << changed.out;

  // Two shards, merged.
  for (const char* shard : {"1/2", "2/2"}) {
    const ToolRun run = Eval({"--out", std::string("shard") + shard[0], "--shard", shard});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  }
  EXPECT_EQ(json::parse(ReadText(dir_.File("shard1/index.json")))["items"].size(), 2u);
  const ToolRun merged = RunTool(dir_, {"eval", "--merge", "shard1", "shard2", "--out", "merged"});
  ASSERT_EQ(merged.exitCode, 0) << merged.out << merged.err;
  EXPECT_EQ(ReadText(dir_.File("merged/index.json")), index);
  EXPECT_TRUE(Exists(dir_.File("merged/items/b.mkv/b-report.html")));
  const ToolRun half = RunTool(dir_, {"eval", "--merge", "shard1", "--out", "half"});
  EXPECT_EQ(half.exitCode, 1);
  EXPECT_NE(half.err.find("shards not given: 2/2"), std::string::npos) << half.err;
}

// Photos alone, as a tool without clip support (the AArch64 build) runs them: each item started
// as a program of its own, two shards merged into one run's index, and the two runs' masks the
// same to compare.
TEST_F(CorpusToolTest, PhotosInShardsMergeIntoOneRunsIndexAndCompareEqual) {
  mkdir(dir_.File("corpus").c_str(), 0755);
  ASSERT_EQ(symlink(astronaut_.c_str(), dir_.File("corpus/a.png").c_str()), 0);
  ASSERT_EQ(symlink(camera_.c_str(), dir_.File("corpus/b.png").c_str()), 0);
  // a.png's truth beside it: no one at all, so its J is 0 against the mask's person.
  mkdir(dir_.File("corpus/truth").c_str(), 0755);
  Image nobody;
  nobody.width = nobody.height = 512;
  nobody.channels = 1;
  nobody.pixels.assign(512 * 512, 0);
  std::string error;
  ASSERT_TRUE(WritePng(dir_.File("corpus/truth/a.png"), nobody, &error)) << error;
  std::vector<std::string> eval = {"eval", "corpus", "--model", model_, "--threads", "1"};
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.begin(), eval.begin(), eval.end());
    return extra;
  };
  const ToolRun whole = RunTool(dir_, with({"--out", "whole", "--jobs", "2"}));
  ASSERT_EQ(whole.exitCode, 0) << whole.out << whole.err;
  for (const char* shard : {"1/2", "2/2"}) {
    const ToolRun run =
        RunTool(dir_, with({"--out", std::string("s") + shard[0], "--shard", shard}));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  }
  const ToolRun merged = RunTool(dir_, {"eval", "--merge", "s1", "s2", "--out", "merged"});
  ASSERT_EQ(merged.exitCode, 0) << merged.out << merged.err;
  const std::string index = ReadText(dir_.File("whole/index.json"));
  EXPECT_EQ(ReadText(dir_.File("merged/index.json")), index);
  const json parsed = json::parse(index);
  EXPECT_EQ(parsed["totals"]["ok"], 2) << index;
  EXPECT_EQ(parsed["totals"]["scored"], 1) << index;
  EXPECT_EQ(parsed["items"][0]["j_mean"], 0.0) << index;
  EXPECT_FALSE(parsed["items"][1].contains("j_mean")) << index;
  const ToolRun same = RunTool(dir_, {"compare", "whole", "merged", "--out", "cmp"});
  EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
  EXPECT_NE(same.out.find("0 of 2 frames differ"), std::string::npos) << same.out;
  // Both ran with one thread on this machine: each photo's timings are compared.
  const json timings = ReadJson(dir_.File("cmp/compare.json"))["timings"];
  ASSERT_EQ(timings.size(), 2u) << timings.dump();
  for (const json& t : timings) EXPECT_EQ(t["compared"], true) << t.dump();
}

// The children of |parent| whose command line holds |text|.
std::vector<pid_t> ChildrenRunning(pid_t parent, const std::string& text) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) continue;
    std::string command = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : command) c = c == '\0' ? ' ' : c;
    if (command.find(text) != std::string::npos) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

TEST_F(CorpusToolTest, AnItemThatCrashesFailsAloneAndTheIndexSaysSo) {
  if (ClipsSkipped()) GTEST_SKIP() << "no ffmpeg command line, or a tool that reads no clips";
  mkdir(dir_.File("corpus").c_str(), 0755);
  ASSERT_TRUE(MakePan("corpus/long.mkv", 600));
  // A name that is not UTF-8 still gives an index that is JSON.
  ASSERT_EQ(symlink(astronaut_.c_str(), dir_.File("corpus/ph\xffoto.png").c_str()), 0);
  const pid_t pid = StartTool(dir_, {"eval", "corpus", "--model", model_, "--threads", "1",
                                     "--jobs", "2", "--out", "o", "--", "--no-video"});
  std::vector<pid_t> clip;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((clip = ChildrenRunning(pid, "long.mkv")).empty() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(clip.size(), 1u);
  kill(clip[0], SIGKILL);
  const ToolRun run = FinishTool(dir_, pid);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  const json index = ReadJson(dir_.File("o/index.json"));
  ASSERT_EQ(index["items"].size(), 2u) << index.dump();
  EXPECT_EQ(index["items"][0]["status"], "crashed");
  EXPECT_EQ(index["items"][0]["signal"], SIGKILL);
  EXPECT_NE(index["items"][0]["error"].get<std::string>().find("signal 9"), std::string::npos);
  EXPECT_EQ(index["items"][1]["id"], "ph%FFoto.png");
  EXPECT_EQ(index["items"][1]["status"], "ok");
  EXPECT_EQ(index["items"][1]["person_share"], 0.542932) << "what the photo's own run says";
  EXPECT_EQ(index["totals"]["failed"], 1);
  EXPECT_NE(ReadText(dir_.File("o/index.html")).find("crashed"), std::string::npos);
}

}  // namespace
}  // namespace tool
}  // namespace vmx
