// How the scores go into the tool's JSON lines.
#pragma once

#include <math.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

// The members of |object| for splicing into a line: a comma first, no braces. A name that is not
// UTF-8 keeps the JSON valid, its odd bytes written as U+FFFD.
inline std::string JsonMembers(const nlohmann::ordered_json& object) {
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return text.size() > 2 ? "," + text.substr(1, text.size() - 2) : std::string();
}

}  // namespace scoring
}  // namespace vmx
