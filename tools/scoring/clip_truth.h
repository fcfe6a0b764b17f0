// A clip's masks scored against its truth on a thread of their own, so that reading the truth and
// scoring it does not hold back the segmentation: the truth is a folder of NNNN.png by the run's
// frame number from 0, or a mask clip read with the run's --start and --every.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/photos/image_io.h"
#include "tools/scoring/metrics.h"
#include "tools/scoring/truth.h"

namespace vmx {
namespace scoring {

// How a player shows a clip's stored pictures: mirrored left to right first, then turned
// clockwise by |rotation| degrees (its display matrix).
struct Display {
  int rotation = 0;
  bool mirrored = false;
};

// Where a clip's truth comes from, read in frame order.
class TruthFrames {
 public:
  virtual ~TruthFrames() = default;
  enum class Got { kMask, kMissing, kFailed };
  // The truth of the run's next frame, |frame|, with where it comes from in |where|: kMissing
  // (with why in |note|) when there is none for it, kFailed when one is there but cannot be read.
  virtual Got Next(int frame, BinaryMask* truth, std::string* where, std::string* note) = 0;
  virtual std::string kind() const = 0;  // "folder" or "clip"
  // Whether a truth comes as the pictures are shown (a mask clip, turned by its own display
  // matrix) rather than in either orientation (a folder: see ClipScorer).
  virtual bool shown() const = 0;
};

// Opens |path|: a directory of NNNN.png, or a mask clip (in the clip, luma of half or more is
// person). |start|, |every| and |limit| are the run's. Null with a sentence in |error| when it is
// neither, or when this build reads no clips.
std::unique_ptr<TruthFrames> OpenTruth(const std::string& path, double start, int every,
                                       int64_t limit, uint64_t maxPixels, std::string* error);

// The score of one frame of the run.
struct TruthResult {
  bool scored = false;
  // Why not, when not: no truth for the frame, a truth that cannot be read or is not of the
  // frame's shape, or the frame itself failed.
  enum class Why { kScored, kNoTruth, kBadTruth, kFrameFailed } why = Why::kNoTruth;
  std::string note;
  int truthWidth = 0, truthHeight = 0;
  FrameScore score;
  bool hasDtssd = false;  // against the previous frame, when both were scored
  double dtssd = 0.0;
};

// A frame among the worst, with its picture: mask over truth, differences coloured.
struct WorstFrame {
  int frame = 0;
  double j = 0.0, f = 0.0;
  tool::Image thumb;
};

class ClipScorer {
 public:
  // |thumb| makes the thumbnail, as the run shows it, of an image at the input's size; the
  // |keepWorst| frames with the lowest (J + F) / 2 keep one. At most |depth| frames wait.
  // A truth is drawn on the picture as |display| shows it; one from a folder that has the stored
  // shape but not the shown one (sideways for a clip turned by 90 or 270 degrees) is taken as
  // stored. It is turned back to the stored orientation to be scored.
  ClipScorer(std::unique_ptr<TruthFrames> truth,
             std::function<tool::Image(const tool::Image&)> thumb, size_t keepWorst, size_t depth,
             Display display = Display());
  ~ClipScorer();  // waits for the frames given
  ClipScorer(const ClipScorer&) = delete;
  ClipScorer& operator=(const ClipScorer&) = delete;

  // The next frame of the run: its mask at the input's size (0 or 255, |pitch| bytes a row, of
  // which |width| x |height| are the picture) and the picture as RGB at that size. A failed frame
  // comes with an empty mask; its truth is still read, to keep a truth clip in step.
  void Add(int frame, std::vector<uint8_t> mask, int width, int height, int pitch,
           tool::Image view);
  // Whether the result of the oldest frame not yet taken is there.
  bool Ready();
  // The result of the oldest frame not yet taken; waits for it.
  TruthResult Take();

  // After the last Take: the worst frames, worst first, and what stopped the truth being read.
  std::vector<WorstFrame> Worst();
  const std::string& kind() const { return kind_; }

 private:
  struct Job {
    int frame;
    std::vector<uint8_t> mask;
    int width, height, pitch;
    tool::Image view;
  };
  void Run();
  TruthResult Score(Job* job);

  std::unique_ptr<TruthFrames> truth_;
  std::function<tool::Image(const tool::Image&)> thumb_;
  size_t keepWorst_, depth_;
  Display display_;
  std::string kind_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  std::deque<TruthResult> results_;
  size_t waiting_ = 0;  // frames added and not yet taken
  bool closing_ = false;
  // The worker's own: the previous scored frame at the truth's size, and the worst so far.
  bool havePrevious_ = false;
  int previousFrame_ = -1;
  std::vector<uint8_t> previousMask_;
  BinaryMask previousTruth_;
  std::vector<WorstFrame> worst_;
  std::thread worker_;
};

// The CSV columns added when a run has a truth, and their values for one frame (empty when not
// scored), each field after a comma.
std::string TruthCsvHeader();
std::string TruthCsvFields(const TruthResult& result);
// The keys of one frame's JSON line ("j", "f", ...), as members to add to that object: a comma
// first, no braces; empty when not scored. dtSSD only |withDtssd| (a photo has no previous frame).
std::string TruthJsonMembers(const TruthResult& result, bool withDtssd = true);

}  // namespace scoring
}  // namespace vmx
