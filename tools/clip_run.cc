#include "tools/clip_run.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "interface/velmorandix.h"
#include "tools/clip_stats.h"
#include "tools/image_io.h"
#include "tools/instance.h"
#include "tools/nv12.h"
#include "tools/views.h"
#if VMX_HAVE_FFMPEG
#include "tools/video_in.h"
#include "tools/video_out.h"
extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}
#endif

namespace vmx {
namespace tool {

namespace {

void Fail(const std::string& message) { fprintf(stderr, "velmorandix-seg: %s\n", message.c_str()); }

}  // namespace

#if !VMX_HAVE_FFMPEG
namespace {
bool HasClipName(const std::string& path) {
  static const char* const kExtensions[] = {"mp4", "m4v", "mov", "mkv", "webm", "avi", "y4m",
                                            "3gp", "ts",  "mts", "flv", "ogv",  "mpg", "mpeg"};
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (const char* known : kExtensions) {
    if (extension == known) return true;
  }
  return false;
}

}  // namespace
#endif

ClipKind CheckClip(const std::string& path, std::string* error) {
#if VMX_HAVE_FFMPEG
  (void)error;
  return ProbeClip(path) ? ClipKind::kClip : ClipKind::kNotClip;
#else
  if (!HasClipName(path)) return ClipKind::kNotClip;
  *error = path +
           ": looks like a clip, but this velmorandix-seg was built without FFmpeg and reads no "
           "clips (install libavformat-dev, libavcodec-dev, libswscale-dev and libavutil-dev, "
           "then configure again)";
  return ClipKind::kNoSupport;
#endif
}

#if !VMX_HAVE_FFMPEG

int RunClip(const Options&, const std::string& path, const std::string&, const LibraryTimings&) {
  std::string error;
  CheckClip(path, &error);
  Fail(error);
  return 1;
}

#else

namespace {

volatile sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

std::string Stem(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name.empty() ? "clip" : name;
}

std::string Number(int decimals, double value) {
  char text[48];
  snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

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

// The few frames with the largest |key|, each with a thumbnail of its overlay, upright, and for
// the flicker list one of the frame before.
struct Pick {
  int frame;
  double value;
  double key;
  Image thumb;
  Image before;  // empty when not kept
};
void Offer(std::vector<Pick>* picks, size_t keep, Pick pick) {
  if (picks->size() < keep) {
    picks->push_back(std::move(pick));
  } else {
    auto least = std::min_element(picks->begin(), picks->end(),
                                  [](const Pick& a, const Pick& b) { return a.key < b.key; });
    if (pick.key <= least->key) return;
    *least = std::move(pick);
  }
}

bool WantsThumb(const std::vector<Pick>& picks, size_t keep, double key) {
  if (picks.size() < keep) return true;
  for (const Pick& p : picks) {
    if (key > p.key) return true;
  }
  return false;
}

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

void ShowProgress(int done, int64_t total, double fps) {
  char line[160];
  if (total > 0) {
    const int64_t shown = std::min<int64_t>(done, total);
    const int width = 30, filled = static_cast<int>(width * shown / total);
    const double left = fps > 0 ? (total - shown) / fps : 0.0;
    snprintf(line, sizeof(line), "\r[%.*s%.*s] %d/%lld frames  %.1f fps  %d:%02d left ", filled,
             "##############################", width - filled, "..............................",
             done, static_cast<long long>(total), fps, static_cast<int>(left) / 60,
             static_cast<int>(left) % 60);
  } else {
    snprintf(line, sizeof(line), "\r%d frames  %.1f fps ", done, fps);
  }
  fputs(line, stderr);
  fflush(stderr);
}

// Encodes the overlay and mask clips on a thread of its own, so that the encoder's time does not
// hold back the segmentation; at most |depth| frames wait for it.
class ClipEncoder {
 public:
  ClipEncoder(ClipWriter* overlay, ClipWriter* mask, size_t depth)
      : overlay_(overlay), mask_(mask), depth_(depth), thread_(&ClipEncoder::Run, this) {}
  ~ClipEncoder() {
    std::string ignored;
    Finish(&ignored);
  }
  // Queues one frame; false once a write has failed (Finish says why).
  bool Add(Image overlay, Image mask, int64_t pts) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || jobs_.size() < depth_; });
    if (failed_) return false;
    jobs_.push_back(Job{std::move(overlay), std::move(mask), pts});
    changed_.notify_all();
    return true;
  }
  // Waits for the queued frames to be written; false with the first failure in |error|.
  bool Finish(std::string* error) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (failed_) *error = error_;
    return !failed_;
  }
  bool failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }

 private:
  struct Job {
    Image overlay, mask;
    int64_t pts;
  };
  void Run() {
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
        ok = overlay_->Write(job.overlay, job.pts, &error) &&
             mask_->Write(job.mask, job.pts, &error);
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

  ClipWriter* overlay_;
  ClipWriter* mask_;
  size_t depth_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool done_ = false;
  bool failed_ = false;
  std::string error_;
  std::thread thread_;
};

// Everything a run writes, created when the first picture arrives so that a clip that yields
// none leaves no empty files behind.
struct Outputs {
  std::string dir, stem;
  std::string overlayPath, maskPath, csvPath, summaryPath, masksDir, thumbsDir;
  FILE* csv = nullptr;
  ClipWriter overlay, mask;
  bool open = false;
  bool video = false;
  std::string videoError;  // why the clips asked for could not be made

  ~Outputs() {
    if (csv != nullptr) fclose(csv);
  }
  // False when the record cannot be written; clips the encoder cannot make leave |videoError|
  // and the run goes on without them.
  bool Open(const Options& o, const ClipInfo& info, int width, int height, std::string* error) {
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
    fprintf(csv, "%s\n", CsvHeader().c_str());
    open = true;
    if (!o.noVideo) {
      ClipLook look;
      look.hasMatrix = info.rotationTagged;
      memcpy(look.matrix, info.matrix, sizeof(look.matrix));
      look.sarNum = info.sarNum;
      look.sarDen = info.sarDen;
      if (overlay.Open(overlayPath, width, height, info.timeBaseNum, info.timeBaseDen, info.fps,
                       look, &videoError) &&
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
};

// Mirrors the |width| x |height| NV12 frame (|stride| pitch, chroma after |scanline| rows) left
// to right in place.
void MirrorNv12(std::vector<uint8_t>* frame, uint32_t width, uint32_t height, uint32_t stride,
                uint32_t scanline) {
  uint8_t* bytes = frame->data();
  for (uint32_t y = 0; y < height; ++y)
    std::reverse(bytes + size_t{y} * stride, bytes + size_t{y} * stride + width);
  for (uint32_t y = 0; y < height / 2; ++y) {
    uint8_t* row = bytes + (size_t{scanline} + y) * stride;
    for (uint32_t left = 0, right = width - 2; left < right; left += 2, right -= 2) {
      std::swap(row[left], row[right]);
      std::swap(row[left + 1], row[right + 1]);
    }
  }
}

void MirrorMask(std::vector<float>* mask) {
  for (int y = 0; y < kMaskSide; ++y)
    std::reverse(mask->begin() + y * kMaskSide, mask->begin() + (y + 1) * kMaskSide);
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

int RunClip(const Options& o, const std::string& path, const std::string& model,
            const LibraryTimings& timings) {
  // FFmpeg's own lines only with --verbose: the tool says what failed in its own words.
  av_log_set_level(o.verbose ? AV_LOG_INFO : AV_LOG_QUIET);
  ClipReader reader;
  std::string error;
  if (!reader.Open(path, o.maxPixels, &error)) {
    Fail(error);
    return 1;
  }
  const ClipInfo& info = reader.info();
  const int angle = o.angleGiven ? o.angle : info.rotation;
  const std::string angleNote = o.angleGiven ? "given"
                                : info.rotationTagged ? "from the clip's rotation tag"
                                                      : "the clip has no rotation tag";
  const uint32_t width = static_cast<uint32_t>(info.width + (info.width & 1));
  const uint32_t height = static_cast<uint32_t>(info.height + (info.height & 1));
  const uint32_t stride = o.stride != 0 ? o.stride : width;
  const uint32_t scanline = o.scanline != 0 ? o.scanline : height;
  if (stride < width || scanline < height) {
    Fail("--stride " + std::to_string(stride) + " and --scanline " + std::to_string(scanline) +
         " must be at least the frame's " + std::to_string(width) + "x" + std::to_string(height) +
         " (" + path + ")");
    return 2;
  }
  if (uint64_t{width} * height > kMaxPhotoPixels) {
    Fail(path + ": pictures of " + std::to_string(info.width) + "x" + std::to_string(info.height) +
         " pixels are more than this tool handles");
    return 1;
  }
  const uint64_t frameBytes = Nv12FrameBytes(height, stride, scanline);
  if (frameBytes > (uint64_t{1} << 32)) {
    Fail("a frame of " + std::to_string(frameBytes) + " bytes is more than this tool reads");
    return 1;
  }
  if (!reader.Seek(o.start, &error)) {
    Fail(error);
    return 1;
  }

  SegHandle handle = OpenInstance(model, o.nnVersion);
  if (handle == nullptr) return 1;

  const bool text = !o.quiet && !o.json;
  const bool bar = text && isatty(STDERR_FILENO) != 0;
  if (text) {
    // FFmpeg names a demuxer by all the containers it reads ("mov,mp4,m4a,..."): the first says it.
    const std::string container = info.container.substr(0, info.container.find(','));
    const bool right = info.width % 2 != 0, bottom = info.height % 2 != 0;
    const std::string padding =
        right || bottom ? std::string("; odd side: padded to ") + std::to_string(width) + "x" +
                              std::to_string(height) + " by repeating the last " +
                              (right && bottom ? "column and row"
                               : right ? "column"
                                       : "row")
                        : std::string();
    printf(
        "%s: %dx%d %s in %s, %.2f fps%s; angle %d (%s)%s%s\n", path.c_str(), info.width,
        info.height, info.codec.c_str(), container.c_str(), info.fps,
        info.frameCount > 0 ? (", " + std::to_string(info.frameCount) + " pictures").c_str() : "",
        angle, angleNote.c_str(),
        info.mirrored ? "; mirrored: un-mirrored for the library, its masks mirrored back" : "",
        padding.c_str());
    fflush(stdout);
  }
  // The frames the run expects, for the progress bar.
  double expected =
      info.frameCount > 0 ? static_cast<double>(info.frameCount) : info.durationSeconds * info.fps;
  expected = std::max(0.0, expected - o.start * info.fps);
  int64_t total = static_cast<int64_t>((expected + o.every - 1) / o.every);
  if (o.framesGiven && (total == 0 || total > o.frames)) total = o.frames;

  Outputs out;
  out.dir = o.out;
  out.stem = Stem(path);
  const std::string base = o.out + "/" + out.stem;
  out.overlayPath = base + "-overlay.mp4";
  out.maskPath = base + "-mask.mp4";
  out.csvPath = base + ".csv";
  out.summaryPath = base + "-summary.json";
  out.thumbsDir = base + "-thumbs";

  // Ctrl-C and kill stop the run at the next frame, so that the clips get their trailers; a
  // closed standard output (a pipe into head) must not kill it before that either.
  struct sigaction action = {}, ignore = {}, previous[3] = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  g_interrupted = 0;
  sigaction(SIGINT, &action, &previous[0]);
  sigaction(SIGTERM, &action, &previous[1]);
  sigaction(SIGPIPE, &ignore, &previous[2]);

  // Thumbnails as a player shows the clip: its pixels stretched by the aspect ratio, turned
  // upright, 240 pixels wide at most.
  const double sar =
      info.sarNum > 0 && info.sarDen > 0 ? static_cast<double>(info.sarNum) / info.sarDen : 1.0;
  const int storedShownWidth = std::max(1, static_cast<int>(lround(width * sar)));
  const bool sideways = angle % 180 != 0;
  const int shownWidth = sideways ? static_cast<int>(height) : storedShownWidth;
  const int shownHeight = sideways ? storedShownWidth : static_cast<int>(height);
  const int thumbShownWidth = std::min(240, shownWidth);
  const int thumbShownHeight = std::max(1, shownHeight * thumbShownWidth / shownWidth);
  const int thumbWidth = sideways ? thumbShownHeight : thumbShownWidth;
  const int thumbHeight = sideways ? thumbShownWidth : thumbShownHeight;
  const auto thumb = [&](const Image& overlay) {
    return TurnImage(ScaleImage(overlay, thumbWidth, thumbHeight), info.mirrored, angle);
  };

  std::vector<uint8_t> frame;
  std::vector<float> mask(kMaskValues), previousMask;
  std::vector<uint8_t> rgb(size_t{kRgbPlaneBytes} * 3);
  std::vector<double> previousHistogram;
  Image previousOverlay;
  std::vector<FrameRecord> records;
  std::vector<Pick> flickery, slowest;
  const size_t kThumbs = 5;
  int failed = 0, skipped = 0;
  bool broken = false;  // the clip could not be read to its end, or an output failed
  bool stop = false;    // an output that every frame writes failed: the run ends
  const auto begin = std::chrono::steady_clock::now();
  double elapsed = 0.0;
  const auto note = [&](const std::string& lines) {
    if (o.quiet) return;
    if (bar) fputc('\n', stderr);
    size_t from = 0;
    while (from <= lines.size()) {
      const size_t end = std::min(lines.find('\n', from), lines.size());
      fprintf(stderr, "velmorandix-seg: note: %s\n", lines.substr(from, end - from).c_str());
      from = end + 1;
    }
  };
  {
    std::unique_ptr<ClipEncoder> encoder;
    ClipPrefetch prefetch(&reader, o.start, o.every, o.framesGiven ? o.frames : 0, 4);
    while (g_interrupted == 0) {
      ClipPrefetch::Item item = prefetch.Pop();
      if (item.result == ClipReader::Result::kEnd) {
        if (!item.note.empty()) note(item.note);
        break;
      }
      if (item.result == ClipReader::Result::kFailed) {
        if (bar) fputc('\n', stderr);
        Fail(item.note);
        broken = true;
        break;
      }
      if (item.result == ClipReader::Result::kSkipped) {
        if (bar) fputc('\n', stderr);
        Fail(item.note);
        ++skipped;
        continue;
      }
      if (!item.note.empty()) note(item.note);
      const ClipFrame& picture = item.frame;
      if (!out.open) {
        if (!out.Open(o, info, static_cast<int>(width), static_cast<int>(height), &error)) {
          Fail(error);
          broken = true;
          break;
        }
        if (!out.videoError.empty()) {
          // The record and the masks go on without them.
          Fail("no overlay and mask clips: " + out.videoError);
          broken = true;
        }
        if (out.video) encoder.reset(new ClipEncoder(&out.overlay, &out.mask, 4));
      }
      // The camera-like buffer: padded rows, and padding rows between the planes.
      frame.assign(Nv12FrameBytes(height, stride, scanline), 0);
      for (uint32_t y = 0; y < height; ++y) {
        memcpy(&frame[size_t{y} * stride], &picture.nv12[size_t{y} * width], width);
      }
      for (uint32_t y = 0; y < height / 2; ++y) {
        memcpy(&frame[(size_t{scanline} + y) * stride], &picture.nv12[(size_t{height} + y) * width],
               width);
      }
      Image view;  // taken before SegProcess, which compacts a padded frame in place
      Nv12ToRgb(frame.data(), static_cast<int>(width), static_cast<int>(height),
                static_cast<int>(stride), static_cast<int>(scanline), &view);
      // A mirrored clip reaches the library as it is shown; its mask is mirrored back below.
      if (info.mirrored) MirrorNv12(&frame, width, height, stride, scanline);

      timings.frame->clear();
      const int32_t status =
          SegmentFrame(handle, frame, width, height, stride, scanline, angle, mask, rgb);

      FrameRecord r;
      r.frame = static_cast<int>(records.size());
      r.index = picture.ordinal;
      r.seconds = picture.seconds;
      r.timings = *timings.frame;
      std::vector<double> histogram =
          LumaHistogram(picture.nv12.data(), static_cast<int>(width), static_cast<int>(height),
                        static_cast<int>(width));
      r.cut = !previousHistogram.empty() &&
              HistogramOverlap(previousHistogram, histogram) < kShotCutOverlap;
      previousHistogram.swap(histogram);
      char name[32];
      snprintf(name, sizeof(name), "/%04d.png", r.frame);
      const std::string maskPng = out.masksDir + name;
      if (status != 0) {
        r.error = "SegProcess failed (its reasons are logged above)";
        ++failed;
        if (bar) fputc('\n', stderr);
        Fail(path + " frame " + std::to_string(r.frame) + ": " + r.error);
        previousOverlay = Image();
      } else {
        r.ok = true;
        if (info.mirrored) MirrorMask(&mask);
        r.personShare = PersonShare(mask.data(), kMaskValues);
        if (!previousMask.empty())
          r.hasIoU = MaskIoU(previousMask.data(), mask.data(), kMaskValues, &r.iou);
        previousMask = mask;
        Image full = ScaleMask(mask.data(), static_cast<int>(width), static_cast<int>(height),
                               static_cast<int>(width), static_cast<int>(height));
        Image overlay = OverlayMask(view, full);
        bool written =
            WritePng(maskPng, FloatGridToImage(mask.data(), kMaskSide, kMaskSide), &error);
        const auto found = r.timings.find("SegProcess");
        if (r.hasIoU && !r.cut && WantsThumb(flickery, kThumbs, 1.0 - r.iou)) {
          Offer(&flickery, kThumbs,
                {r.frame, r.iou, 1.0 - r.iou, thumb(overlay),
                 previousOverlay.pixels.empty() ? Image() : thumb(previousOverlay)});
        }
        if (found != r.timings.end() && WantsThumb(slowest, kThumbs, found->second)) {
          Offer(&slowest, kThumbs,
                {r.frame, found->second, found->second, thumb(overlay), Image()});
        }
        if (written && encoder) {
          written = encoder->Add(overlay, std::move(full), picture.pts);
          if (!written) {
            encoder->Finish(&error);
            encoder.reset();  // its line is said here, once
          }
        }
        previousOverlay = std::move(overlay);
        if (!written) {
          if (bar) fputc('\n', stderr);
          Fail(error);
          broken = stop = true;
        }
      }
      if (out.csv != nullptr) {
        fprintf(out.csv, "%s\n", CsvLine(r).c_str());
        if (fflush(out.csv) != 0 && !stop) {
          if (bar) fputc('\n', stderr);
          Fail("cannot write " + out.csvPath + ": " + strerror(errno));
          broken = stop = true;
        }
      }
      if (o.json) {
        std::string line =
            "{\"frame\":" + std::to_string(r.frame) + ",\"input\":" + JsonString(path) +
            ",\"index\":" + std::to_string(r.index) + ",\"timestamp\":" + Number(6, r.seconds) +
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
        printf("%s\n", line.c_str());
        fflush(stdout);
      }
      records.push_back(std::move(r));
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      if (bar)
        ShowProgress(static_cast<int>(records.size()), total,
                     records.size() / std::max(elapsed, 1e-9));
      if (stop) break;
    }
    if (encoder && !encoder->Finish(&error)) {
      if (bar) fputc('\n', stderr);
      Fail(error);
      broken = true;
    }
  }
  elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const bool interrupted = g_interrupted != 0;
  sigaction(SIGINT, &previous[0], nullptr);
  sigaction(SIGTERM, &previous[1], nullptr);
  sigaction(SIGPIPE, &previous[2], nullptr);
  if (bar && !records.empty()) fputc('\n', stderr);
  SegDestroy(&handle);

  if (out.video) {
    for (ClipWriter* writer : {&out.overlay, &out.mask}) {
      if (!writer->Close(&error)) {
        Fail(error);
        broken = true;
      }
    }
  }
  if (out.csv != nullptr) {
    if (fclose(out.csv) != 0) {
      Fail("cannot write " + out.csvPath + ": " + strerror(errno));
      broken = true;
    }
    out.csv = nullptr;
  }
  if (interrupted)
    Fail(path + ": stopped by a signal after " + std::to_string(records.size()) +
         " frame(s); what was written is closed");
  if (records.empty()) {
    if (!broken && !interrupted)
      Fail(path + ": holds no video pictures" + (skipped ? " that decode" : std::string()) +
           (o.start > 0 ? " at or after " + Number(3, o.start) + " s" : std::string()));
    return interrupted ? 130 : 1;
  }

  // Thumbnails of the frames the report shows.
  if (mkdir(out.thumbsDir.c_str(), 0755) != 0 && errno != EEXIST) {
    Fail("cannot create " + out.thumbsDir + ": " + strerror(errno));
    broken = true;
  }
  bool thumbsWritten = true;
  for (const std::vector<Pick>* picks : {&flickery, &slowest}) {
    for (const Pick& p : *picks) {
      char name[40];
      snprintf(name, sizeof(name), "/%04d.png", p.frame);
      if (thumbsWritten && !WritePng(out.thumbsDir + name, p.thumb, &error)) thumbsWritten = false;
      snprintf(name, sizeof(name), "/%04d-before.png", p.frame);
      if (thumbsWritten && !p.before.pixels.empty() &&
          !WritePng(out.thumbsDir + name, p.before, &error))
        thumbsWritten = false;
      if (!thumbsWritten) {
        Fail(error);  // one line says it; the next would fail alike
        broken = true;
        break;
      }
    }
    if (!thumbsWritten) break;
  }

  // The summary.
  std::map<std::string, std::vector<double>> stageTimes;
  std::vector<int> flickerFrames, cutFrames, emptyFrames;
  double shareSum = 0.0;
  for (const FrameRecord& r : records) {
    if (r.cut) cutFrames.push_back(r.frame);
    if (!r.ok) continue;
    shareSum += r.personShare;
    if (r.personShare == 0.0) emptyFrames.push_back(r.frame);
    for (const auto& t : r.timings) stageTimes[t.first].push_back(t.second);
    if (r.hasIoU && !r.cut && r.iou < o.flicker) flickerFrames.push_back(r.frame);
  }
  const int succeeded = static_cast<int>(records.size()) - failed;
  std::map<std::string, double> means, medians, p90s;
  for (const auto& stage : stageTimes) {
    double sum = 0.0;
    for (double v : stage.second) sum += v;
    means[stage.first] = sum / stage.second.size();
    medians[stage.first] = Median(stage.second);
    p90s[stage.first] = Percentile(stage.second, 90.0);
  }
  const double fps = records.size() / std::max(elapsed, 1e-9);
  const double libraryMs = medians.count("SegProcess") ? medians["SegProcess"] : 0.0;
  const double libraryFps = libraryMs > 0 ? 1000.0 / libraryMs : 0.0;
  std::string arguments;
  for (const std::string& a : o.arguments)
    arguments += (arguments.empty() ? "" : ",") + JsonString(a);
  const char* threads = getenv("VMX_ADAPTER_THREADS");
  const std::string thumbsRelative = out.stem + "-thumbs/";
  const std::string summary =
      "{\"summary\":true,\"input\":" + JsonString(path) +
      ",\"frames\":" + std::to_string(records.size()) + ",\"failed\":" + std::to_string(failed) +
      ",\"skipped\":" + std::to_string(skipped) +
      ",\"interrupted\":" + (interrupted ? "true" : "false") +
      ",\"complete\":" + (broken ? "false" : "true") +
      ",\"init_ms\":" + Number(3, *timings.initMs) + ",\"fps\":" + Number(3, fps) +
      ",\"library_fps\":" + Number(3, libraryFps) + ",\"mean_ms\":" + StageJson(means) +
      ",\"median_ms\":" + StageJson(medians) + ",\"p90_ms\":" + StageJson(p90s) +
      ",\"mean_person_share\":" + Number(6, succeeded > 0 ? shareSum / succeeded : 0.0) +
      ",\"flicker_threshold\":" + Number(3, o.flicker) + ",\"flicker_frames\":[" +
      IntList(flickerFrames) + "],\"cut_frames\":[" + IntList(cutFrames) +
      "],\"no_person_frames\":[" + IntList(emptyFrames) + "],\"angle\":" + std::to_string(angle) +
      ",\"angle_from_tag\":" + (!o.angleGiven && info.rotationTagged ? "true" : "false") +
      ",\"mirrored\":" + (info.mirrored ? "true" : "false") +
      ",\"clip\":{\"width\":" + std::to_string(info.width) +
      ",\"height\":" + std::to_string(info.height) + ",\"fps\":" + Number(3, info.fps) +
      ",\"codec\":" + JsonString(info.codec) + ",\"pixel_format\":" + JsonString(info.pixelFormat) +
      ",\"shown\":[" + std::to_string(shownWidth) + "," + std::to_string(shownHeight) +
      "]},\"video_codec\":" + JsonString(out.video ? out.overlay.codec() : "") +
      ",\"model\":" + JsonString(model) + ",\"nn_version\":" + std::to_string(o.nnVersion) +
      ",\"arguments\":[" + arguments +
      "],\"machine\":" + MachineJson(threads != nullptr ? threads : "") +
      ",\"thumbnails\":{\"flicker\":" + PicksJson(flickery, "iou", thumbsRelative) +
      ",\"slowest\":" + PicksJson(slowest, "ms", thumbsRelative) +
      "},\"out\":" + JsonString(o.out) + "}";
  FILE* file = fopen(out.summaryPath.c_str(), "w");
  bool summaryWritten = file != nullptr && fprintf(file, "%s\n", summary.c_str()) >= 0;
  if (file != nullptr && fclose(file) != 0) summaryWritten = false;
  if (!summaryWritten) {
    Fail("cannot write " + out.summaryPath + ": " + strerror(errno));
    remove(out.summaryPath.c_str());  // a summary cut short would pass for one
    broken = true;
  }

  if (o.json) {
    printf("%s\n", summary.c_str());
  } else if (text) {
    printf(
        "%zu frame(s) at %.1f frames/s through the tool (decoding, segmenting, encoding); the "
        "library alone %.1f frames/s (SegProcess median %.2f ms); %d failed, %d skipped; mean "
        "person %.1f%%\n",
        records.size(), fps, libraryFps, libraryMs, failed, skipped,
        100.0 * (succeeded > 0 ? shareSum / succeeded : 0.0));
    std::string stages;
    for (const char* stage : kStageNames) {
      if (medians.count(stage) == 0) continue;
      stages += (stages.empty() ? "" : ", ") + std::string(stage) + " " +
                Number(2, medians[stage]) + " / " + Number(2, p90s[stage]);
    }
    printf("stage ms, median / p90: %s\n", stages.c_str());
    std::string listed;
    for (size_t i = 0; i < flickerFrames.size() && i < 20; ++i) {
      listed += (i ? ", " : ": ") + std::to_string(flickerFrames[i]) + " (" +
                Number(3, records[flickerFrames[i]].iou) + ")";
    }
    if (flickerFrames.size() > 20) listed += ", ...";
    printf("flicker: %zu frame(s) with an IoU below %.2f with the previous frame%s\n",
           flickerFrames.size(), o.flicker, listed.c_str());
    if (!cutFrames.empty() || !emptyFrames.empty()) {
      printf("apart from flicker: %zu shot cut(s), %zu frame(s) with no person\n", cutFrames.size(),
             emptyFrames.size());
    }
    // After a failure the lines above say what went wrong; nothing may read as success.
    if (!broken) {
      printf("outputs in %s/: %s%s.csv, %s-summary.json, %s-masks/\n", o.out.c_str(),
             out.video ? (out.stem + "-overlay.mp4, " + out.stem + "-mask.mp4 (" +
                          out.overlay.codec() + "), ")
                             .c_str()
                       : "",
             out.stem.c_str(), out.stem.c_str(), out.stem.c_str());
    }
  }
  fflush(stdout);
  bool reported = true;
  if (!o.noReport && !summaryWritten) {
    Fail("no report: it is drawn from " + out.summaryPath + ", which could not be written");
    reported = false;
  } else if (!o.noReport) {
    reported = MakeReport(out.csvPath, out.summaryPath, o.out, out.stem);
    if (reported && text) printf("report: %s/%s-report.html\n", o.out.c_str(), out.stem.c_str());
  }
  if (interrupted) return 130;
  return failed == 0 && skipped == 0 && !broken && reported ? 0 : 1;
}

#endif

}  // namespace tool
}  // namespace vmx
