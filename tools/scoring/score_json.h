// How the scores go into the tool's JSON lines.
#pragma once

#include <math.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/scoring/metrics.h"

namespace vmx {
namespace scoring {

// A score for JSON, or null where it does not exist (no frame to take it over).
inline nlohmann::ordered_json ScoreValue(double value) {
  return isnan(value) ? nlohmann::ordered_json() : nlohmann::ordered_json(value);
}

// The mean of |values|; NaN when there are none.
inline double MeanOf(const std::vector<double>& values) {
  if (values.empty()) return NAN;
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum / values.size();
}

// The scores of a set of frames, in the summary's order: J and F as mean and recall (and decay,
// where the frames are a clip's, in time), J&F, and F's means at the fixed tolerances of |fAt|.
inline void AddScoreSummary(nlohmann::ordered_json* m, const std::vector<double>& j,
                            const std::vector<double>& f, const std::vector<double> (&fAt)[3],
                            bool withDecay) {
  const ClipStatistics jStats = SummarizeFrames(j), fStats = SummarizeFrames(f);
  (*m)["j_mean"] = ScoreValue(jStats.mean);
  (*m)["j_recall"] = ScoreValue(jStats.recall);
  if (withDecay) (*m)["j_decay"] = ScoreValue(jStats.decay);
  (*m)["f_mean"] = ScoreValue(fStats.mean);
  (*m)["f_recall"] = ScoreValue(fStats.recall);
  if (withDecay) (*m)["f_decay"] = ScoreValue(fStats.decay);
  (*m)["jf_mean"] = ScoreValue(JAndF(jStats.mean, fStats.mean));
  (*m)["f_1px_mean"] = ScoreValue(MeanOf(fAt[0]));
  (*m)["f_2px_mean"] = ScoreValue(MeanOf(fAt[1]));
  (*m)["f_4px_mean"] = ScoreValue(MeanOf(fAt[2]));
}

// The members of |object| for splicing into a line: a comma first, no braces. A name that is not
// UTF-8 keeps the JSON valid, its odd bytes written as U+FFFD.
inline std::string JsonMembers(const nlohmann::ordered_json& object) {
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return text.size() > 2 ? "," + text.substr(1, text.size() - 2) : std::string();
}

}  // namespace scoring
}  // namespace vmx
