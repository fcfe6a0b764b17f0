#include "tools/photos/photo_run.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "interface/velmorandix.h"
#include "tools/clips/clip_run.h"
#include "tools/common/instance.h"
#include "tools/common/run_support.h"
#include "tools/dumps/views.h"
#include "tools/photos/image_io.h"
#include "tools/photos/nv12.h"
#include "tools/scoring/photo_truth.h"

namespace vmx {
namespace tool {

namespace {

#if VMX_HAVE_FFMPEG
constexpr bool kClipSupport = true;
#else
constexpr bool kClipSupport = false;
#endif
constexpr uint64_t kMaxFrameBytes = uint64_t{1} << 32;
const char* const kStages[] = {"preprocess", "NN_RUN", "PostProcess", "SegProcess"};

// One input: a photo, a raw file of |frames| frames, the synthetic frames, or a clip.
struct Input {
  enum class Kind { kPhoto, kRaw, kSynthetic, kClip } kind;
  std::string path;
  std::string stem;
  uint64_t frames = 1;
};

// A bright head and body on a dark, slightly textured background.
void FillSynthetic(const Options& o, std::vector<uint8_t>* frame) {
  frame->assign(Nv12FrameBytes(o.height, o.stride, o.scanline), 0);
  const double cx = o.width / 2.0;
  auto inside = [&](double x, double y) {
    const double hx = (x - cx) / (o.width * 0.12), hy = (y - o.height * 0.30) / (o.height * 0.16);
    const double bx = (x - cx) / (o.width * 0.25), by = (y - o.height * 0.85) / (o.height * 0.40);
    return hx * hx + hy * hy <= 1.0 || bx * bx + by * by <= 1.0;
  };
  for (uint32_t y = 0; y < o.height; ++y) {
    for (uint32_t x = 0; x < o.width; ++x) {
      (*frame)[size_t{y} * o.stride + x] =
          inside(x, y) ? 200 : static_cast<uint8_t>(30 + (x ^ y) % 16);
    }
  }
  uint8_t* chroma = frame->data() + size_t{o.scanline} * o.stride;
  for (uint32_t y = 0; y < o.height / 2; ++y) {
    for (uint32_t x = 0; x + 1 < o.width; x += 2) {
      const bool person = inside(x, 2.0 * y);
      chroma[size_t{y} * o.stride + x] = person ? 110 : 128;
      chroma[size_t{y} * o.stride + x + 1] = person ? 150 : 128;
    }
  }
}

// The inputs to segment. An input that is missing or not a regular file gets its line in
// |missing| and the others go on; false, with the reason in |error|, for a fault that stops the
// run.
bool CollectInputs(const Options& o, std::vector<Input>* inputs, std::vector<std::string>* missing,
                   std::string* error) {
  if (o.synthetic) {
    inputs->push_back({Input::Kind::kSynthetic, "", "synthetic", static_cast<uint64_t>(o.frames)});
    return true;
  }
  for (const std::string& path : o.inputs) {
    Input input{o.raw ? Input::Kind::kRaw : Input::Kind::kPhoto, path, Stem(path, "frame"), 1};
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
      missing->push_back(path + ": " + strerror(errno));
      continue;
    }
    if (!S_ISREG(info.st_mode)) {
      missing->push_back(path + ": not a regular file");
      continue;
    }
    // Unreadable is said as such, not as a file of no known kind.
    if (access(path.c_str(), R_OK) != 0) {
      missing->push_back(path + ": " + strerror(errno));
      continue;
    }
    if (o.raw) {
      const uint64_t frameBytes = Nv12FrameBytes(o.height, o.stride, o.scanline);
      if (frameBytes > kMaxFrameBytes) {
        *error = "a frame of " + std::to_string(frameBytes) + " bytes is more than this tool reads";
        return false;
      }
      std::string why;
      if (!CountNv12Frames(static_cast<uint64_t>(info.st_size), o.width, o.height, o.stride,
                           o.scanline, &input.frames, &why)) {
        *error = path + " " + why;
        return false;
      }
    } else {
      const FileKind kind = SniffFile(path);
      if (kind != FileKind::kPng && kind != FileKind::kJpeg) {
        const ClipKind clip = CheckClip(path, error);
        if (clip == ClipKind::kNoSupport) return false;
        if (clip != ClipKind::kClip) {
          *error = path + ": neither a PNG nor a JPEG file" +
                   (kClipSupport ? " nor a clip FFmpeg reads" : "") +
                   " (for a raw NV12 file give --size WxH)";
          return false;
        }
        input.kind = Input::Kind::kClip;
      }
    }
    inputs->push_back(input);
  }
  // Two inputs of the same name would overwrite each other's images.
  for (size_t i = 0; i < inputs->size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if ((*inputs)[i].stem == (*inputs)[j].stem) (*inputs)[i].stem += "-" + std::to_string(i);
    }
  }
  return true;
}

struct FrameResult {
  bool ok = false;
  uint32_t width = 0;  // the frame the library saw, padded for a photo with an odd side
  uint32_t height = 0;
  std::string error;
  double personShare = 0.0;
  std::map<std::string, double> timings;
  std::vector<std::string> outputs;
  Image fullMask;  // the mask at the photo's size, kept for scoring against a truth
  scoring::TruthResult truth;
};

// Writes the four images of one frame; |view| is what the user gave (the photo, or the frame as
// RGB), |frameWidth| x |frameHeight| the frame the library saw.
bool WriteOutputs(const Options& o, const std::string& name, const Image& view, int frameWidth,
                  int frameHeight, const std::vector<float>& mask, const std::vector<uint8_t>& rgb,
                  FrameResult* result) {
  static const int kRgbOrder[3] = {0, 1, 2};
  const Image fullMask = ScaleMask(mask.data(), view.width, view.height, frameWidth, frameHeight);
  const std::pair<const char*, Image> images[] = {
      {"mask", FloatGridToImage(mask.data(), kMaskSide, kMaskSide)},
      {"mask-full", fullMask},
      {"overlay", OverlayMask(view, fullMask)},
      {"rgb", PlanesToImage(rgb.data(), kRgbSide, kRgbSide, kRgbOrder)},
  };
  for (const auto& image : images) {
    const std::string path = o.out + "/" + name + "-" + image.first + ".png";
    if (!WritePng(path, image.second, &result->error)) {
      // A frame leaves all its images or none: part of a set would pass for a result.
      for (const std::string& written : result->outputs) remove(written.c_str());
      result->outputs.clear();
      return false;
    }
    result->outputs.push_back(path);
  }
  if (!o.truth.empty()) result->fullMask = fullMask;
  return true;
}

std::string TimingText(const std::map<std::string, double>& timings) {
  std::string text;
  for (const char* stage : kStages) {
    const auto found = timings.find(stage);
    if (found == timings.end()) continue;
    char part[64];
    snprintf(part, sizeof(part), "%s%s %.2f ms", text.empty() ? "" : ", ", stage, found->second);
    text += part;
  }
  return text;
}

std::string TimingJson(const std::map<std::string, double>& timings) {
  std::string json = "{";
  for (const char* stage : kStages) {
    const auto found = timings.find(stage);
    if (found == timings.end()) continue;
    char part[64];
    snprintf(part, sizeof(part), "%s\"%s\":%.3f", json.size() > 1 ? "," : "", stage, found->second);
    json += part;
  }
  return json + "}";
}

void PrintFrameJson(int frame, const Input& input, uint64_t index, const FrameResult& r) {
  std::string line = "{\"frame\":" + std::to_string(frame) + ",\"input\":" +
                     JsonString(input.kind == Input::Kind::kSynthetic ? "synthetic" : input.path) +
                     ",\"index\":" + std::to_string(index) + ",\"ok\":" + (r.ok ? "true" : "false");
  if (!r.error.empty()) line += ",\"error\":" + JsonString(r.error);
  char share[32];
  snprintf(share, sizeof(share), "%.6f", r.personShare);
  if (r.ok) line += std::string(",\"person_share\":") + share;
  if (r.width != 0) {
    line += ",\"frame_size\":[" + std::to_string(r.width) + "," + std::to_string(r.height) + "]";
  }
  line += ",\"timing_ms\":" + TimingJson(r.timings) + ",\"outputs\":[";
  for (size_t i = 0; i < r.outputs.size(); ++i) {
    line += (i ? "," : "") + JsonString(r.outputs[i]);
  }
  printf("%s]%s}\n", line.c_str(), scoring::TruthJsonMembers(r.truth, false).c_str());
}

}  // namespace

int RunSegment(const Options& o, LogState* log) {
  std::vector<Input> inputs;
  std::vector<std::string> missing;
  std::string error, model;
  const bool collected = CollectInputs(o, &inputs, &missing, &error);
  for (const std::string& line : missing) Fail(line);
  if (!collected) {
    Fail(error);
    return 1;
  }
  if (inputs.empty()) return 1;  // every input was missing, each said above
  if (!ResolveModel(o.model, &model, &error) || !MakeDirectories(o.out, &error)) {
    Fail(error);
    return 1;
  }
  for (const Input& input : inputs) {
    if (input.kind != Input::Kind::kClip) continue;
    if (o.inputs.size() != 1) {
      Fail(input.path + " is a clip: give it alone, without other inputs");
      fprintf(stderr, "Try 'velmorandix-seg --help'.\n");
      return 2;
    }
    return RunClip(o, input.path, model, {&log->timings, &log->initMs});
  }
  uint64_t total = 0;
  for (const Input& input : inputs) total += input.frames;

  scoring::PhotoScoring truth(o.truth, o.maxPixels);
  if (!o.truth.empty() && !truth.Check(&error)) {
    Fail(error);
    return 1;
  }

  SegHandle handle = OpenInstance(model, o.nnVersion);
  if (handle == nullptr) return 1;

  const bool text = !o.quiet && !o.json;
  const bool detail = text && total <= 10;
  const bool tty = isatty(STDERR_FILENO) != 0;
  std::vector<uint8_t> frame;
  std::vector<float> mask(kMaskValues);
  std::vector<uint8_t> rgb(size_t{kRgbPlaneBytes} * 3);
  std::map<std::string, double> sums;
  double shareSum = 0.0;
  int done = 0, failed = 0;
  for (const Input& input : inputs) {
    FILE* raw = nullptr;
    if (input.kind == Input::Kind::kRaw && (raw = fopen(input.path.c_str(), "rb")) == nullptr) {
      Fail(input.path + ": " + strerror(errno));
      failed += static_cast<int>(input.frames);
      continue;
    }
    for (uint64_t index = 0; index < input.frames; ++index) {
      FrameResult result;
      Image view;
      uint32_t width = o.width, height = o.height, stride = o.stride, scanline = o.scanline;
      std::string note;
      bool ready = true;
      if (input.kind == Input::Kind::kPhoto) {
        ready = ReadPhoto(input.path, &view, &result.error, o.maxPixels);
        if (ready) {
          Nv12Frame nv12;
          PhotoToNv12(view, &nv12);
          frame.swap(nv12.bytes);
          width = stride = static_cast<uint32_t>(nv12.width);
          height = scanline = static_cast<uint32_t>(nv12.height);
          if (nv12.paddedRight || nv12.paddedBottom) {
            note = std::string(" (odd side: padded to ") + std::to_string(width) + "x" +
                   std::to_string(height) + " by repeating the last " +
                   (nv12.paddedRight && nv12.paddedBottom ? "column and row"
                    : nv12.paddedRight                    ? "column"
                                                          : "row") +
                   ")";
          }
        }
      } else if (input.kind == Input::Kind::kRaw) {
        frame.resize(Nv12FrameBytes(height, stride, scanline));
        if (fread(frame.data(), 1, frame.size(), raw) != frame.size()) {
          result.error = input.path + ": cannot read frame " + std::to_string(index);
          ready = false;
        }
      } else {
        FillSynthetic(o, &frame);
      }
      if (ready && input.kind != Input::Kind::kPhoto) {
        // Taken before SegProcess, which compacts a padded frame in place.
        Nv12ToRgb(frame.data(), static_cast<int>(width), static_cast<int>(height),
                  static_cast<int>(stride), static_cast<int>(scanline), &view);
      }
      if (ready) {
        result.width = width;
        result.height = height;
        log->timings.clear();
        const int32_t status =
            SegmentFrame(handle, frame, width, height, stride, scanline, o.angle, mask, rgb);
        result.timings = log->timings;
        if (status != 0) {
          result.error = "SegProcess failed (its reasons are logged above)";
        } else {
          result.personShare = PersonShare(mask.data(), kMaskValues);
          std::string name = input.stem;
          if (input.frames > 1) {
            char suffix[24];
            snprintf(suffix, sizeof(suffix), "-%04llu", static_cast<unsigned long long>(index));
            name += suffix;
          }
          result.ok = WriteOutputs(o, name, view, static_cast<int>(width), static_cast<int>(height),
                                   mask, rgb, &result);
          if (result.ok && !o.truth.empty()) {
            result.truth = truth.Score(input.path, result.fullMask);
            if (!result.truth.scored) Fail(input.path + ": not scored: " + result.truth.note);
          }
        }
      }
      ++done;
      const std::string label = input.kind == Input::Kind::kSynthetic ? "synthetic" : input.path;
      if (result.ok) {
        shareSum += result.personShare;
        for (const auto& timing : result.timings) sums[timing.first] += timing.second;
      } else {
        ++failed;
        // Errors of the photo reader already name the file.
        const bool named = result.error.compare(0, label.size(), label) == 0;
        if (!o.json) {
          Fail((named
                    ? ""
                    : label + (input.frames > 1 ? " frame " + std::to_string(index) : "") + ": ") +
               result.error);
        }
      }
      if (o.json) {
        PrintFrameJson(done - 1, input, index, result);
      } else if (detail && result.ok) {
        printf("%s%s%s: person %.1f%% | %s%s\n", label.c_str(),
               input.frames > 1 ? (" frame " + std::to_string(index)).c_str() : "", note.c_str(),
               100.0 * result.personShare, TimingText(result.timings).c_str(),
               o.truth.empty() ? "" : scoring::ScoreText(result.truth).c_str());
      } else if (text && !detail) {
        const uint64_t every = tty ? 1 : (total + 9) / 10;
        if (done % every == 0 || static_cast<uint64_t>(done) == total) {
          fprintf(stderr, "%sframe %d/%llu, %d failed%s", tty ? "\r" : "", done,
                  static_cast<unsigned long long>(total), failed,
                  tty && static_cast<uint64_t>(done) != total ? "" : "\n");
          fflush(stderr);
        }
      }
    }
    if (raw != nullptr) fclose(raw);
  }
  SegDestroy(&handle);

  // The inputs that were missing count as failed frames, and are named once more at the end.
  failed += static_cast<int>(missing.size());
  done += static_cast<int>(missing.size());
  const int succeeded = done - failed;
  std::map<std::string, double> means;
  for (const auto& sum : sums) means[sum.first] = succeeded > 0 ? sum.second / succeeded : 0.0;
  const double meanShare = succeeded > 0 ? shareSum / succeeded : 0.0;
  if (o.json) {
    printf(
        "{\"summary\":true,\"frames\":%d,\"failed\":%d,\"init_ms\":%.3f,\"mean_ms\":%s,"
        "\"mean_person_share\":%.6f,\"out\":%s%s}\n",
        done, failed, log->initMs, TimingJson(means).c_str(), meanShare, JsonString(o.out).c_str(),
        o.truth.empty() ? "" : truth.SummaryMembers().c_str());
  } else if (text) {
    if (!detail || done > 1) {
      printf("%d frame(s), %d failed; mean person %.1f%% | mean %s\n", done, failed,
             100.0 * meanShare, TimingText(means).c_str());
    }
    if (!o.truth.empty()) fputs(truth.SummaryText().c_str(), stdout);
    // After a failure the lines above say what went wrong; nothing may read as success.
    if (failed == 0) printf("images in %s/\n", o.out.c_str());
  }
  if (!missing.empty()) {
    std::string names;
    for (const std::string& line : missing)
      names += (names.empty() ? "" : ", ") + line.substr(0, line.rfind(": "));
    Fail(std::to_string(missing.size()) + " input(s) could not be read: " + names);
  }
  return failed == 0 && truth.unscored() == 0 ? 0 : 1;
}

}  // namespace tool
}  // namespace vmx
