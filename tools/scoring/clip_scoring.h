// What a clip run measures of its masks besides the IoU with the previous one: their stability
// (always) and, with --truth, J and F against the truth. The run hands every frame over in order
// and writes its CSV and --json lines when their scores are there.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/photos/image_io.h"
#include "tools/scoring/clip_truth.h"
#include "tools/scoring/stability.h"

namespace vmx {
namespace scoring {

class ClipScoring {
 public:
  ClipScoring();
  ~ClipScoring();
  ClipScoring(const ClipScoring&) = delete;
  ClipScoring& operator=(const ClipScoring&) = delete;

  // |display| says how the clip is shown, |thumb| turns an image at the frame's size into a
  // thumbnail as it is shown. With an
  // empty |truthPath| only the stability is measured. False with a sentence in |error| when the
  // truth cannot be opened.
  bool Open(const std::string& truthPath, double start, int every, int64_t limit,
            uint64_t maxPixels, Display display,
            std::function<tool::Image(const tool::Image&)> thumb, std::string* error);
  bool hasTruth() const { return scorer_ != nullptr; }

  // The run's next frame. |grid| is the 122 x 122 mask, |full| the mask at the frame's size (0 or
  // 255, |fullPitch| bytes a row) of which |width| x |height| are the picture, and |view| the
  // picture as RGB; |grid| and |full| are null for a frame that failed.
  void Add(int frame, double seconds, bool cut, const float* grid, const uint8_t* full,
           int fullPitch, int width, int height, tool::Image view);
  // Hands the oldest frames whose scores are there (every frame added, with |all|) to |emit| in
  // order, with the CSV fields and the JSON members their lines get.
  void Emit(bool all,
            const std::function<void(const std::string& csv, const std::string& json)>& emit);

  // After the last Emit: NAME-stability.json and the pictures the report shows (the frame under
  // the flip map and the worst frames) in |thumbsDir|; |base| is DIR/NAME. |angle| and |mirrored|
  // turn the stored grid as the clip is shown.
  bool WriteFiles(const std::string& base, const std::string& thumbsDir, int angle, bool mirrored);
  // The summary's members (a comma first), with the flicker frames counted by the run.
  std::string SummaryMembers(const std::string& stem, size_t flickerFrames) const;
  // The lines for a person, after the run's summary.
  std::string SummaryText(size_t flickerFrames) const;
  // With a truth: what went wrong (no frame scored, truths that could not be read), one sentence
  // a line; empty when nothing did.
  std::vector<std::string> Problems() const;

 private:
  std::unique_ptr<Stability> stability_;
  std::unique_ptr<ClipScorer> scorer_;
  std::function<tool::Image(const tool::Image&)> thumb_;
  std::string truthPath_;
  size_t added_ = 0, emitted_ = 0;
  tool::Image still_;  // the first good frame, as shown, under the flip map
  int stillFrame_ = -1;
  std::vector<uint8_t> grid_;
  // Of the frames scored against the truth.
  std::vector<double> j_, f_, fAt_[3], dtssd_;
  std::vector<int> missing_;
  std::string firstMissing_;
  std::vector<std::string> failures_;
  int truthWidth_ = 0, truthHeight_ = 0, radius_ = 0;
  std::vector<WorstFrame> worst_;
};

}  // namespace scoring
}  // namespace vmx
