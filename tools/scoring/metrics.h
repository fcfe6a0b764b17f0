// Masks scored against a truth the way the DAVIS benchmark scores them (region J, boundary F, a
// clip's mean, recall and decay), and how much a mask changes from frame to frame without one.
// Every mask is 8-bit with a row pitch; any non-zero byte is person.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace vmx {
namespace scoring {

// Region similarity: the IoU of the person pixels of |mask| and |truth|, both |width| x
// |height|; 1 when neither has a person.
double RegionJ(const uint8_t* mask, int maskPitch, const uint8_t* truth, int truthPitch, int width,
               int height);

// The benchmark's boundary tolerance for a |width| x |height| image: 0.008 of its diagonal,
// rounded up, in pixels.
int DefaultBoundaryRadius(int width, int height);

// The boundary pixels of a mask, row by row: a pixel is on the boundary when it differs from its
// right, lower or lower-right neighbour (the last row compares only to the right, the last column
// only downwards, the corner never), so the boundary sits half a pixel towards the origin.
struct Boundary {
  int width = 0;
  int height = 0;
  std::vector<int> rowStart;  // height + 1 offsets into x
  std::vector<int> x;         // the columns of each row's boundary pixels, ascending
  size_t count() const { return x.size(); }
};
Boundary FindBoundary(const uint8_t* mask, int width, int height, int pitch);

// How many pixels of |of| have a pixel of |within| in the disk of |radius| around them (the
// pixels at dx*dx + dy*dy <= radius*radius). Both are of one size.
size_t CountMatched(const Boundary& of, const Boundary& within, int radius);

// The boundary F-measure of a mask against its truth, boundaries matched within |radius| pixels.
// Precision is the share of the mask's boundary near the truth's, recall the other way round; an
// empty boundary counts as precision 1 (mask) or recall 1 (truth), so no boundary on both sides
// scores 1 and no boundary on one side only scores 0.
double BoundaryF(const Boundary& mask, const Boundary& truth, int radius);

// J and F of one frame, F at the default tolerance and at 1, 2 and 4 pixels.
constexpr int kFixedRadii[3] = {1, 2, 4};
struct FrameScore {
  double j = 0.0;
  double f = 0.0;                   // at |radius|
  int radius = 0;                   // DefaultBoundaryRadius of the frame
  double fAt[3] = {0.0, 0.0, 0.0};  // at kFixedRadii
};
FrameScore ScoreFrame(const uint8_t* mask, int maskPitch, const uint8_t* truth, int truthPitch,
                      int width, int height);

// Mean, recall (share of frames above 0.5) and decay (the mean of the first quarter of the frames
// less that of the last quarter; the quarters are the benchmark's, which share their end frames)
// of per-frame values. All three are NaN for no frames.
struct ClipStatistics {
  double mean = 0.0;
  double recall = 0.0;
  double decay = 0.0;
};
ClipStatistics SummarizeFrames(const std::vector<double>& values);

// The J&F of a clip: the mean of its J mean and its F mean.
double JAndF(double jMean, double fMean);

// How many pixels of two masks of one size differ in being person.
size_t CountChanged(const uint8_t* before, int beforePitch, const uint8_t* after, int afterPitch,
                    int width, int height);
// That count as a share of the |width| x |height| pixels.
double ChangedShare(const uint8_t* before, int beforePitch, const uint8_t* after, int afterPitch,
                    int width, int height);
// Adds 1 to |flips| (|width| x |height| counters, |flipsPitch| counters a row) wherever the two
// masks differ.
void AddFlips(const uint8_t* before, int beforePitch, const uint8_t* after, int afterPitch,
              int width, int height, uint32_t* flips, int flipsPitch);

// The seconds over which a clip's frame-to-frame changes happen: from its first timestamp to its
// last. |count| timestamps in playing order; 0 for fewer than two.
double ChangeSpanSeconds(const double* timestamps, size_t count);
// |events| per second over |spanSeconds|; 0 over no time.
double PerSecond(double events, double spanSeconds);

// dtSSD of one frame, as video matting measures temporal coherence: 100 x the root mean square,
// over the pixels, of the mask's change from the previous frame less the truth's change, with
// person as 1 and background as 0. Zero when the mask changes exactly as the truth does.
double DtSSD(const uint8_t* maskBefore, int maskBeforePitch, const uint8_t* mask, int maskPitch,
             const uint8_t* truthBefore, int truthBeforePitch, const uint8_t* truth, int truthPitch,
             int width, int height);

// Nearest-neighbour scaling of a mask from |srcWidth| x |srcHeight| to |dstWidth| x |dstHeight|:
// each destination pixel takes the source pixel under its centre.
void ScaleMaskNearest(const uint8_t* src, int srcWidth, int srcHeight, int srcPitch, uint8_t* dst,
                      int dstWidth, int dstHeight, int dstPitch);

}  // namespace scoring
}  // namespace vmx
