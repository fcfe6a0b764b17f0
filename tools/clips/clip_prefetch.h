// A clip decoded ahead of the segmentation on a thread of its own, through a small bounded queue.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "tools/clips/video_in.h"

namespace vmx {
namespace tool {

// Runs a reader on its own thread through a queue of |depth| items, keeping every |every|-th
// picture at or after |startSeconds|, at most |limit| of them (0: all). Running out of memory on
// that thread ends the queue with a kFailed item that says so.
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
  bool outOfMemory_ = false;  // the thread ran out of memory; Pop says so once the queue is empty
  std::thread thread_;
};

}  // namespace tool
}  // namespace vmx
