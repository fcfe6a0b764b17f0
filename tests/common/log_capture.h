// Records the library's log lines for a test, instead of printing them.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

struct LogLine {
  int prio;
  std::string tag;
  std::string text;
};

// Takes liblog's lines for its lifetime (__android_log_set_logger), every priority included, and
// hands them back to liblog's standard error logger when it goes. One at a time. Thread-safe.
struct __android_logger_data;
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> Lines() const;
  // The texts alone, in order.
  std::vector<std::string> Texts() const;
  // The texts with the "[X] func : line " head cut off after its function name, so a test can
  // compare lines without pinning source line numbers: "[E] SegInit : modelInfo is nullptr".
  std::vector<std::string> TextsWithoutLines() const;
  // Number of lines whose text contains |needle|.
  size_t Count(const std::string& needle) const;
  void Clear();

 private:
  static void Receive(const __android_logger_data* data, const char* message);
  static std::atomic<LogCapture*> current_;
  int previousPriority_;
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

// Removes the source line number from one formatted line (see TextsWithoutLines).
std::string StripLineNumber(const std::string& text);
