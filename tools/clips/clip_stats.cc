#include "tools/clips/clip_stats.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <utility>

namespace vmx {
namespace tool {

const char* const kStageNames[4] = {"preprocess", "NN_RUN", "PostProcess", "SegProcess"};

bool MaskIoU(const float* a, const float* b, int count, double* iou) {
  int both = 0, either = 0;
  for (int i = 0; i < count; ++i) {
    const bool pa = a[i] != 0.0f, pb = b[i] != 0.0f;
    both += pa && pb;
    either += pa || pb;
  }
  if (either == 0) return false;
  *iou = static_cast<double>(both) / either;
  return true;
}

std::vector<double> LumaHistogram(const uint8_t* luma, int width, int height, int pitch) {
  std::vector<double> bins(32, 0.0);
  int64_t count = 0;
  for (int y = 0; y < height; y += 2) {
    const uint8_t* row = luma + static_cast<size_t>(y) * pitch;
    for (int x = 0; x < width; x += 2) {
      bins[row[x] >> 3] += 1.0;
      ++count;
    }
  }
  for (double& bin : bins) bin /= count > 0 ? static_cast<double>(count) : 1.0;
  return bins;
}

double HistogramOverlap(const std::vector<double>& a, const std::vector<double>& b) {
  double shared = 0.0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) shared += std::min(a[i], b[i]);
  return shared;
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
  return header + ",iou_prev,cut,error";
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
  line += r.cut ? ",1" : ",0";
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

ClipSummary SummarizeClip(const std::vector<FrameRecord>& records, int failed, double flicker) {
  ClipSummary s;
  std::map<std::string, std::vector<double>> stageTimes;
  double shareSum = 0.0;
  for (const FrameRecord& r : records) {
    if (r.cut) s.cutFrames.push_back(r.frame);
    if (!r.ok) continue;
    shareSum += r.personShare;
    if (r.personShare == 0.0) s.emptyFrames.push_back(r.frame);
    for (const auto& t : r.timings) stageTimes[t.first].push_back(t.second);
    if (r.hasIoU && !r.cut && r.iou < flicker) s.flickerFrames.push_back(r.frame);
  }
  s.succeeded = static_cast<int>(records.size()) - failed;
  s.meanPersonShare = s.succeeded > 0 ? shareSum / s.succeeded : 0.0;
  for (const auto& stage : stageTimes) {
    double sum = 0.0;
    for (double v : stage.second) sum += v;
    s.means[stage.first] = sum / stage.second.size();
    s.medians[stage.first] = Median(stage.second);
    s.p90s[stage.first] = Percentile(stage.second, 90.0);
  }
  s.libraryMs = s.medians.count("SegProcess") ? s.medians["SegProcess"] : 0.0;
  s.libraryFps = s.libraryMs > 0 ? 1000.0 / s.libraryMs : 0.0;
  return s;
}

}  // namespace tool
}  // namespace vmx
