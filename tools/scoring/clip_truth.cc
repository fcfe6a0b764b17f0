#include "tools/scoring/clip_truth.h"

#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "tools/dumps/views.h"
#if VMX_HAVE_FFMPEG
#include "tools/clips/clip_prefetch.h"
#include "tools/clips/video_in.h"
#endif

namespace vmx {
namespace scoring {
namespace {

// |mask| mirrored first when |mirrored|, then turned clockwise by |clockwise| degrees.
BinaryMask Turn(const BinaryMask& mask, bool mirrored, int clockwise) {
  tool::Image image;
  image.width = mask.width;
  image.height = mask.height;
  image.channels = 1;
  image.pixels = mask.pixels;
  image = tool::TurnImage(image, mirrored, clockwise);
  BinaryMask turned;
  turned.width = image.width;
  turned.height = image.height;
  turned.pixels = std::move(image.pixels);
  return turned;
}

class FolderTruth : public TruthFrames {
 public:
  FolderTruth(std::string dir, uint64_t maxPixels) : dir_(std::move(dir)), maxPixels_(maxPixels) {}
  Got Next(int frame, BinaryMask* truth, std::string* where, std::string* note) override {
    char name[24];
    snprintf(name, sizeof(name), "/%04d.png", frame);
    const std::string path = dir_ + name;
    *where = path;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
      *note = "no truth " + path;
      return Got::kMissing;
    }
    return ReadTruthPng(path, maxPixels_, truth, note) ? Got::kMask : Got::kFailed;
  }
  std::string kind() const override { return "folder"; }
  bool shown() const override { return false; }

 private:
  std::string dir_;
  uint64_t maxPixels_;
};

#if VMX_HAVE_FFMPEG
class ClipOfTruth : public TruthFrames {
 public:
  bool Open(const std::string& path, double start, int every, int64_t limit, uint64_t maxPixels,
            std::string* error) {
    path_ = path;
    if (!reader_.Open(path, maxPixels, error) || !reader_.Seek(start, error)) return false;
    prefetch_.reset(new tool::ClipPrefetch(&reader_, start, every, limit, 4));
    return true;
  }
  Got Next(int, BinaryMask* truth, std::string* where, std::string* note) override {
    *where = path_ + " picture " + std::to_string(pictures_++);
    if (ended_) {
      *note = "the truth clip " + path_ + " has ended";
      return Got::kMissing;
    }
    for (;;) {
      tool::ClipPrefetch::Item item = prefetch_->Pop();
      if (item.result == tool::ClipReader::Result::kSkipped) {
        // A picture of the truth that does not decode stands for one frame of the run.
        *note = item.note;
        return Got::kFailed;
      }
      if (item.result != tool::ClipReader::Result::kFrame) {
        ended_ = true;
        *note = item.result == tool::ClipReader::Result::kFailed
                    ? item.note
                    : "the truth clip " + path_ + " has ended";
        return item.result == tool::ClipReader::Result::kFailed ? Got::kFailed : Got::kMissing;
      }
      const tool::ClipFrame& f = item.frame;
      truth->width = f.width;
      truth->height = f.height;
      truth->pixels.resize(static_cast<size_t>(f.width) * f.height);
      // A mask clip went through a lossy codec: half the luma range is the threshold.
      for (int y = 0; y < f.height; ++y) {
        const uint8_t* luma = f.nv12.data() + static_cast<size_t>(y) * f.paddedWidth;
        uint8_t* out = truth->pixels.data() + static_cast<size_t>(y) * f.width;
        for (int x = 0; x < f.width; ++x) out[x] = luma[x] >= 128 ? 255 : 0;
      }
      const tool::ClipInfo& info = reader_.info();
      if (info.rotation != 0 || info.mirrored) *truth = Turn(*truth, info.mirrored, info.rotation);
      return Got::kMask;
    }
  }
  std::string kind() const override { return "clip"; }
  bool shown() const override { return true; }

 private:
  std::string path_;
  tool::ClipReader reader_;
  std::unique_ptr<tool::ClipPrefetch> prefetch_;
  bool ended_ = false;
  int pictures_ = 0;
};
#endif

std::string Members(const nlohmann::ordered_json& object) {
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return text.size() > 2 ? "," + text.substr(1, text.size() - 2) : std::string();
}

}  // namespace

std::unique_ptr<TruthFrames> OpenTruth(const std::string& path, double start, int every,
                                       int64_t limit, uint64_t maxPixels, std::string* error) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    *error = "--truth " + path + ": no such file or directory";
    return nullptr;
  }
  if (S_ISDIR(info.st_mode)) return std::unique_ptr<TruthFrames>(new FolderTruth(path, maxPixels));
#if VMX_HAVE_FFMPEG
  if (S_ISREG(info.st_mode) && tool::ProbeClip(path)) {
    std::unique_ptr<ClipOfTruth> clip(new ClipOfTruth);
    if (!clip->Open(path, start, every, limit, maxPixels, error)) {
      *error = "--truth: " + *error;
      return nullptr;
    }
    return std::unique_ptr<TruthFrames>(clip.release());
  }
  *error = "--truth " + path + ": neither a folder of NNNN.png masks nor a mask clip";
#else
  (void)start;
  (void)every;
  (void)limit;
  *error = "--truth " + path + ": not a folder (this build reads no clips)";
#endif
  return nullptr;
}

ClipScorer::ClipScorer(std::unique_ptr<TruthFrames> truth,
                       std::function<tool::Image(const tool::Image&)> thumb, size_t keepWorst,
                       size_t depth, Display display)
    : truth_(std::move(truth)),
      thumb_(std::move(thumb)),
      keepWorst_(keepWorst),
      depth_(std::max<size_t>(depth, 1)),
      display_(display),
      kind_(truth_->kind()),
      worker_(&ClipScorer::Run, this) {}

ClipScorer::~ClipScorer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void ClipScorer::Add(int frame, std::vector<uint8_t> mask, int width, int height, int pitch,
                     tool::Image view) {
  std::unique_lock<std::mutex> lock(mutex_);
  // At most |depth_| frames in the worker's hands; the caller takes the results meanwhile.
  changed_.wait(lock, [&] { return jobs_.size() < depth_; });
  jobs_.push_back(Job{frame, std::move(mask), width, height, pitch, std::move(view)});
  ++waiting_;
  changed_.notify_all();
}

bool ClipScorer::Ready() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !results_.empty();
}

TruthResult ClipScorer::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !results_.empty() || waiting_ == 0; });
  if (results_.empty()) return TruthResult();
  TruthResult result = std::move(results_.front());
  results_.pop_front();
  --waiting_;
  changed_.notify_all();
  return result;
}

std::vector<WorstFrame> ClipScorer::Worst() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return jobs_.empty() && results_.size() == waiting_; });
  std::vector<WorstFrame> worst = worst_;
  std::sort(worst.begin(), worst.end(), [](const WorstFrame& a, const WorstFrame& b) {
    return a.j + a.f < b.j + b.f || (a.j + a.f == b.j + b.f && a.frame < b.frame);
  });
  return worst;
}

void ClipScorer::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
    }
    TruthResult result = Score(&job);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.pop_front();
      results_.push_back(std::move(result));
    }
    changed_.notify_all();
  }
}

TruthResult ClipScorer::Score(Job* job) {
  TruthResult result;
  BinaryMask truth;
  std::string where;
  const TruthFrames::Got got = truth_->Next(job->frame, &truth, &where, &result.note);
  if (got != TruthFrames::Got::kMask) {
    result.why = got == TruthFrames::Got::kMissing ? TruthResult::Why::kNoTruth
                                                   : TruthResult::Why::kBadTruth;
    havePrevious_ = false;
    return result;
  }
  const int quarter = ((display_.rotation / 90) % 4 + 4) % 4;
  if (quarter != 0 || display_.mirrored) {
    const bool sideways = quarter % 2 != 0;
    const bool stored = !truth_->shown() && sideways && SameShape(job->width, job->height, truth) &&
                        !SameShape(job->height, job->width, truth);
    // From as shown back to as stored: turned back, then un-mirrored.
    if (!stored) truth = Turn(Turn(truth, false, 360 - 90 * quarter), display_.mirrored, 0);
  }
  result.truthWidth = truth.width;
  result.truthHeight = truth.height;
  if (job->mask.empty()) {
    result.why = TruthResult::Why::kFrameFailed;
    result.note = "the frame failed";
    havePrevious_ = false;
    return result;
  }
  std::vector<uint8_t> scaled;
  if (!ScoreAgainstTruth(job->mask.data(), job->width, job->height, job->pitch, truth,
                         &result.score, &scaled, &result.note)) {
    result.note = where + ": " + result.note;
    result.why = TruthResult::Why::kBadTruth;
    havePrevious_ = false;
    return result;
  }
  result.scored = true;
  result.why = TruthResult::Why::kScored;
  if (havePrevious_ && previousFrame_ == job->frame - 1 && previousTruth_.width == truth.width &&
      previousTruth_.height == truth.height) {
    result.hasDtssd = true;
    result.dtssd = DtSSD(previousMask_.data(), truth.width, scaled.data(), truth.width,
                         previousTruth_.pixels.data(), truth.width, truth.pixels.data(),
                         truth.width, truth.width, truth.height);
  }

  // The worst frames keep a picture; a frame only better than all of them makes none.
  const double key = result.score.j + result.score.f;
  auto best = std::max_element(
      worst_.begin(), worst_.end(),
      [](const WorstFrame& a, const WorstFrame& b) { return a.j + a.f < b.j + b.f; });
  if (keepWorst_ > 0 && (worst_.size() < keepWorst_ || key < best->j + best->f)) {
    WorstFrame w;
    w.frame = job->frame;
    w.j = result.score.j;
    w.f = result.score.f;
    // Painted at the picture's size, the truth brought there by nearest neighbour.
    const int width = job->width, height = job->height;
    std::vector<uint8_t> mask(static_cast<size_t>(width) * height),
        truthHere(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      std::copy(job->mask.begin() + static_cast<ptrdiff_t>(y) * job->pitch,
                job->mask.begin() + static_cast<ptrdiff_t>(y) * job->pitch + width,
                mask.begin() + static_cast<ptrdiff_t>(y) * width);
    }
    ScaleMaskNearest(truth.pixels.data(), truth.width, truth.height, truth.width, truthHere.data(),
                     width, height, width);
    tool::Image painted;
    painted.width = width;
    painted.height = height;
    painted.channels = 3;
    painted.pixels.resize(static_cast<size_t>(width) * height * 3);
    // The view may be wider than the picture (a padded odd side): its rows are copied to fit.
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
      const uint8_t* from = job->view.pixels.data() + static_cast<size_t>(y) * job->view.width * 3;
      std::copy(from, from + static_cast<ptrdiff_t>(width) * 3,
                rgb.begin() + static_cast<ptrdiff_t>(y) * width * 3);
    }
    PaintDifferences(mask.data(), truthHere.data(), width, height, rgb.data(),
                     painted.pixels.data());
    w.thumb = thumb_(painted);
    if (worst_.size() < keepWorst_) {
      worst_.push_back(std::move(w));
    } else {
      *best = std::move(w);
    }
  }
  havePrevious_ = true;
  previousFrame_ = job->frame;
  previousMask_ = std::move(scaled);
  previousTruth_ = std::move(truth);
  return result;
}

std::string TruthCsvHeader() { return ",j,f,f_1px,f_2px,f_4px,dtssd"; }

std::string TruthCsvFields(const TruthResult& r) {
  if (!r.scored) return ",,,,,,";
  char text[160];
  snprintf(text, sizeof(text), ",%.6f,%.6f,%.6f,%.6f,%.6f,", r.score.j, r.score.f, r.score.fAt[0],
           r.score.fAt[1], r.score.fAt[2]);
  std::string fields = text;
  if (r.hasDtssd) {
    snprintf(text, sizeof(text), "%.6f", r.dtssd);
    fields += text;
  }
  return fields;
}

std::string TruthJsonMembers(const TruthResult& r, bool withDtssd) {
  if (!r.scored) return std::string();
  nlohmann::ordered_json m;
  m["j"] = r.score.j;
  m["f"] = r.score.f;
  m["f_1px"] = r.score.fAt[0];
  m["f_2px"] = r.score.fAt[1];
  m["f_4px"] = r.score.fAt[2];
  if (withDtssd)
    m["dtssd"] = r.hasDtssd ? nlohmann::ordered_json(r.dtssd) : nlohmann::ordered_json();
  return Members(m);
}

}  // namespace scoring
}  // namespace vmx
