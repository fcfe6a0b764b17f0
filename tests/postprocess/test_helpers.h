// Helpers shared by the postprocessing tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <regex>
#include <string>
#include <vector>

namespace vmx {

// "[E] Name : 12 [Name][12] rest" -> "[E] Name : [Name][] rest": lines whose bracketed pair must
// repeat the function name and line. Returns the text unchanged when the pair does not repeat them.
inline std::string StripRepeatedNameAndLine(const std::string& text) {
  static const std::regex pattern(R"(^\[(\w)\] (\w+) : (\d+) \[\2\]\[\3\])");
  std::smatch m;
  if (!std::regex_search(text, m, pattern)) return text;
  return "[" + m[1].str() + "] " + m[2].str() + " : [" + m[2].str() + "][]" + m.suffix().str();
}

}  // namespace vmx
