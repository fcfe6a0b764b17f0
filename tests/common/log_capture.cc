#include "tests/common/log_capture.h"

#include <ctype.h>

#include "platform/host/host_log.h"

LogCapture::LogCapture() { HostLogSetSink(&LogCapture::Sink, this); }

LogCapture::~LogCapture() { HostLogSetSink(nullptr, nullptr); }

void LogCapture::Sink(int prio, const char* tag, const char* text, void* context) {
  auto* self = static_cast<LogCapture*>(context);
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->lines_.push_back({prio, tag != nullptr ? tag : "", text != nullptr ? text : ""});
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
