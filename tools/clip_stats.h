// The per-frame record of a clip and its statistics: IoU of consecutive masks, percentiles of the
// stage times, the CSV lines.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace vmx {
namespace tool {

// The stages of the library's TIMECOST lines, in the order they are shown.
extern const char* const kStageNames[4];

// Intersection over union of the person cells (non-zero) of two masks of |count| values, in
// |iou|. False, with |iou| untouched, when neither mask has a person: two empty masks say that
// the model found no one twice, not that the mask held still.
bool MaskIoU(const float* a, const float* b, int count, double* iou);

// Share of its luma values in each of the 32 equal bins, for |width| x |height| bytes of
// |pitch| (every second row and column).
std::vector<double> LumaHistogram(const uint8_t* luma, int width, int height, int pitch);
// The share two histograms have in common, from 0 (nothing) to 1 (the same).
double HistogramOverlap(const std::vector<double>& a, const std::vector<double>& b);
// A picture that shares less than this with the previous one starts a new shot: its mask may
// change as much as it likes without flickering.
constexpr double kShotCutOverlap = 0.7;

// The nearest-rank |percent| percentile of |values| (the smallest value with at least that share
// of the values at or below it); 0 for none.
double Percentile(std::vector<double> values, double percent);
// The middle value, or the mean of the two middle ones; 0 for none.
double Median(std::vector<double> values);

struct FrameRecord {
  int frame = 0;         // the record's number in the run, from 0
  int64_t index = 0;     // pictures decoded before this one, from the start point
  double seconds = 0.0;  // the picture's timestamp
  bool ok = false;
  std::string error;
  double personShare = 0.0;
  std::map<std::string, double> timings;  // by stage name, in milliseconds
  bool hasIoU = false;  // false for the first mask, and when neither it nor the previous one
                        // has a person
  double iou = 0.0;     // with the previous frame's mask
  bool cut = false;     // the picture starts a new shot (kShotCutOverlap)
};

// The CSV's first line, and the line of one frame; an empty field is a value that does not exist
// (no IoU for the first frame or beside two empty masks, no times for a frame that failed).
std::string CsvHeader();
std::string CsvLine(const FrameRecord& record);

}  // namespace tool
}  // namespace vmx
