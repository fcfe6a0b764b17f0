// Clips in through FFmpeg's libraries: every decoded picture becomes an NV12 frame (libswscale),
// and a reader thread decodes ahead of the segmentation through a small bounded queue.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vmx {
namespace tool {

// FFmpeg's words for the error |code| of one of its calls.
std::string AvError(int code);

// True when the first bytes of |path| are a container FFmpeg recognises by its content (the
// name's extension is not asked, so that a text file never passes for a clip).
bool ProbeClip(const std::string& path);

// What the clip's video stream says about itself.
struct ClipInfo {
  int width = 0;
  int height = 0;
  int rotation = 0;             // clockwise turn that makes the picture upright: 0, 90, 180 or 270
  bool rotationTagged = false;  // the stream carries a display matrix
  double fps = 0.0;             // average frame rate; 0 when the container does not say
  int64_t frameCount = 0;       // pictures the container announces; 0 when it does not say
  double durationSeconds = 0.0;
  std::string codec;
  std::string container;
  int timeBaseNum = 1;  // the stream's time base, in which ClipFrame::pts counts
  int timeBaseDen = 1;
};

// One decoded picture as a tight NV12 frame in full range (what the library's conversion
// expects). A picture with an odd side is padded to even by repeating its last column or row.
struct ClipFrame {
  int64_t ordinal = 0;  // pictures decoded before this one, from the start point
  int64_t pts = 0;      // in the stream's time base
  double seconds = 0.0;
  int width = 0;  // the picture
  int height = 0;
  int paddedWidth = 0;  // the NV12 frame
  int paddedHeight = 0;
  std::vector<uint8_t> nv12;  // paddedWidth x paddedHeight luma, then paddedHeight / 2 rows of U,V
};

class ClipReader {
 public:
  ClipReader();
  ~ClipReader();
  ClipReader(const ClipReader&) = delete;
  ClipReader& operator=(const ClipReader&) = delete;

  // Opens |path| and its video stream; false with a sentence naming the file and the fault.
  bool Open(const std::string& path, std::string* error);
  const ClipInfo& info() const { return info_; }

  // Goes to the key picture at or before |seconds|; Next then drops the pictures before it.
  bool Seek(double seconds, std::string* error);

  enum class Result { kFrame, kSkipped, kEnd, kFailed };
  // The next picture. kSkipped with a sentence in |note| for a picture that did not decode (the
  // reader goes on after it); kFailed with the reason when the rest cannot be read (the pictures
  // returned before stay good); kEnd at the end.
  Result Next(ClipFrame* frame, std::string* note);

 private:
  struct State;
  std::unique_ptr<State> state_;
  ClipInfo info_;
  std::string path_;
};

// Runs a reader on its own thread through a queue of |depth| items, keeping every |every|-th
// picture at or after |startSeconds|, at most |limit| of them (0: all).
class ClipPrefetch {
 public:
  struct Item {
    ClipReader::Result result = ClipReader::Result::kEnd;
    ClipFrame frame;
    std::string note;
  };
  ClipPrefetch(ClipReader* reader, double startSeconds, int every, int64_t limit, size_t depth);
  ~ClipPrefetch();  // stops the thread and waits for it
  ClipPrefetch(const ClipPrefetch&) = delete;
  ClipPrefetch& operator=(const ClipPrefetch&) = delete;

  // Blocks for the next item; after kEnd or kFailed, every further call returns kEnd.
  Item Pop();

 private:
  void Run();
  void Push(Item item);

  ClipReader* reader_;
  double start_;
  int every_;
  int64_t limit_;
  size_t depth_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  bool stop_ = false;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace tool
}  // namespace vmx
