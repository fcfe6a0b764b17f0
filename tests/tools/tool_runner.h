// Runs the built velmorandix-seg (VMX_SEG_TOOL) in a child process, as a user would.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/tools/tool_test_util.h"

namespace vmx {
namespace tool {

struct ToolRun {
  int exitCode = -1;  // -1: did not exit normally (a crash)
  std::string out;
  std::string err;
  long maxRssKb = 0;  // the peak resident memory of the run
};

// The status of a run that could not drop the file-permission override it was asked to.
inline constexpr int kCannotDropPrivilege = 125;

std::string ReadText(const std::string& path);
// The rows of the CSV file |path|, each as its fields (a trailing comma ends in an empty one).
std::vector<std::vector<std::string>> ReadCsv(const std::string& path);
// |relative| under the source tree (VMX_SOURCE_DIR) when it is there, else empty: fetched models,
// photos and clips are not on every machine.
std::string SourceFile(const std::string& relative);

// Starts the tool in |dir| with its standard output and error going to files there. |env| holds
// NAME=VALUE pairs added to its environment; |unprivileged| runs it without root's override of
// file permissions, so that read-only and unreadable files are what they are for a user.
// |fileBytes|, when not 0, is the largest file the tool may write (RLIMIT_FSIZE, with SIGXFSZ
// ignored), so that a write beyond it fails as on a full disk.
pid_t StartTool(const TempDir& dir, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}, bool unprivileged = false,
                uint64_t fileBytes = 0);
// Waits for a tool StartTool started and collects what it printed.
ToolRun FinishTool(const TempDir& dir, pid_t pid);
ToolRun RunTool(const TempDir& dir, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}, bool unprivileged = false,
                uint64_t fileBytes = 0);

}  // namespace tool
}  // namespace vmx
