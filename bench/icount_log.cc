// liblog's print call for velmorandix-icount alone. The driver is linked statically (fixed
// addresses and every symbol in one file, for the AArch64 count), and Debian builds liblog as a
// shared library only, so this file stands in for it there: each line is formatted and written to
// standard error in logcat's brief form, as the host's log library printed it when the counts in
// the README were taken.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/log_api.h"

namespace {

char PriorityLetter(int prio) {
  static const char kLetters[] = "??VDIWEFS";
  return (prio >= 0 && prio < static_cast<int>(sizeof(kLetters) - 1)) ? kLetters[prio] : '?';
}

}  // namespace

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  char text[4096];
  va_list args;
  va_start(args, fmt);
  const int length = vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  if (length < 0) return length;
  size_t shown = strlen(text);
  while (shown > 0 && text[shown - 1] == '\n') --shown;
  fprintf(stderr, "%c/%s(%5d): %.*s\n", PriorityLetter(prio), tag != nullptr ? tag : "",
          static_cast<int>(getpid()), static_cast<int>(shown), text);
  return length;
}
