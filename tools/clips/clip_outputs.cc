#include "tools/clips/clip_outputs.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <new>
#include <utility>

#include "tools/common/instance.h"
#include "tools/scoring/clip_truth.h"
#if VMX_HAVE_FFMPEG
extern "C" {
#include <libavutil/avutil.h>
}
#endif

namespace vmx {
namespace tool {

#if VMX_HAVE_FFMPEG

std::string Number(int decimals, double value) {
  char text[48];
  snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

ClipEncoder::ClipEncoder(ClipWriter* overlay, ClipWriter* mask, size_t depth)
    : overlay_(overlay), mask_(mask), depth_(depth), thread_(&ClipEncoder::Run, this) {}

ClipEncoder::~ClipEncoder() {
  std::string ignored;
  Finish(&ignored);
}

bool ClipEncoder::Add(Image overlay, Image mask, int64_t pts) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return failed_ || jobs_.size() < depth_; });
  if (failed_) return false;
  jobs_.push_back(Job{std::move(overlay), std::move(mask), pts});
  changed_.notify_all();
  return true;
}

bool ClipEncoder::Finish(std::string* error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (failed_) *error = error_;
  return !failed_;
}

bool ClipEncoder::failed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

void ClipEncoder::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return failed_ || done_ || !jobs_.empty(); });
      if (failed_ || jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      changed_.notify_all();
    }
    std::string error;
    bool ok = false;
    try {
      ok = overlay_->Write(job.overlay, job.pts, &error) && mask_->Write(job.mask, job.pts, &error);
    } catch (const std::bad_alloc&) {
      error = "out of memory while encoding the overlay and mask clips";
    }
    if (!ok) {
      std::lock_guard<std::mutex> lock(mutex_);
      failed_ = true;
      error_ = error;
      jobs_.clear();
      changed_.notify_all();
      return;
    }
  }
}

bool Outputs::Open(const Options& o, const ClipInfo& info, int width, int height,
                   std::string* error) {
  masksDir = dir + "/" + stem + "-masks";
  if (mkdir(masksDir.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot create " + masksDir + ": " + strerror(errno);
    return false;
  }
  csv = fopen(csvPath.c_str(), "w");
  if (csv == nullptr) {
    *error = "cannot create " + csvPath + ": " + strerror(errno);
    return false;
  }
  fprintf(csv, "%s%s\n", CsvHeader().c_str(),
          o.truth.empty() ? "" : scoring::TruthCsvHeader().c_str());
  open = true;
  if (!o.noVideo) {
    ClipLook look;
    look.hasMatrix = info.rotationTagged;
    memcpy(look.matrix, info.matrix, sizeof(look.matrix));
    look.sarNum = info.sarNum;
    look.sarDen = info.sarDen;
    if (overlay.Open(overlayPath, width, height, info.timeBaseNum, info.timeBaseDen, info.fps, look,
                     &videoError) &&
        mask.Open(maskPath, width, height, info.timeBaseNum, info.timeBaseDen, info.fps, look,
                  &videoError)) {
      video = true;
    } else {
      std::string ignored;
      overlay.Close(&ignored);
      mask.Close(&ignored);
      remove(overlayPath.c_str());
      remove(maskPath.c_str());
    }
  }
  return true;
}

bool Outputs::Close() {
  bool closed = true;
  std::string error;
  if (video) {
    for (ClipWriter* writer : {&overlay, &mask}) {
      if (!writer->Close(&error)) {
        Fail(error);
        closed = false;
      }
    }
  }
  if (csv != nullptr) {
    if (fclose(csv) != 0) {
      Fail("cannot write " + csvPath + ": " + strerror(errno));
      closed = false;
    }
    csv = nullptr;
  }
  return closed;
}

namespace {

std::string StageJson(const std::map<std::string, double>& values) {
  std::string json = "{";
  for (const char* stage : kStageNames) {
    const auto found = values.find(stage);
    if (found == values.end()) continue;
    json +=
        (json.size() > 1 ? ",\"" : "\"") + std::string(stage) + "\":" + Number(3, found->second);
  }
  return json + "}";
}

}  // namespace

std::string FrameJson(const FrameRecord& r, const std::string& path, uint32_t width,
                      uint32_t height, const std::string& maskPng) {
  std::string line = "{\"frame\":" + std::to_string(r.frame) + ",\"input\":" + JsonString(path) +
                     ",\"index\":" + std::to_string(r.index) +
                     ",\"timestamp\":" + Number(6, r.seconds) +
                     ",\"ok\":" + (r.ok ? "true" : "false");
  if (!r.error.empty()) line += ",\"error\":" + JsonString(r.error);
  if (r.ok) {
    line += ",\"person_share\":" + Number(6, r.personShare) +
            ",\"iou_prev\":" + (r.hasIoU ? Number(6, r.iou) : std::string("null"));
  }
  line += std::string(",\"cut\":") + (r.cut ? "true" : "false") + ",\"frame_size\":[" +
          std::to_string(width) + "," + std::to_string(height) +
          "],\"timing_ms\":" + StageJson(r.timings) + ",\"outputs\":[" +
          (r.ok ? JsonString(maskPng) : "") + "]}";
  return line;
}

bool WriteThumbs(const std::string& dir, const std::vector<const std::vector<Pick>*>& lists) {
  bool written = true;
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    Fail("cannot create " + dir + ": " + strerror(errno));
    written = false;
  }
  std::string error;
  bool thumbsWritten = true;
  for (const std::vector<Pick>* picks : lists) {
    for (const Pick& p : *picks) {
      char name[40];
      snprintf(name, sizeof(name), "/%04d.png", p.frame);
      if (thumbsWritten && !WritePng(dir + name, p.thumb, &error)) thumbsWritten = false;
      snprintf(name, sizeof(name), "/%04d-before.png", p.frame);
      if (thumbsWritten && !p.before.pixels.empty() && !WritePng(dir + name, p.before, &error))
        thumbsWritten = false;
      if (!thumbsWritten) {
        Fail(error);  // one line says it; the next would fail alike
        break;
      }
    }
    if (!thumbsWritten) break;
  }
  return written && thumbsWritten;
}

namespace {

std::string PicksJson(std::vector<Pick> picks, const char* field, const std::string& dir) {
  std::sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) { return a.key > b.key; });
  std::string json = "[";
  for (const Pick& p : picks) {
    char name[32];
    snprintf(name, sizeof(name), "%04d.png", p.frame);
    json += (json.size() > 1 ? "," : "") + std::string("{\"frame\":") + std::to_string(p.frame) +
            ",\"" + field + "\":" + Number(6, p.value) + ",\"file\":" + JsonString(dir + name);
    if (!p.before.pixels.empty()) {
      snprintf(name, sizeof(name), "%04d-before.png", p.frame);
      json += ",\"before\":" + JsonString(dir + name);
    }
    json += "}";
  }
  return json + "]";
}

std::string IntList(const std::vector<int>& values) {
  std::string list;
  for (int v : values) list += (list.empty() ? "" : ",") + std::to_string(v);
  return list;
}

// What made the run, for the report: the machine, the library build and FFmpeg.
std::string MachineJson(const std::string& threads) {
  struct utsname name = {};
  uname(&name);
  std::string cpu;
  if (FILE* info = fopen("/proc/cpuinfo", "r")) {
    char line[512];
    while (fgets(line, sizeof(line), info) != nullptr) {
      const char* colon = strchr(line, ':');
      if (colon != nullptr && strncmp(line, "model name", 10) == 0) {
        cpu = colon + 1;
        break;
      }
    }
    fclose(info);
  }
  while (!cpu.empty() && (cpu.back() == '\n' || cpu.back() == ' ')) cpu.pop_back();
  while (!cpu.empty() && cpu.front() == ' ') cpu.erase(0, 1);
  return std::string("{\"system\":") + JsonString(std::string(name.sysname) + " " + name.release) +
         ",\"arch\":" + JsonString(name.machine) + ",\"cpu\":" + JsonString(cpu) +
         ",\"cores\":" + std::to_string(UsableCores()) +
         ",\"adapter_threads\":" + JsonString(threads) +
         ",\"compiler\":" + JsonString(__VERSION__) + ",\"build\":" + JsonString(VMX_BUILD_TYPE) +
         ",\"ffmpeg\":" + JsonString(av_version_info()) + "}";
}

}  // namespace

std::string SummaryJson(const Options& o, const ClipInfo& info, const Outputs& out,
                        const RunFacts& run, const ClipSummary& s,
                        const std::vector<Pick>& flickery, const std::vector<Pick>& slowest,
                        const std::vector<Pick>& noPerson) {
  std::string arguments;
  for (const std::string& a : o.arguments)
    arguments += (arguments.empty() ? "" : ",") + JsonString(a);
  const char* threads = getenv("VMX_ADAPTER_THREADS");
  const std::string thumbsRelative = out.stem + "-thumbs/";
  return "{\"summary\":true,\"input\":" + JsonString(run.path) +
         ",\"frames\":" + std::to_string(run.frames) + ",\"failed\":" + std::to_string(run.failed) +
         ",\"skipped\":" + std::to_string(run.skipped) + ",\"damaged_frames\":[" +
         IntList(run.damaged) + "]" + ",\"interrupted\":" + (run.interrupted ? "true" : "false") +
         ",\"complete\":" + (run.broken ? "false" : "true") +
         ",\"init_ms\":" + Number(3, run.initMs) + ",\"fps\":" + Number(3, run.fps) +
         ",\"library_fps\":" + Number(3, s.libraryFps) + ",\"mean_ms\":" + StageJson(s.means) +
         ",\"median_ms\":" + StageJson(s.medians) + ",\"p90_ms\":" + StageJson(s.p90s) +
         ",\"mean_person_share\":" + Number(6, s.meanPersonShare) +
         ",\"flicker_threshold\":" + Number(3, o.flicker) + ",\"flicker_frames\":[" +
         IntList(s.flickerFrames) + "],\"cut_frames\":[" + IntList(s.cutFrames) +
         "],\"no_person_frames\":[" + IntList(s.emptyFrames) +
         "],\"angle\":" + std::to_string(run.angle) +
         ",\"angle_from_tag\":" + (!o.angleGiven && info.rotationTagged ? "true" : "false") +
         ",\"mirrored\":" + (info.mirrored ? "true" : "false") +
         ",\"clip\":{\"width\":" + std::to_string(info.width) +
         ",\"height\":" + std::to_string(info.height) + ",\"fps\":" + Number(3, info.fps) +
         ",\"codec\":" + JsonString(info.codec) +
         ",\"pixel_format\":" + JsonString(info.pixelFormat) + ",\"shown\":[" +
         std::to_string(run.shownWidth) + "," + std::to_string(run.shownHeight) +
         "]},\"video_codec\":" + JsonString(out.video ? out.overlay.codec() : "") +
         ",\"model\":" + JsonString(run.model) + ",\"nn_version\":" + std::to_string(o.nnVersion) +
         ",\"arguments\":[" + arguments +
         "],\"machine\":" + MachineJson(threads != nullptr ? threads : "") +
         ",\"thumbnails\":{\"flicker\":" + PicksJson(flickery, "iou", thumbsRelative) +
         ",\"slowest\":" + PicksJson(slowest, "ms", thumbsRelative) +
         ",\"no_person\":" + PicksJson(noPerson, "share", thumbsRelative) +
         "},\"out\":" + JsonString(o.out) + "}";
}

bool WriteSummary(const std::string& path, const std::string& summary) {
  FILE* file = fopen(path.c_str(), "w");
  bool summaryWritten = file != nullptr && fprintf(file, "%s\n", summary.c_str()) >= 0;
  if (file != nullptr && fclose(file) != 0) summaryWritten = false;
  if (!summaryWritten) {
    Fail("cannot write " + path + ": " + strerror(errno));
    remove(path.c_str());  // a summary cut short would pass for one
    return false;
  }
  return true;
}

void PrintSummary(const Options& o, const Outputs& out, const RunFacts& run, const ClipSummary& s,
                  const std::vector<FrameRecord>& records) {
  printf(
      "%zu frame(s) at %.1f frames/s through the tool (decoding, segmenting, encoding); the "
      "library alone %.1f frames/s (SegProcess median %.2f ms); %d failed, %d skipped%s; mean "
      "person %.1f%%\n",
      records.size(), run.fps, s.libraryFps, s.libraryMs, run.failed, run.skipped,
      run.damaged.empty() ? "" : (", " + std::to_string(run.damaged.size()) + " damaged").c_str(),
      100.0 * s.meanPersonShare);
  std::string stages;
  for (const char* stage : kStageNames) {
    if (s.medians.count(stage) == 0) continue;
    stages += (stages.empty() ? "" : ", ") + std::string(stage) + " " +
              Number(2, s.medians.at(stage)) + " / " + Number(2, s.p90s.at(stage));
  }
  printf("stage ms, median / p90: %s\n", stages.c_str());
  std::string listed;
  for (size_t i = 0; i < s.flickerFrames.size() && i < 20; ++i) {
    listed += (i ? ", " : ": ") + std::to_string(s.flickerFrames[i]) + " (" +
              Number(3, records[s.flickerFrames[i]].iou) + ")";
  }
  if (s.flickerFrames.size() > 20) listed += ", ...";
  printf("flicker: %zu frame(s) with an IoU below %.2f with the previous frame%s\n",
         s.flickerFrames.size(), o.flicker, listed.c_str());
  if (!s.cutFrames.empty() || !s.emptyFrames.empty()) {
    printf("apart from flicker: %zu shot cut(s), %zu frame(s) with no person\n", s.cutFrames.size(),
           s.emptyFrames.size());
  }
  // After a failure the lines above say what went wrong; nothing may read as success.
  if (!run.broken) {
    printf("outputs in %s/: %s%s.csv, %s-summary.json, %s-masks/\n", o.out.c_str(),
           out.video ? (out.stem + "-overlay.mp4, " + out.stem + "-mask.mp4 (" +
                        out.overlay.codec() + "), ")
                           .c_str()
                     : "",
           out.stem.c_str(), out.stem.c_str(), out.stem.c_str());
  }
}

namespace {

// The report script: beside the tool (the build copies it there), else in the source tree.
std::string ReportScript() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length > 0) {
    std::string path(self, static_cast<size_t>(length));
    path = path.substr(0, path.rfind('/') + 1) + "report.py";
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return VMX_REPORT_SCRIPT;
}

// Runs one Python on the script; its exit status, 127 when it does not start.
int RunPython(const std::string& python, const std::vector<std::string>& args) {
  std::vector<std::string> all = {python};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Standard output stays the tool's own (it may carry --json lines).
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return 127;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

// Draws the plots and the page; false with a line said when that could not be done.
bool MakeReport(const std::string& csv, const std::string& summary, const std::string& dir,
                const std::string& stem) {
  const std::string script = ReportScript();
  if (access(script.c_str(), R_OK) != 0) {
    Fail("no report: the script " + script + " is missing");
    return false;
  }
  const std::vector<std::string> args = {script,  "--csv", csv,      "--summary", summary,
                                         "--out", dir,     "--name", stem};
  std::vector<std::string> pythons;
  const char* chosen = getenv("VMX_PYTHON");
  if (chosen != nullptr && *chosen != '\0') {
    pythons.push_back(chosen);
  } else {
    // Debian's python3-matplotlib belongs to the system's Python, which a user's PATH may hide.
    if (access("/usr/bin/python3", X_OK) == 0) pythons.push_back("/usr/bin/python3");
    pythons.push_back("python3");
  }
  bool sawPython = false;
  for (const std::string& python : pythons) {
    const int status = RunPython(python, args);
    if (status == 0) return true;
    if (status == 127) continue;
    sawPython = true;
    if (status == 3) continue;  // this Python has no matplotlib
    Fail("no report: " + script + " failed (exit status " + std::to_string(status) + ")");
    return false;
  }
  Fail(sawPython ? "no report: Python 3 has no matplotlib (install python3-matplotlib, or skip "
                   "the report with --no-report)"
                 : "no report: Python 3 is not installed (install python3 and "
                   "python3-matplotlib, or skip the report with --no-report)");
  return false;
}

#endif

}  // namespace tool
}  // namespace vmx
