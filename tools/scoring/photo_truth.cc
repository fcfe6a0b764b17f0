#include "tools/scoring/photo_truth.h"

#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "tools/common/run_support.h"
#include "tools/scoring/metrics.h"
#include "tools/scoring/score_json.h"
#include "tools/scoring/truth.h"

namespace vmx {
namespace scoring {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

bool PhotoScoring::Check(std::string* error) const {
  struct stat info;
  if (stat(dir_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error = "--truth " + dir_ + ": not a folder (photos take a folder of NAME.png truths)";
    return false;
  }
  return true;
}

TruthResult PhotoScoring::Score(const std::string& photoPath, const tool::Image& fullMask) {
  TruthResult result;
  const std::string path = dir_ + "/" + tool::Stem(photoPath, "") + ".png";
  BinaryMask truth;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    result.why = TruthResult::Why::kNoTruth;
    result.note = "no truth " + path;
  } else if (!ReadTruthPng(path, maxPixels_, &truth, &result.note)) {
    result.why = TruthResult::Why::kBadTruth;
  } else {
    std::vector<uint8_t> scaled;
    result.truthWidth = truth.width;
    result.truthHeight = truth.height;
    if (ScoreAgainstTruth(fullMask.pixels.data(), fullMask.width, fullMask.height,
                          fullMask.width * fullMask.channels, truth, &result.score, &scaled,
                          &result.note)) {
      result.scored = true;
      result.why = TruthResult::Why::kScored;
    } else {
      result.why = TruthResult::Why::kBadTruth;
      result.note = path + ": " + result.note;
    }
  }
  if (result.scored) {
    j_.push_back(result.score.j);
    f_.push_back(result.score.f);
    for (int i = 0; i < 3; ++i) fAt_[i].push_back(result.score.fAt[i]);
  } else {
    ++unscored_;
  }
  return result;
}

std::string PhotoScoring::SummaryMembers() const {
  Json m;
  m["truth"] = {{"path", dir_},
                {"kind", "folder"},
                {"scored_frames", j_.size()},
                {"frames_without_truth", unscored_}};
  AddScoreSummary(&m, j_, f_, fAt_, /*withDecay=*/false);
  return JsonMembers(m);
}

std::string PhotoScoring::SummaryText() const {
  if (j_.empty()) return "truth: no photo scored\n";
  const ClipStatistics j = SummarizeFrames(j_), f = SummarizeFrames(f_);
  char line[256];
  snprintf(line, sizeof(line),
           "truth: %zu photo(s) scored, %zu not; J&F %.3f; J mean %.3f, recall %.3f; F mean "
           "%.3f, recall %.3f\n",
           j_.size(), unscored_, JAndF(j.mean, f.mean), j.mean, j.recall, f.mean, f.recall);
  return line;
}

std::string ScoreText(const TruthResult& r) {
  if (!r.scored) return " | not scored: " + r.note;
  char text[96];
  snprintf(text, sizeof(text), " | J %.3f, F %.3f (%d px)", r.score.j, r.score.f, r.score.radius);
  return text;
}

}  // namespace scoring
}  // namespace vmx
