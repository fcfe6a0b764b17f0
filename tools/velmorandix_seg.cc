// velmorandix-seg: segments photos, clips and raw NV12 frames with libVelmorandix.so and writes
// what it returns as images (and clips); `velmorandix-seg dumps DIR` makes the library's debug
// dumps viewable.
// Run with --help for the options.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <system_error>

#include "tools/common/cli.h"
#include "tools/common/instance.h"
#include "tools/common/log_capture.h"
#include "tools/common/run_support.h"
#include "tools/corpus/compare.h"
#include "tools/corpus/corpus.h"
#include "tools/dumps/dump_run.h"
#include "tools/photos/photo_run.h"

namespace {

using vmx::tool::Options;

// Each subcommand's run; the command line names it (cli.cc), this table runs it.
struct Job {
  Options::Command command;
  int (*run)(const Options& o, vmx::tool::LogState* log);
};
const Job kJobs[] = {
    {Options::Command::kSegment, vmx::tool::RunSegment},
    {Options::Command::kDumps,
     [](const Options& o, vmx::tool::LogState*) { return vmx::tool::RunDumps(o); }},
};

// Subcommands that read their own arguments: argv[1] names them and argv + 1 is theirs.
int RunEvalHere(int argc, const char* const* argv, const Options& o) {
  // Each item runs in a copy of this program, as a farm's job would.
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) {
    vmx::tool::Fail("cannot find this program (/proc/self/exe) to start the items with");
    return 1;
  }
  self[length] = '\0';
  return vmx::tool::RunEval(argc, argv, self, o.defaultModel);
}
struct OwnJob {
  const char* name;
  int (*run)(int argc, const char* const* argv, const Options& o);
};
const OwnJob kOwnJobs[] = {
    {"compare", [](int argc, const char* const* argv,
                   const Options&) { return vmx::tool::RunCompare(argc, argv); }},
    {"eval", RunEvalHere},
};

int Run(const Options& o, vmx::tool::LogState* log) {
  for (const Job& job : kJobs) {
    if (job.command == o.command) return job.run(o, log);
  }
  vmx::tool::Fail("no run for this command");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  struct stat model;
  if (stat(VMX_DEFAULT_MODEL, &model) == 0 && S_ISREG(model.st_mode))
    options.defaultModel = VMX_DEFAULT_MODEL;
  for (const OwnJob& job : kOwnJobs) {
    if (argc < 2 || strcmp(argv[1], job.name) != 0) continue;
    try {
      return job.run(argc - 1, argv + 1, options);
    } catch (const std::bad_alloc&) {
      vmx::tool::Fail("out of memory");
      return 1;
    }
  }
  if (!vmx::tool::ParseOptions(argc, argv, &options, &error)) {
    vmx::tool::Fail(error);
    fprintf(stderr, "Try 'velmorandix-seg --help'.\n");
    return 2;
  }
  if (options.command == Options::Command::kHelp) {
    fputs(vmx::tool::UsageText(), stdout);
    return 0;
  }

  // The adapter's pool: --threads, else VMX_ADAPTER_THREADS, else up to four threads from the
  // cores this process may use that are idle and not claimed by another run of the tool. A pool
  // waits for its slowest thread at every operator, and its threads spin while they wait: wider
  // than the cores it really gets (four runs of four threads on four cores), it takes many times
  // as long as one thread.
  if (options.threads > 0) {
    setenv("VMX_ADAPTER_THREADS", std::to_string(options.threads).c_str(), 1);
  } else if (getenv("VMX_ADAPTER_THREADS") == nullptr &&
             options.command == Options::Command::kSegment) {
    setenv("VMX_ADAPTER_THREADS", std::to_string(vmx::tool::PoolThreads(4, 50)).c_str(), 1);
  }
  vmx::tool::LogState log;
  log.verbose = options.verbose;
  vmx::tool::InstallLogSink(&log);
  int status = 1;
  try {
    status = Run(options, &log);
  } catch (const std::bad_alloc&) {
    vmx::tool::Fail("out of memory");
  } catch (const std::system_error& e) {
    vmx::tool::Fail(std::string("cannot start a thread: ") + e.what());
  }
  vmx::tool::RemoveLogSink();
  return status;
}
