#include "tools/clips/clip_run.h"

#include <errno.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "interface/velmorandix.h"
#include "tools/clips/clip_outputs.h"
#include "tools/clips/clip_stats.h"
#include "tools/common/instance.h"
#include "tools/dumps/views.h"
#include "tools/photos/image_io.h"
#include "tools/scoring/clip_scoring.h"
#include "tools/photos/nv12.h"
#if VMX_HAVE_FFMPEG
#include "tools/clips/clip_prefetch.h"
extern "C" {
#include <libavutil/log.h>
}
#endif

namespace vmx {
namespace tool {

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
  out.stem = Stem(path, "clip");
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

  // The masks' stability, and with --truth their scores, taken on the way.
  scoring::ClipScoring scoring;
  if (!scoring.Open(o.truth, o.start, o.every, o.framesGiven ? o.frames : 0, o.maxPixels,
                    {info.rotation, info.mirrored}, thumb, &error)) {
    Fail(error);
    SegDestroy(&handle);
    return 1;
  }

  std::vector<uint8_t> frame;
  std::vector<float> mask(kMaskValues), previousMask;
  std::vector<uint8_t> rgb(size_t{kRgbPlaneBytes} * 3);
  std::vector<double> previousHistogram;
  Image previousOverlay;
  std::vector<FrameRecord> records;
  std::vector<Pick> flickery, slowest, noPerson;  // noPerson: the first frame of each stretch
  bool previousEmpty = false;
  const size_t kThumbs = 5;
  int failed = 0, skipped = 0;
  std::vector<int> damaged;  // frames the decoder concealed errors in
  bool broken = false;       // the clip could not be read to its end, or an output failed
  bool stop = false;         // an output that every frame writes failed: the run ends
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
  // A frame's CSV and --json lines, written once its scores are there.
  size_t emitted = 0;
  const auto emit = [&](const std::string& csvFields, const std::string& jsonMembers) {
    const FrameRecord& r = records[emitted++];
    if (out.csv != nullptr) {
      fprintf(out.csv, "%s%s\n", CsvLine(r).c_str(), csvFields.c_str());
      if (fflush(out.csv) != 0 && !stop) {
        if (bar) fputc('\n', stderr);
        Fail("cannot write " + out.csvPath + ": " + strerror(errno));
        broken = stop = true;
      }
    }
    if (o.json) {
      char name[32];
      snprintf(name, sizeof(name), "/%04d.png", r.frame);
      std::string line = FrameJson(r, path, width, height, out.masksDir + name);
      line.insert(line.size() - 1, jsonMembers);
      printf("%s\n", line.c_str());
      fflush(stdout);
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
      if (picture.damaged) {
        r.error = "damaged: the decoder concealed errors in its data";
        damaged.push_back(r.frame);
        if (bar) fputc('\n', stderr);
        Fail(path + ": the picture at " + Number(3, picture.seconds) + " s (frame " +
             std::to_string(r.frame) + ") is damaged: the decoder concealed errors in it");
      }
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
        previousEmpty = false;
        scoring.Add(r.frame, r.seconds, r.cut, nullptr, nullptr, 0, info.width, info.height,
                    Image());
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
        scoring.Add(r.frame, r.seconds, r.cut, mask.data(), full.pixels.data(), full.width,
                    info.width, info.height, std::move(view));
        bool written =
            WritePng(maskPng, FloatGridToImage(mask.data(), kMaskSide, kMaskSide), &error);
        const auto found = r.timings.find("SegProcess");
        if (r.hasIoU && !r.cut && WantsThumb(flickery, kThumbs, 1.0 - r.iou)) {
          Offer(&flickery, kThumbs,
                {r.frame, r.iou, 1.0 - r.iou, thumb(overlay),
                 previousOverlay.pixels.empty() ? Image() : thumb(previousOverlay)});
        }
        const bool empty = r.personShare == 0.0;
        // The earliest stretches are kept: a later one's key, minus its frame, is lower.
        if (empty && !previousEmpty && WantsThumb(noPerson, kThumbs, -r.frame))
          Offer(&noPerson, kThumbs, {r.frame, 0.0, -1.0 * r.frame, thumb(overlay), Image()});
        previousEmpty = empty;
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
      records.push_back(std::move(r));
      scoring.Emit(false, emit);
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      if (bar)
        ShowProgress(static_cast<int>(records.size()), total,
                     records.size() / std::max(elapsed, 1e-9));
      if (stop) break;
    }
    scoring.Emit(true, emit);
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

  if (!out.Close()) broken = true;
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
  if (!WriteThumbs(out.thumbsDir, {&flickery, &slowest, &noPerson})) broken = true;
  if (!scoring.WriteFiles(base, out.thumbsDir, angle, info.mirrored)) broken = true;
  const std::vector<std::string> problems = scoring.Problems();
  for (const std::string& problem : problems) Fail(problem);

  RunFacts run;
  run.path = path;
  run.model = model;
  run.frames = records.size();
  run.failed = failed;
  run.skipped = skipped;
  run.damaged = damaged;
  run.interrupted = interrupted;
  run.broken = broken;
  run.initMs = *timings.initMs;
  run.fps = records.size() / std::max(elapsed, 1e-9);
  run.angle = angle;
  run.shownWidth = shownWidth;
  run.shownHeight = shownHeight;
  const ClipSummary s = SummarizeClip(records, failed, o.flicker);
  std::string summary = SummaryJson(o, info, out, run, s, flickery, slowest, noPerson);
  summary.insert(summary.size() - 1, scoring.SummaryMembers(out.stem, s.flickerFrames.size()));
  const bool summaryWritten = WriteSummary(out.summaryPath, summary);
  if (!summaryWritten) run.broken = broken = true;

  if (o.json) {
    printf("%s\n", summary.c_str());
  } else if (text) {
    PrintSummary(o, out, run, s, records);
    fputs(scoring.SummaryText(s.flickerFrames.size()).c_str(), stdout);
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
  // A clip with damage midway is not whole, as one cut short is not.
  return failed == 0 && skipped == 0 && damaged.empty() && !broken && reported && problems.empty()
             ? 0
             : 1;
}

#endif

}  // namespace tool
}  // namespace vmx
