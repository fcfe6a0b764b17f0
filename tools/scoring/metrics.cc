#include "tools/scoring/metrics.h"

#include <math.h>

#include <algorithm>

namespace vmx {
namespace scoring {
namespace {

const uint8_t* Row(const uint8_t* image, int pitch, int y) {
  return image + static_cast<ptrdiff_t>(y) * pitch;
}

// Whether row |y| of |b| has a pixel in columns [lo, hi].
bool AnyInSpan(const Boundary& b, int y, int lo, int hi) {
  const int* first = b.x.data() + b.rowStart[y];
  const int* last = b.x.data() + b.rowStart[y + 1];
  const int* at = std::lower_bound(first, last, lo);
  return at != last && *at <= hi;
}

}  // namespace

double RegionJ(const uint8_t* mask, int maskPitch, const uint8_t* truth, int truthPitch, int width,
               int height) {
  int64_t both = 0, either = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* m = Row(mask, maskPitch, y);
    const uint8_t* t = Row(truth, truthPitch, y);
    for (int x = 0; x < width; ++x) {
      const bool pm = m[x] != 0, pt = t[x] != 0;
      both += pm && pt;
      either += pm || pt;
    }
  }
  if (either == 0) return 1.0;
  return static_cast<double>(both) / static_cast<double>(either);
}

int DefaultBoundaryRadius(int width, int height) {
  // The diagonal as the benchmark takes it, the square root of an exact sum, so that a diagonal
  // whose 0.008 is a whole number stays that number.
  const double w = width, h = height;
  return static_cast<int>(ceil(0.008 * sqrt(w * w + h * h)));
}

Boundary FindBoundary(const uint8_t* mask, int width, int height, int pitch) {
  Boundary b;
  b.width = width;
  b.height = height;
  b.rowStart.assign(static_cast<size_t>(height > 0 ? height : 0) + 1, 0);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = Row(mask, pitch, y);
    const uint8_t* below = y + 1 < height ? Row(mask, pitch, y + 1) : nullptr;
    for (int x = 0; x < width; ++x) {
      const bool s = row[x] != 0;
      bool edge;
      if (x + 1 < width && below) {
        edge = s != (row[x + 1] != 0) || s != (below[x] != 0) || s != (below[x + 1] != 0);
      } else if (x + 1 < width) {
        edge = s != (row[x + 1] != 0);
      } else if (below) {
        edge = s != (below[x] != 0);
      } else {
        edge = false;
      }
      if (edge) b.x.push_back(x);
    }
    b.rowStart[y + 1] = static_cast<int>(b.x.size());
  }
  return b;
}

size_t CountMatched(const Boundary& of, const Boundary& within, int radius) {
  if (within.count() == 0) return 0;
  // The disk's half-width in each row offset: the largest dx with dx*dx + dy*dy <= r*r.
  std::vector<int> half(static_cast<size_t>(radius) + 1);
  for (int dy = 0; dy <= radius; ++dy) {
    int dx = 0;
    while ((dx + 1) * (dx + 1) + dy * dy <= radius * radius) ++dx;
    half[dy] = dx;
  }
  size_t matched = 0;
  for (int y = 0; y < of.height; ++y) {
    for (int i = of.rowStart[y]; i < of.rowStart[y + 1]; ++i) {
      const int x = of.x[i];
      // Nearest rows first: most pixels find their match at once.
      bool found = AnyInSpan(within, y, x - half[0], x + half[0]);
      for (int dy = 1; dy <= radius && !found; ++dy) {
        if (y - dy >= 0) found = AnyInSpan(within, y - dy, x - half[dy], x + half[dy]);
        if (!found && y + dy < within.height) {
          found = AnyInSpan(within, y + dy, x - half[dy], x + half[dy]);
        }
      }
      matched += found;
    }
  }
  return matched;
}

double BoundaryF(const Boundary& mask, const Boundary& truth, int radius) {
  double precision, recall;
  if (mask.count() == 0 && truth.count() > 0) {
    precision = 1.0;
    recall = 0.0;
  } else if (mask.count() > 0 && truth.count() == 0) {
    precision = 0.0;
    recall = 1.0;
  } else if (mask.count() == 0 && truth.count() == 0) {
    precision = 1.0;
    recall = 1.0;
  } else {
    precision =
        static_cast<double>(CountMatched(mask, truth, radius)) / static_cast<double>(mask.count());
    recall =
        static_cast<double>(CountMatched(truth, mask, radius)) / static_cast<double>(truth.count());
  }
  if (precision + recall == 0.0) return 0.0;
  return 2.0 * precision * recall / (precision + recall);
}

FrameScore ScoreFrame(const uint8_t* mask, int maskPitch, const uint8_t* truth, int truthPitch,
                      int width, int height) {
  FrameScore score;
  score.j = RegionJ(mask, maskPitch, truth, truthPitch, width, height);
  const Boundary maskEdge = FindBoundary(mask, width, height, maskPitch);
  const Boundary truthEdge = FindBoundary(truth, width, height, truthPitch);
  score.radius = DefaultBoundaryRadius(width, height);
  score.f = BoundaryF(maskEdge, truthEdge, score.radius);
  for (int i = 0; i < 3; ++i) score.fAt[i] = BoundaryF(maskEdge, truthEdge, kFixedRadii[i]);
  return score;
}

ClipStatistics SummarizeFrames(const std::vector<double>& values) {
  ClipStatistics s;
  const size_t n = values.size();
  if (n == 0) {
    s.mean = s.recall = s.decay = NAN;
    return s;
  }
  double sum = 0.0;
  size_t above = 0;
  for (double v : values) {
    sum += v;
    above += v > 0.5;
  }
  s.mean = sum / static_cast<double>(n);
  s.recall = static_cast<double>(above) / static_cast<double>(n);
  // Bin edges at 1 + i (n - 1) / 4, rounded with halves up, less one; each bin runs from its
  // edge to the next one, both included.
  size_t edge[5];
  for (size_t i = 0; i < 5; ++i) edge[i] = (i * (n - 1) + 2) / 4;
  auto binMean = [&](size_t from, size_t to) {
    double binSum = 0.0;
    for (size_t k = from; k <= to; ++k) binSum += values[k];
    return binSum / static_cast<double>(to - from + 1);
  };
  s.decay = binMean(edge[0], edge[1]) - binMean(edge[3], edge[4]);
  return s;
}

double JAndF(double jMean, double fMean) { return (jMean + fMean) / 2.0; }

size_t CountChanged(const uint8_t* before, int beforePitch, const uint8_t* after, int afterPitch,
                    int width, int height) {
  size_t changed = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* b = Row(before, beforePitch, y);
    const uint8_t* a = Row(after, afterPitch, y);
    for (int x = 0; x < width; ++x) changed += (b[x] != 0) != (a[x] != 0);
  }
  return changed;
}

double ChangedShare(const uint8_t* before, int beforePitch, const uint8_t* after, int afterPitch,
                    int width, int height) {
  const double pixels = static_cast<double>(width) * height;
  if (pixels <= 0) return 0.0;
  return static_cast<double>(CountChanged(before, beforePitch, after, afterPitch, width, height)) /
         pixels;
}

void AddFlips(const uint8_t* before, int beforePitch, const uint8_t* after, int afterPitch,
              int width, int height, uint32_t* flips, int flipsPitch) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* b = Row(before, beforePitch, y);
    const uint8_t* a = Row(after, afterPitch, y);
    uint32_t* f = flips + static_cast<ptrdiff_t>(y) * flipsPitch;
    for (int x = 0; x < width; ++x) f[x] += (b[x] != 0) != (a[x] != 0);
  }
}

double ChangeSpanSeconds(const double* timestamps, size_t count) {
  if (count < 2) return 0.0;
  return timestamps[count - 1] - timestamps[0];
}

double PerSecond(double events, double spanSeconds) {
  return spanSeconds > 0.0 ? events / spanSeconds : 0.0;
}

double DtSSD(const uint8_t* maskBefore, int maskBeforePitch, const uint8_t* mask, int maskPitch,
             const uint8_t* truthBefore, int truthBeforePitch, const uint8_t* truth, int truthPitch,
             int width, int height) {
  int64_t sum = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* mb = Row(maskBefore, maskBeforePitch, y);
    const uint8_t* m = Row(mask, maskPitch, y);
    const uint8_t* tb = Row(truthBefore, truthBeforePitch, y);
    const uint8_t* t = Row(truth, truthPitch, y);
    for (int x = 0; x < width; ++x) {
      const int d = ((m[x] != 0) - (mb[x] != 0)) - ((t[x] != 0) - (tb[x] != 0));
      sum += d * d;
    }
  }
  const double pixels = static_cast<double>(width) * height;
  if (pixels <= 0) return 0.0;
  return 100.0 * sqrt(static_cast<double>(sum) / pixels);
}

void ScaleMaskNearest(const uint8_t* src, int srcWidth, int srcHeight, int srcPitch, uint8_t* dst,
                      int dstWidth, int dstHeight, int dstPitch) {
  std::vector<int> column(static_cast<size_t>(dstWidth > 0 ? dstWidth : 0));
  for (int x = 0; x < dstWidth; ++x) {
    column[x] = static_cast<int>((2 * static_cast<int64_t>(x) + 1) * srcWidth / (2 * dstWidth));
  }
  for (int y = 0; y < dstHeight; ++y) {
    const int sy =
        static_cast<int>((2 * static_cast<int64_t>(y) + 1) * srcHeight / (2 * dstHeight));
    const uint8_t* s = Row(src, srcPitch, sy);
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    for (int x = 0; x < dstWidth; ++x) d[x] = s[column[x]];
  }
}

}  // namespace scoring
}  // namespace vmx
