#include "tools/dumps/dump_run.h"

#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "tools/common/run_support.h"
#include "tools/dumps/dumps.h"

namespace vmx {
namespace tool {

int RunDumps(const Options& o) {
  std::string error;
  struct stat info;
  if (stat(o.dumpDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    Fail(o.dumpDir + ": not a directory");
    return 1;
  }
  if (!MakeDirectories(o.out, &error)) {
    Fail(error);
    return 1;
  }
  DumpReport report;
  const bool ok = ConvertDumps(o.dumpDir, o.out, o.nnVersion, &report);
  for (const std::string& note : report.notes) {
    if (!o.quiet) fprintf(stderr, "velmorandix-seg: note: %s\n", note.c_str());
  }
  for (const std::string& line : report.errors) Fail(line);
  if (report.converted == 0 && report.failed == 0) Fail("no dump files in " + o.dumpDir);
  if (!o.quiet) {
    printf("%d dump file(s) converted to PNG in %s/, %d missing, %d failed\n", report.converted,
           o.out.c_str(), report.missing, report.failed);
  }
  return ok ? 0 : 1;
}

}  // namespace tool
}  // namespace vmx
