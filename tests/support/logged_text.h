// The text a library log format gives once logged, as LogCapture::TextsWithoutLines shows it, so
// that a test expects a line through the same constant the code logs it with:
// LoggedText(kLogProcessSucess, "SegProcess") is "[D] SegProcess : Process Sucess".
#pragma once

#include <stdio.h>

#include <string>

#include "support/log_texts.h"
#include "tests/common/log_capture.h"

namespace vmx {

template <typename... Args>
std::string LoggedText(const char* format, const char* func, Args... args) {
  char text[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The line number is given as 0 and cut off with the others.
  snprintf(text, sizeof(text), format, func, 0, args...);
#pragma GCC diagnostic pop
  return StripLineNumber(text);
}

}  // namespace vmx
