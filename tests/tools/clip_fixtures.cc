#include "tests/tools/clip_fixtures.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

namespace vmx {
namespace tool {

const char kFfmpeg[] = "ffmpeg -nostdin -hide_banner -loglevel error -y ";

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Shell(const TempDir& dir, const std::string& command, bool* ok) {
  const std::string line = "cd " + Quote(dir.path()) + " && " + command + " 2>/dev/null";
  FILE* pipe = popen(line.c_str(), "r");
  std::string out;
  if (pipe == nullptr) {
    if (ok != nullptr) *ok = false;
    return out;
  }
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, got);
  const int status = pclose(pipe);
  if (ok != nullptr) *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

bool HaveFfmpeg() {
  static const bool have =
      system("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1") == 0;
  return have;
}

bool Make(const TempDir& dir, const std::string& arguments) {
  bool ok = false;
  Shell(dir, kFfmpeg + arguments, &ok);
  return ok;
}

}  // namespace tool
}  // namespace vmx
