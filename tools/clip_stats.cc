#include "tools/clip_stats.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>

namespace vmx {
namespace tool {

const char* const kStageNames[4] = {"preprocess", "NN_RUN", "PostProcess", "SegProcess"};

double MaskIoU(const float* a, const float* b, int count) {
  int both = 0, either = 0;
  for (int i = 0; i < count; ++i) {
    const bool pa = a[i] != 0.0f, pb = b[i] != 0.0f;
    both += pa && pb;
    either += pa || pb;
  }
  return either == 0 ? 1.0 : static_cast<double>(both) / either;
}

double Percentile(std::vector<double> values, double percent) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const double rank = ceil(percent / 100.0 * values.size());
  const size_t index = rank < 1 ? 0 : std::min(values.size(), static_cast<size_t>(rank)) - 1;
  return values[index];
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t half = values.size() / 2;
  return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2.0;
}

std::string CsvHeader() {
  std::string header = "frame,index,timestamp_s,ok,person_share";
  for (const char* stage : kStageNames) header += std::string(",") + stage + "_ms";
  return header + ",iou_prev,error";
}

std::string CsvLine(const FrameRecord& r) {
  char part[64];
  snprintf(part, sizeof(part), "%d,%lld,%.6f,%d,", r.frame, static_cast<long long>(r.index),
           r.seconds, r.ok ? 1 : 0);
  std::string line = part;
  if (r.ok) {
    snprintf(part, sizeof(part), "%.6f", r.personShare);
    line += part;
  }
  for (const char* stage : kStageNames) {
    line += ",";
    const auto found = r.timings.find(stage);
    if (found == r.timings.end()) continue;
    snprintf(part, sizeof(part), "%.3f", found->second);
    line += part;
  }
  line += ",";
  if (r.hasIoU) {
    snprintf(part, sizeof(part), "%.6f", r.iou);
    line += part;
  }
  // The error text is quoted with its quotes doubled, as CSV readers expect.
  line += ",";
  if (!r.error.empty()) {
    line += '"';
    for (char c : r.error) {
      if (c == '"') line += '"';
      line += c == '\n' ? ' ' : c;
    }
    line += '"';
  }
  return line;
}

}  // namespace tool
}  // namespace vmx
