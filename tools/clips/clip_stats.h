// The per-frame record of a clip and its statistics: IoU of consecutive masks, percentiles of the
// stage times, the CSV lines, the frames picked for thumbnails and the summary's numbers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "tools/photos/image_io.h"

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

// The few frames with the largest |key|, each with a thumbnail of its overlay, upright, and for
// the flicker list one of the frame before.
struct Pick {
  int frame;
  double value;
  double key;
  Image thumb;
  Image before;  // empty when not kept
};
// Keeps |pick| among the |keep| of |picks| with the largest keys.
void Offer(std::vector<Pick>* picks, size_t keep, Pick pick);
// Whether a pick of |key| would be kept, before its thumbnails are made.
bool WantsThumb(const std::vector<Pick>& picks, size_t keep, double key);

// The summary's numbers over the frames of a run.
struct ClipSummary {
  std::vector<int> flickerFrames, cutFrames, emptyFrames;
  int succeeded = 0;
  double meanPersonShare = 0.0;                        // over the frames that succeeded
  std::map<std::string, double> means, medians, p90s;  // by stage name, in milliseconds
  double libraryMs = 0.0;                              // the median SegProcess time
  double libraryFps = 0.0;                             // the frames per second that time allows
};
// Flicker frames are those with an IoU below |flicker| that do not start a shot.
ClipSummary SummarizeClip(const std::vector<FrameRecord>& records, int failed, double flicker);

}  // namespace tool
}  // namespace vmx
