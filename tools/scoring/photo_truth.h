// Photos scored against a folder of truths named like them (NAME.png for NAME.jpg or NAME.png).
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/photos/image_io.h"
#include "tools/scoring/clip_truth.h"

namespace vmx {
namespace scoring {

class PhotoScoring {
 public:
  PhotoScoring(std::string dir, uint64_t maxPixels) : dir_(std::move(dir)), maxPixels_(maxPixels) {}
  // Whether the folder is there; false with a sentence in |error|.
  bool Check(std::string* error) const;
  // Scores the mask at the photo's size (|fullMask|, 0 or 255) of the photo |photoPath| against
  // DIR/NAME.png. Not scored, with why in the result's note, when there is no such truth or it
  // cannot be read or is not of the photo's shape.
  TruthResult Score(const std::string& photoPath, const tool::Image& fullMask);
  // After the last photo: the summary's members (a comma first) and a line for a person.
  std::string SummaryMembers() const;
  std::string SummaryText() const;
  size_t unscored() const { return unscored_; }

 private:
  std::string dir_;
  uint64_t maxPixels_;
  std::vector<double> j_, f_, fAt_[3];
  size_t unscored_ = 0;
};

// " | J 0.912, F 0.853 (6 px)" for a photo's line, or the reason it was not scored.
std::string ScoreText(const TruthResult& result);

}  // namespace scoring
}  // namespace vmx
