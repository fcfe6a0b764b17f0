#include "tests/common/log_capture.h"

#include <ctype.h>

#include "platform/log_api.h"

std::atomic<LogCapture*> LogCapture::current_{nullptr};

LogCapture::LogCapture() {
  // liblog drops lines below INFO by default; the library's TIMECOST lines are DEBUG.
  previousPriority_ = __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  current_.store(this, std::memory_order_release);
  __android_log_set_logger(&LogCapture::Receive);
}

LogCapture::~LogCapture() {
  __android_log_set_logger(__android_log_stderr_logger);
  current_.store(nullptr, std::memory_order_release);
  __android_log_set_minimum_priority(previousPriority_);
}

void LogCapture::Receive(const __android_logger_data* data, const char* message) {
  LogCapture* self = current_.load(std::memory_order_acquire);
  if (self == nullptr) {
    __android_log_stderr_logger(data, message);
    return;
  }
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->lines_.push_back(
      {data->priority, data->tag != nullptr ? data->tag : "", message != nullptr ? message : ""});
}

std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::Texts() const {
  std::vector<std::string> texts;
  for (const LogLine& line : Lines()) texts.push_back(line.text);
  return texts;
}

std::vector<std::string> LogCapture::TextsWithoutLines() const {
  std::vector<std::string> texts;
  for (const LogLine& line : Lines()) texts.push_back(StripLineNumber(line.text));
  return texts;
}

size_t LogCapture::Count(const std::string& needle) const {
  size_t count = 0;
  for (const LogLine& line : Lines()) count += line.text.find(needle) != std::string::npos;
  return count;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

std::string StripLineNumber(const std::string& text) {
  // "[E] Name : 123 rest" -> "[E] Name : rest"
  const size_t colon = text.find(" : ");
  if (colon == std::string::npos) return text;
  size_t digits = colon + 3;
  size_t end = digits;
  while (end < text.size() && isdigit(static_cast<unsigned char>(text[end]))) ++end;
  if (end == digits || end >= text.size() || text[end] != ' ') return text;
  return text.substr(0, digits) + text.substr(end + 1);
}
