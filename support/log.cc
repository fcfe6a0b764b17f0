/*
 * Turns two wall-clock samples into milliseconds and prints them as a debug line.
 */
#include "support/log.h"

#include <stdint.h>

#include "support/log_texts.h"

namespace vmx {

float ElapsedMs(const timeval& start, const timeval& end) {
  // The microsecond difference may be negative: 1.9 s to 2.1 s gives 1000000 - 800000 = 200000,
  // which is 200 ms.
  const int64_t micros = (static_cast<int64_t>(end.tv_sec) - start.tv_sec) * 1000000 +
                         (static_cast<int64_t>(end.tv_usec) - start.tv_usec);
  return static_cast<float>(micros) / 1000.0f;
}

void LogTimeCost(const char* func, int line, const char* label, const timeval& start,
                 const timeval& end) {
  __android_log_print(ANDROID_LOG_DEBUG, kLogTag, kLogTimeCost, func, line, label,
                      static_cast<double>(ElapsedMs(start, end)));
}

}  // namespace vmx
