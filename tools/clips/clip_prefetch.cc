#include "tools/clips/clip_prefetch.h"

#include <new>
#include <utility>

namespace vmx {
namespace tool {

ClipPrefetch::ClipPrefetch(ClipReader* reader, double startSeconds, int every, int64_t limit,
                           size_t depth)
    : reader_(reader),
      start_(startSeconds),
      every_(every < 1 ? 1 : every),
      limit_(limit),
      depth_(depth < 1 ? 1 : depth),
      thread_(&ClipPrefetch::Run, this) {}

ClipPrefetch::~ClipPrefetch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ClipPrefetch::Push(Item item) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return stop_ || queue_.size() < depth_; });
  if (stop_) return;
  queue_.push_back(std::move(item));
  changed_.notify_all();
}

void ClipPrefetch::Run() {
  try {
    int64_t seen = 0, kept = 0;
    std::string pending;  // a note of a picture left out, said with the next item
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) break;
      }
      if (limit_ > 0 && kept >= limit_) {
        Push(Item{});
        break;
      }
      Item item;
      item.result = reader_->Next(&item.frame, &item.note);
      if (item.result == ClipReader::Result::kFrame) {
        // Pictures before the start point come from the key picture the seek landed on.
        if (item.frame.seconds + 1e-6 < start_ || seen++ % every_ != 0) {
          if (!item.note.empty()) pending += (pending.empty() ? "" : "\n") + item.note;
          continue;
        }
        ++kept;
      }
      if (!pending.empty() && item.result == ClipReader::Result::kFrame) {
        item.note = pending + (item.note.empty() ? "" : "\n") + item.note;
        pending.clear();
      }
      const bool last =
          item.result == ClipReader::Result::kEnd || item.result == ClipReader::Result::kFailed;
      Push(std::move(item));
      if (last) break;
    }
  } catch (const std::bad_alloc&) {
    std::lock_guard<std::mutex> lock(mutex_);
    outOfMemory_ = true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

ClipPrefetch::Item ClipPrefetch::Pop() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !queue_.empty() || finished_; });
  if (queue_.empty()) {
    Item end;
    if (outOfMemory_) {
      outOfMemory_ = false;
      end.result = ClipReader::Result::kFailed;
      end.note = "out of memory while decoding the clip; the frames before it are kept";
    }
    return end;
  }
  Item item = std::move(queue_.front());
  queue_.pop_front();
  changed_.notify_all();
  return item;
}

}  // namespace tool
}  // namespace vmx
