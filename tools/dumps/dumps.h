// The library's eight debug dump files (raw memory) as viewable PNG images.
#pragma once

#include <string>
#include <vector>

namespace vmx {
namespace tool {

struct DumpReport {
  int converted = 0;
  int missing = 0;
  int failed = 0;
  std::vector<std::string> notes;   // one line per missing file
  std::vector<std::string> errors;  // one line per file of the wrong size or not writable
};

// Reads the dumps in |dumpDir| and writes <name>.png for each into |outDir|. |nnVersion| tells how
// inputData.yuv is laid out (1: B, G, R interleaved; 2: B, G, R planes). Missing files are noted
// and skipped. Returns true when at least one file was converted and none failed.
bool ConvertDumps(const std::string& dumpDir, const std::string& outDir, int nnVersion,
                  DumpReport* report);

}  // namespace tool
}  // namespace vmx
