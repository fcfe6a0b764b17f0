// Host stand-in for liblog: formats each line and writes it to standard error the way
// `logcat -v brief` shows it, or hands it to the sink a test has installed.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "platform/host/host_log.h"
#include "platform/log_api.h"

#define HOST_EXPORT __attribute__((visibility("default")))

namespace {

struct SinkSlot {
  HostLogSink sink;
  void* context;
};

// Replaced whole, so a logging thread always sees a matching sink and context.
std::atomic<const SinkSlot*> gSink{nullptr};

char PriorityLetter(int prio) {
  static const char kLetters[] = "??VDIWEFS";
  return (prio >= 0 && prio < static_cast<int>(sizeof(kLetters) - 1)) ? kLetters[prio] : '?';
}

}  // namespace

extern "C" HOST_EXPORT void HostLogSetSink(HostLogSink sink, void* context) {
  static SinkSlot slots[2];
  static int next = 0;
  const SinkSlot* installed = nullptr;
  if (sink != nullptr) {
    // Alternate between two slots so a line being delivered on another thread keeps a valid slot.
    SinkSlot* slot = &slots[next];
    next ^= 1;
    slot->sink = sink;
    slot->context = context;
    installed = slot;
  }
  gSink.store(installed, std::memory_order_release);
}

extern "C" HOST_EXPORT int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  // liblog limits one entry to about 4 KB as well.
  char text[4096];
  va_list args;
  va_start(args, fmt);
  const int length = vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  if (length < 0) return length;

  const SinkSlot* slot = gSink.load(std::memory_order_acquire);
  if (slot != nullptr) {
    slot->sink(prio, tag, text, slot->context);
    return length;
  }
  size_t shown = strlen(text);
  while (shown > 0 && text[shown - 1] == '\n') --shown;
  fprintf(stderr, "%c/%s(%5d): %.*s\n", PriorityLetter(prio), tag != nullptr ? tag : "",
          static_cast<int>(getpid()), static_cast<int>(shown), text);
  return length;
}
