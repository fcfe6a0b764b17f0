#include "tools/scoring/stability.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "tools/scoring/metrics.h"

namespace vmx {
namespace scoring {

Stability::Stability(int width, int height)
    : width_(width),
      height_(height),
      last_(static_cast<size_t>(width) * height),
      flips_(static_cast<size_t>(width) * height, 0) {}

void Stability::Add(const uint8_t* mask, int pitch, double seconds, bool cut) {
  seconds_.push_back(seconds);
  if (mask == nullptr) {
    changed_.push_back(NAN);
    return;
  }
  if (haveLast_ && !cut) {
    changed_.push_back(ChangedShare(last_.data(), width_, mask, pitch, width_, height_));
    AddFlips(last_.data(), width_, mask, pitch, width_, height_, flips_.data(), width_);
  } else {
    changed_.push_back(NAN);
  }
  for (int y = 0; y < height_; ++y) {
    memcpy(&last_[static_cast<size_t>(y) * width_], mask + static_cast<ptrdiff_t>(y) * pitch,
           width_);
  }
  haveLast_ = true;
}

double Stability::spanSeconds() const {
  return ChangeSpanSeconds(seconds_.data(), seconds_.size());
}

double Stability::meanChangedShare() const {
  double sum = 0.0;
  size_t count = 0;
  for (double v : changed_) {
    if (isnan(v)) continue;
    sum += v;
    ++count;
  }
  return count > 0 ? sum / count : 0.0;
}

double Stability::maxFlipsPerSecond() const {
  const uint32_t most = flips_.empty() ? 0 : *std::max_element(flips_.begin(), flips_.end());
  return PerSecond(most, spanSeconds());
}

}  // namespace scoring
}  // namespace vmx
