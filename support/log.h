// Logging and timing. Every line goes to the Android log under one tag; each format string begins
// with "[E] %s : %d ", "[W] %s : %d ", "[I] %s : %d " or "[D] %s : %d " and the macros fill the
// two fields with the calling function's name and the source line of the call.
#pragma once

#include <sys/time.h>

#include "platform/log_api.h"

namespace vmx {

inline constexpr char kLogTag[] = "Velmorandix_V0.0.1";

// Wall-clock milliseconds between two gettimeofday samples: whole microseconds in 64 bits, then
// a single-precision division, as the TIMECOST lines have always printed them.
float ElapsedMs(const timeval& start, const timeval& end);

// Logs "[D] <func> : <line> [TIMECOST]===<label, 35 wide>=== cost: <ms> ms".
void LogTimeCost(const char* func, int line, const char* label, const timeval& start,
                 const timeval& end);

// True when the format literal starts with the bracketed priority letter, so that a line can never
// carry a letter that disagrees with its priority.
constexpr bool FormatHasLetter(const char* fmt, char letter) {
  return fmt[0] == '[' && fmt[1] == letter && fmt[2] == ']';
}

}  // namespace vmx

#define VMX_LOG_AS(func, prio, letter, fmt, ...)                                                \
  do {                                                                                          \
    static_assert(::vmx::FormatHasLetter(fmt, letter), "format must begin with [" #letter "]"); \
    __android_log_print(prio, ::vmx::kLogTag, fmt, func, __LINE__, ##__VA_ARGS__);              \
  } while (0)

// Lines logged under the calling function's own name.
#define VLOGE(fmt, ...) VMX_LOG_AS(__func__, ANDROID_LOG_ERROR, 'E', fmt, ##__VA_ARGS__)
#define VLOGW(fmt, ...) VMX_LOG_AS(__func__, ANDROID_LOG_WARN, 'W', fmt, ##__VA_ARGS__)
#define VLOGI(fmt, ...) VMX_LOG_AS(__func__, ANDROID_LOG_INFO, 'I', fmt, ##__VA_ARGS__)
#define VLOGD(fmt, ...) VMX_LOG_AS(__func__, ANDROID_LOG_DEBUG, 'D', fmt, ##__VA_ARGS__)

// Lines that a helper logs under the name of the operation it belongs to.
#define VLOGE_AS(func, fmt, ...) VMX_LOG_AS(func, ANDROID_LOG_ERROR, 'E', fmt, ##__VA_ARGS__)
#define VLOGI_AS(func, fmt, ...) VMX_LOG_AS(func, ANDROID_LOG_INFO, 'I', fmt, ##__VA_ARGS__)
#define VLOGD_AS(func, fmt, ...) VMX_LOG_AS(func, ANDROID_LOG_DEBUG, 'D', fmt, ##__VA_ARGS__)

// Takes a wall-clock sample.
inline timeval VmxNow() {
  timeval now;
  gettimeofday(&now, nullptr);
  return now;
}

// The TIMECOST line of the calling function, from |start| to now.
#define VLOG_TIMECOST(label, start) ::vmx::LogTimeCost(__func__, __LINE__, label, start, VmxNow())
