#include "tools/common/log_capture.h"

#include <stdio.h>
#include <string.h>

#include "platform/log_api.h"
#include "tools/common/cli.h"

namespace vmx {
namespace tool {

namespace {

// liblog's logger takes no context: the one LogState of the run.
LogState* gLogState = nullptr;

void LogSink(const __android_logger_data* data, const char* text) {
  LogState* state = gLogState;
  const int prio = data->priority;
  const char* tag = data->tag;
  std::string label;
  double ms = 0.0;
  if (ParseTimecost(text, &label, &ms)) {
    if (label == "SegInit") {
      state->initMs = ms;
    } else {
      state->timings[label] = ms;
    }
  }
  if (prio >= ANDROID_LOG_WARN || state->verbose) {
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == '\n') --length;
    fprintf(stderr, "%s: %.*s\n", tag != nullptr ? tag : "log", static_cast<int>(length), text);
  }
}

}  // namespace

void InstallLogSink(LogState* state) {
  gLogState = state;
  // The TIMECOST lines the tool reads are DEBUG, below liblog's default.
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_logger(LogSink);
}

void RemoveLogSink() {
  __android_log_set_logger(__android_log_stderr_logger);
  gLogState = nullptr;
}

}  // namespace tool
}  // namespace vmx
