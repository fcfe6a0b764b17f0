#include "tests/tools/tool_runner.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace vmx {
namespace tool {

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream text(ReadText(path));
  std::string line;
  while (std::getline(text, line)) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream cells(line);
    while (std::getline(cells, field, ',')) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.push_back("");
    rows.push_back(fields);
  }
  return rows;
}

std::string SourceFile(const std::string& relative) {
  const std::string path = std::string(VMX_SOURCE_DIR) + "/" + relative;
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? path : std::string();
}

pid_t StartTool(const TempDir& dir, const std::vector<std::string>& args,
                const std::vector<std::string>& env, bool unprivileged, uint64_t fileBytes) {
  const std::string outPath = dir.File("stdout.txt"), errPath = dir.File("stderr.txt");
  std::vector<std::string> all = {VMX_SEG_TOOL};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(dir.path().c_str()) != 0)
      _exit(126);
    for (const std::string& pair : env) putenv(strdup(pair.c_str()));
    // Dropped from the bounding set, the two capabilities are gone once the tool is executed.
    if (unprivileged && geteuid() == 0 &&
        (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
         prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
      _exit(kCannotDropPrivilege);
    if (fileBytes != 0) {
      const struct rlimit limit = {fileBytes, fileBytes};
      signal(SIGXFSZ, SIG_IGN);  // kept across exec: a write beyond the limit fails with EFBIG
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

ToolRun FinishTool(const TempDir& dir, pid_t pid) {
  ToolRun run;
  int status = 0;
  struct rusage usage = {};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.maxRssKb = usage.ru_maxrss;
  }
  run.out = ReadText(dir.File("stdout.txt"));
  run.err = ReadText(dir.File("stderr.txt"));
  return run;
}

ToolRun RunTool(const TempDir& dir, const std::vector<std::string>& args,
                const std::vector<std::string>& env, bool unprivileged, uint64_t fileBytes) {
  return FinishTool(dir, StartTool(dir, args, env, unprivileged, fileBytes));
}

}  // namespace tool
}  // namespace vmx
