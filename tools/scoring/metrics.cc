#include "tools/scoring/metrics.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <climits>

namespace vmx {
namespace scoring {
namespace {

const uint8_t* Row(const uint8_t* image, int pitch, int y) {
  return image + static_cast<ptrdiff_t>(y) * pitch;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "byte i of a word is bits 8i..8i+7");

// Eight bytes at a time: the top bit of each byte of the result says that byte is not zero.
uint64_t NonZero8(const uint8_t* p) {
  uint64_t w;
  memcpy(&w, p, 8);
  const uint64_t low = 0x7F7F7F7F7F7F7F7Full;
  return (((w & low) + low) | w) & ~low;
}

// How many bytes' top bits are set in a NonZero8 result.
int CountTops(uint64_t tops) {
  return static_cast<int>(((tops >> 7) * 0x0101010101010101ull) >> 56);
}

// The squared distance from (x, y) to the nearest pixel of |b| in row |row|; |none| when the row
// has none.
int64_t NearestInRow(const Boundary& b, int row, int x, int y, int64_t none) {
  const int* first = b.x.data() + b.rowStart[row];
  const int* last = b.x.data() + b.rowStart[row + 1];
  if (first == last) return none;
  const int* at = std::lower_bound(first, last, x);
  int64_t dx = INT64_MAX;
  if (at != last) dx = *at - x;
  if (at != first) dx = std::min<int64_t>(dx, x - *(at - 1));
  const int64_t dy = row - y;
  return dx * dx + dy * dy;
}

// For each pixel of |of| in order, the squared distance to the nearest pixel of |within|, or
// |limit| + 1 when none is within sqrt(|limit|).
std::vector<int64_t> NearestSquared(const Boundary& of, const Boundary& within, int64_t limit) {
  std::vector<int64_t> nearest(of.count(), limit + 1);
  if (within.count() == 0) return nearest;
  for (int y = 0; y < of.height; ++y) {
    for (int i = of.rowStart[y]; i < of.rowStart[y + 1]; ++i) {
      const int x = of.x[i];
      int64_t best = std::min(limit + 1, NearestInRow(within, y, x, y, limit + 1));
      // Rows farther away than the best so far cannot hold a nearer pixel.
      for (int64_t dy = 1; dy * dy < best; ++dy) {
        if (y - dy >= 0) best = std::min(best, NearestInRow(within, y - dy, x, y, best));
        if (y + dy < within.height) best = std::min(best, NearestInRow(within, y + dy, x, y, best));
      }
      nearest[i] = best;
    }
  }
  return nearest;
}

size_t CountWithin(const std::vector<int64_t>& nearest, int radius) {
  const int64_t r2 = static_cast<int64_t>(radius) * radius;
  size_t matched = 0;
  for (int64_t d : nearest) matched += d <= r2;
  return matched;
}

// F from the boundary sizes and the matched counts, with the benchmark's empty cases.
double FMeasure(size_t maskCount, size_t truthCount, size_t maskMatched, size_t truthMatched) {
  double precision, recall;
  if (maskCount == 0 && truthCount > 0) {
    precision = 1.0;
    recall = 0.0;
  } else if (maskCount > 0 && truthCount == 0) {
    precision = 0.0;
    recall = 1.0;
  } else if (maskCount == 0 && truthCount == 0) {
    precision = 1.0;
    recall = 1.0;
  } else {
    precision = static_cast<double>(maskMatched) / static_cast<double>(maskCount);
    recall = static_cast<double>(truthMatched) / static_cast<double>(truthCount);
  }
  if (precision + recall == 0.0) return 0.0;
  return 2.0 * precision * recall / (precision + recall);
}

}  // namespace

double RegionJ(const uint8_t* mask, int maskPitch, const uint8_t* truth, int truthPitch, int width,
               int height) {
  int64_t both = 0, either = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* m = Row(mask, maskPitch, y);
    const uint8_t* t = Row(truth, truthPitch, y);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
      const uint64_t nm = NonZero8(m + x), nt = NonZero8(t + x);
      both += CountTops(nm & nt);
      either += CountTops(nm | nt);
    }
    for (; x < width; ++x) {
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
    int x = 0;
    // Eight pixels at a time while their right neighbours are in the row too; most blocks have
    // no boundary pixel at all.
    for (; x + 9 <= width; x += 8) {
      const uint64_t here = NonZero8(row + x), right = NonZero8(row + x + 1);
      uint64_t edge = here ^ right;
      if (below) edge |= (here ^ NonZero8(below + x)) | (here ^ NonZero8(below + x + 1));
      while (edge != 0) {
        b.x.push_back(x + __builtin_ctzll(edge) / 8);
        edge &= edge - 1;
      }
    }
    for (; x < width; ++x) {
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
  const int64_t r2 = static_cast<int64_t>(radius) * radius;
  return CountWithin(NearestSquared(of, within, r2), radius);
}

double BoundaryF(const Boundary& mask, const Boundary& truth, int radius) {
  return FMeasure(mask.count(), truth.count(), CountMatched(mask, truth, radius),
                  CountMatched(truth, mask, radius));
}

FrameScore ScoreFrame(const uint8_t* mask, int maskPitch, const uint8_t* truth, int truthPitch,
                      int width, int height) {
  FrameScore score;
  score.j = RegionJ(mask, maskPitch, truth, truthPitch, width, height);
  const Boundary maskEdge = FindBoundary(mask, width, height, maskPitch);
  const Boundary truthEdge = FindBoundary(truth, width, height, truthPitch);
  score.radius = DefaultBoundaryRadius(width, height);
  // One search each way up to the largest radius serves every tolerance.
  int largest = score.radius;
  for (int r : kFixedRadii) largest = std::max(largest, r);
  const int64_t limit = static_cast<int64_t>(largest) * largest;
  const std::vector<int64_t> fromMask = NearestSquared(maskEdge, truthEdge, limit);
  const std::vector<int64_t> fromTruth = NearestSquared(truthEdge, maskEdge, limit);
  const auto f = [&](int radius) {
    return FMeasure(maskEdge.count(), truthEdge.count(), CountWithin(fromMask, radius),
                    CountWithin(fromTruth, radius));
  };
  score.f = f(score.radius);
  for (int i = 0; i < 3; ++i) score.fAt[i] = f(kFixedRadii[i]);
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
    int x = 0;
    // A pixel adds 1 where only one of mask and truth changes, 4 where both change the opposite
    // way (they then differ now), 0 otherwise.
    for (; x + 8 <= width; x += 8) {
      const uint64_t nm = NonZero8(m + x), nt = NonZero8(t + x);
      const uint64_t maskChanged = nm ^ NonZero8(mb + x), truthChanged = nt ^ NonZero8(tb + x);
      sum += CountTops(maskChanged ^ truthChanged) +
             4 * CountTops(maskChanged & truthChanged & (nm ^ nt));
    }
    for (; x < width; ++x) {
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
