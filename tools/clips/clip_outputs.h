// What a clip run writes besides the library's masks: the overlay and mask clips (encoded on a
// thread of their own), the per-frame CSV and --json lines, the thumbnails, the summary (as JSON
// and as text) and, through tools/clips/report.py, the plots and the HTML page.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/clips/clip_stats.h"
#include "tools/common/cli.h"
#include "tools/common/run_support.h"
#include "tools/photos/image_io.h"
#if VMX_HAVE_FFMPEG
#include "tools/clips/video_in.h"
#include "tools/clips/video_out.h"
#endif

namespace vmx {
namespace tool {

#if VMX_HAVE_FFMPEG

// |value| with |decimals| decimals, as the JSON and text lines write it.
std::string Number(int decimals, double value);

// Encodes the overlay and mask clips on a thread of its own, so that the encoder's time does not
// hold back the segmentation; at most |depth| frames wait for it.
class ClipEncoder {
 public:
  ClipEncoder(ClipWriter* overlay, ClipWriter* mask, size_t depth);
  ~ClipEncoder();
  // Queues one frame; false once a write has failed (Finish says why).
  bool Add(Image overlay, Image mask, int64_t pts);
  // Waits for the queued frames to be written; false with the first failure in |error|.
  bool Finish(std::string* error);
  bool failed();

 private:
  struct Job {
    Image overlay, mask;
    int64_t pts;
  };
  void Run();

  ClipWriter* overlay_;
  ClipWriter* mask_;
  size_t depth_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool done_ = false;
  bool failed_ = false;
  std::string error_;
  std::thread thread_;
};

// Everything a run writes, created when the first picture arrives so that a clip that yields
// none leaves no empty files behind.
struct Outputs {
  std::string dir, stem;
  std::string overlayPath, maskPath, csvPath, summaryPath, masksDir, thumbsDir;
  FILE* csv = nullptr;
  ClipWriter overlay, mask;
  bool open = false;
  bool video = false;
  std::string videoError;  // why the clips asked for could not be made

  ~Outputs() {
    if (csv != nullptr) fclose(csv);
  }
  // False when the record cannot be written; clips the encoder cannot make leave |videoError|
  // and the run goes on without them.
  bool Open(const Options& o, const ClipInfo& info, int width, int height, std::string* error);
  // Closes the clips and the CSV; false after a line for each that could not be finished.
  bool Close();
};

// The --json line of frame |r| of the clip |path| (frames of |width| x |height|), whose mask
// went to |maskPng|.
std::string FrameJson(const FrameRecord& r, const std::string& path, uint32_t width,
                      uint32_t height, const std::string& maskPng);

// Writes the thumbnails of |flickery| and |slowest| into |dir|; false after a line saying what
// failed.
bool WriteThumbs(const std::string& dir, const std::vector<const std::vector<Pick>*>& lists);

// What a run did, as its summary tells it.
struct RunFacts {
  std::string path, model;
  size_t frames = 0;
  int failed = 0, skipped = 0;
  std::vector<int> damaged;  // the frames whose pictures the decoder concealed errors in
  bool interrupted = false;
  bool broken = false;  // the clip could not be read to its end, or an output failed
  double initMs = 0.0;
  double fps = 0.0;  // through the tool
  int angle = 0;
  int shownWidth = 0, shownHeight = 0;  // the clip as a player shows it
};

// The summary as one JSON object, the last of the --json lines.
std::string SummaryJson(const Options& o, const ClipInfo& info, const Outputs& out,
                        const RunFacts& run, const ClipSummary& s,
                        const std::vector<Pick>& flickery, const std::vector<Pick>& slowest,
                        const std::vector<Pick>& noPerson);
// Writes |summary| to |path|; false after a line, with no file left, when it cannot.
bool WriteSummary(const std::string& path, const std::string& summary);
// The summary in words on standard output; |records| are the run's frames.
void PrintSummary(const Options& o, const Outputs& out, const RunFacts& run, const ClipSummary& s,
                  const std::vector<FrameRecord>& records);

// Draws the plots and the page; false with a line said when that could not be done.
bool MakeReport(const std::string& csv, const std::string& summary, const std::string& dir,
                const std::string& stem);

#endif

}  // namespace tool
}  // namespace vmx
