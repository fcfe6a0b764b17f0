// How much a clip's masks change from frame to frame, with no truth: the share of the mask's
// pixels that change at each frame and how often each pixel flips, per second of the clip.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vmx {
namespace scoring {

class Stability {
 public:
  Stability(int width, int height);
  // The mask of the next frame of the run (|mask| null when the frame failed), with its timestamp
  // and whether its picture starts a new shot. A change is counted against the last mask there
  // was, and not across a shot cut, where the mask may change as much as it likes.
  void Add(const uint8_t* mask, int pitch, double seconds, bool cut);

  int width() const { return width_; }
  int height() const { return height_; }
  // Per frame: the share of the pixels that changed; NaN where nothing is compared (the first
  // mask, a failed frame, a shot cut).
  const std::vector<double>& changedShare() const { return changed_; }
  // Per pixel, row-major: how many times it flipped.
  const std::vector<uint32_t>& flips() const { return flips_; }
  // The seconds the changes are spread over: first to last timestamp.
  double spanSeconds() const;
  // The mean of changedShare over the frames it exists for; 0 for none.
  double meanChangedShare() const;
  // The largest flips per second of any pixel.
  double maxFlipsPerSecond() const;

 private:
  int width_, height_;
  std::vector<uint8_t> last_;
  bool haveLast_ = false;
  std::vector<double> changed_, seconds_;
  std::vector<uint32_t> flips_;
};

}  // namespace scoring
}  // namespace vmx
