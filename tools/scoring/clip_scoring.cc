#include "tools/scoring/clip_scoring.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "tools/scoring/metrics.h"
#include "tools/scoring/score_json.h"

namespace vmx {
namespace scoring {
namespace {

constexpr int kGridSide = 122;
constexpr size_t kWorstKept = 5;

using Json = nlohmann::ordered_json;

std::string WorstName(int frame) {
  char name[32];
  snprintf(name, sizeof(name), "worst-%04d.png", frame);
  return name;
}

bool WriteText(const std::string& path, const std::string& text) {
  FILE* file = fopen(path.c_str(), "w");
  bool written = file != nullptr && fputs(text.c_str(), file) >= 0;
  if (file != nullptr && fclose(file) != 0) written = false;
  if (!written) {
    fprintf(stderr, "velmorandix-seg: cannot write %s: %s\n", path.c_str(), strerror(errno));
    remove(path.c_str());
  }
  return written;
}

}  // namespace

ClipScoring::ClipScoring()
    : stability_(new Stability(kGridSide, kGridSide)),
      grid_(static_cast<size_t>(kGridSide) * kGridSide) {}

ClipScoring::~ClipScoring() = default;

bool ClipScoring::Open(const std::string& truthPath, double start, int every, int64_t limit,
                       uint64_t maxPixels, Display display,
                       std::function<tool::Image(const tool::Image&)> thumb, std::string* error) {
  thumb_ = std::move(thumb);
  truthPath_ = truthPath;
  if (truthPath.empty()) return true;
  std::unique_ptr<TruthFrames> truth = OpenTruth(truthPath, start, every, limit, maxPixels, error);
  if (!truth) return false;
  scorer_.reset(new ClipScorer(std::move(truth), thumb_, kWorstKept, 4, display));
  return true;
}

void ClipScoring::Add(int frame, double seconds, bool cut, const float* grid, const uint8_t* full,
                      int fullPitch, int width, int height, tool::Image view) {
  ++added_;
  if (grid != nullptr) {
    for (size_t i = 0; i < grid_.size(); ++i) grid_[i] = grid[i] != 0.0f ? 255 : 0;
    if (stillFrame_ < 0) {
      still_ = thumb_(view);
      stillFrame_ = frame;
    }
  }
  stability_->Add(grid != nullptr ? grid_.data() : nullptr, kGridSide, seconds, cut);
  if (!scorer_) return;
  std::vector<uint8_t> mask;
  if (full != nullptr) {
    mask.resize(static_cast<size_t>(fullPitch) * height);
    memcpy(mask.data(), full, mask.size());
  }
  scorer_->Add(frame, std::move(mask), width, height, fullPitch, std::move(view));
}

void ClipScoring::Emit(
    bool all, const std::function<void(const std::string& csv, const std::string& json)>& emit) {
  while (emitted_ < added_) {
    if (!scorer_) {
      ++emitted_;
      emit(std::string(), std::string());
      continue;
    }
    if (!all && !scorer_->Ready()) return;
    const TruthResult r = scorer_->Take();
    const int frame = static_cast<int>(emitted_++);
    if (r.scored) {
      j_.push_back(r.score.j);
      f_.push_back(r.score.f);
      for (int i = 0; i < 3; ++i) fAt_[i].push_back(r.score.fAt[i]);
      if (r.hasDtssd) dtssd_.push_back(r.dtssd);
      if (truthWidth_ == 0) {
        truthWidth_ = r.truthWidth;
        truthHeight_ = r.truthHeight;
        radius_ = r.score.radius;
      }
    } else if (r.why == TruthResult::Why::kNoTruth) {
      if (missing_.empty()) firstMissing_ = r.note;
      missing_.push_back(frame);
    } else if (r.why == TruthResult::Why::kBadTruth) {
      failures_.push_back("frame " + std::to_string(frame) + ": " + r.note);
    }
    emit(TruthCsvFields(r), TruthJsonMembers(r));
  }
  if (all && scorer_) worst_ = scorer_->Worst();
}

bool ClipScoring::WriteFiles(const std::string& base, const std::string& thumbsDir, int angle,
                             bool mirrored) {
  bool written = true;
  std::string error;
  const std::string thumbsRelative = thumbsDir.substr(thumbsDir.rfind('/') + 1) + "/";
  Json stability;
  stability["grid"] = {stability_->width(), stability_->height()};
  stability["orientation"] = "stored: the grid is turned by angle after mirroring to be shown";
  stability["angle"] = angle;
  stability["mirrored"] = mirrored;
  stability["span_s"] = stability_->spanSeconds();
  stability["max_flips_per_second"] = stability_->maxFlipsPerSecond();
  stability["flips"] = stability_->flips();
  Json changed = Json::array();
  for (double v : stability_->changedShare()) changed.push_back(ScoreValue(v));
  stability["changed_share"] = changed;
  if (stillFrame_ >= 0) {
    const std::string still = thumbsRelative + "still.png";
    if (tool::WritePng(thumbsDir + "/still.png", still_, &error)) {
      stability["still"] = still;
      stability["still_frame"] = stillFrame_;
    } else {
      fprintf(stderr, "velmorandix-seg: %s\n", error.c_str());
      written = false;
    }
  }
  written =
      WriteText(base + "-stability.json",
                stability.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n") &&
      written;
  for (const WorstFrame& w : worst_) {
    if (!tool::WritePng(thumbsDir + "/" + WorstName(w.frame), w.thumb, &error)) {
      fprintf(stderr, "velmorandix-seg: %s\n", error.c_str());
      written = false;
    }
  }
  return written;
}

std::string ClipScoring::SummaryMembers(const std::string& stem, size_t flickerFrames) const {
  Json m;
  const double span = stability_->spanSeconds();
  m["flicker_per_second"] = PerSecond(static_cast<double>(flickerFrames), span);
  m["changed_share_mean"] = stability_->meanChangedShare();
  m["max_flips_per_second"] = stability_->maxFlipsPerSecond();
  m["stability"] = stem + "-stability.json";
  if (scorer_) {
    Json truth;
    truth["path"] = truthPath_;
    truth["kind"] = scorer_->kind();
    truth["scored_frames"] = j_.size();
    truth["frames_without_truth"] = missing_.size();
    truth["unreadable_frames"] = failures_.size();
    truth["size"] = {truthWidth_, truthHeight_};
    truth["boundary_tolerance_px"] = radius_;
    truth["scored_mask"] =
        "the mask at the input's size (NAME-mask-full), brought to the truth's size by nearest "
        "neighbour";
    m["truth"] = truth;
    AddScoreSummary(&m, j_, f_, fAt_, /*withDecay=*/true);
    m["dtssd_mean"] = ScoreValue(MeanOf(dtssd_));
    Json worst = Json::array();
    for (const WorstFrame& w : worst_) {
      Json one;
      one["frame"] = w.frame;
      one["j"] = w.j;
      one["f"] = w.f;
      one["file"] = stem + "-thumbs/" + WorstName(w.frame);
      worst.push_back(one);
    }
    m["worst_frames"] = worst;
  }
  return JsonMembers(m);
}

std::string ClipScoring::SummaryText(size_t flickerFrames) const {
  char line[512];
  snprintf(line, sizeof(line),
           "stability: %.2f flicker frames a second, %.3f%% of the mask changes a frame on "
           "average, the most restless pixel flips %.2f times a second\n",
           PerSecond(static_cast<double>(flickerFrames), stability_->spanSeconds()),
           100.0 * stability_->meanChangedShare(), stability_->maxFlipsPerSecond());
  std::string text = line;
  if (!scorer_) return text;
  if (j_.empty()) return text + "truth: no frame scored\n";
  const ClipStatistics j = SummarizeFrames(j_), f = SummarizeFrames(f_);
  snprintf(line, sizeof(line),
           "truth: %zu frame(s) scored at %dx%d; J&F %.3f; J mean %.3f, recall %.3f, decay %.3f; "
           "F (%d px) mean %.3f, recall %.3f, decay %.3f; dtSSD %.2f\n",
           j_.size(), truthWidth_, truthHeight_, JAndF(j.mean, f.mean), j.mean, j.recall, j.decay,
           radius_, f.mean, f.recall, f.decay, dtssd_.empty() ? 0.0 : MeanOf(dtssd_));
  text += line;
  if (!missing_.empty()) {
    text += "truth: " + std::to_string(missing_.size()) +
            " frame(s) without one (first: " + firstMissing_ + ")\n";
  }
  return text;
}

std::vector<std::string> ClipScoring::Problems() const {
  std::vector<std::string> problems;
  if (!scorer_) return problems;
  const size_t kShown = 5;
  for (size_t i = 0; i < failures_.size() && i < kShown; ++i) {
    problems.push_back("truth " + truthPath_ + ", " + failures_[i]);
  }
  if (failures_.size() > kShown) {
    problems.push_back("truth " + truthPath_ + ": " + std::to_string(failures_.size() - kShown) +
                       " more frame(s) could not be scored");
  }
  if (j_.empty()) {
    problems.push_back("truth " + truthPath_ + ": no frame scored" +
                       (firstMissing_.empty() ? std::string() : " (" + firstMissing_ + ")"));
  }
  return problems;
}

}  // namespace scoring
}  // namespace vmx
