// The text of expected log lines: pointers as the lines print them, and heads that repeat the
// function name and line.
#pragma once

#include <stdio.h>

#include <regex>
#include <string>

namespace vmxtest {

// "%p" as the log line prints it.
inline std::string PointerText(const void* p) {
  char text[32];
  snprintf(text, sizeof(text), "%p", p);
  return text;
}

// "[E] Name : 12 [Name][12] rest" -> "[E] Name : [Name][] rest": lines whose bracketed pair must
// repeat the function name and line. Returns the text unchanged when the pair does not repeat them.
inline std::string StripRepeatedNameAndLine(const std::string& text) {
  static const std::regex pattern(R"(^\[(\w)\] (\w+) : (\d+) \[\2\]\[\3\])");
  std::smatch m;
  if (!std::regex_search(text, m, pattern)) return text;
  return "[" + m[1].str() + "] " + m[2].str() + " : [" + m[2].str() + "][]" + m.suffix().str();
}

}  // namespace vmxtest
