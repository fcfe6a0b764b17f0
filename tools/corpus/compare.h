// velmorandix-seg compare RUN_A RUN_B: the masks of two output folders of the same inputs (two
// models, builds or options) frame by frame, with a page, a JSON summary and an exit status that
// gates a CI job.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace vmx {
namespace tool {

// A mask as the tool writes it, one byte a pixel; non-zero is person.
struct Mask {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> values;
};

bool ReadMask(const std::string& path, Mask* mask, std::string* error);

// The masks of a run folder, by their paths relative to it: NAME-mask-full.png of a photo or raw
// frame (the mask at the input's size) and NAME-masks/NNNN.png of a clip's frame; an eval folder's
// items are found the same way.
std::vector<std::string> FindMasks(const std::string& root);

// How one frame's masks in the two runs compare.
struct FrameDifference {
  std::string key;  // the mask's relative path
  bool inA = false, inB = false;
  bool sameSize = false;
  bool identical = false;  // every byte the same
  double iou = 0.0;        // of the person pixels; 1 when neither has any
  double f = 0.0;          // boundary F-measure at the default tolerance
  uint64_t changed = 0;    // pixels that are person in one run only
  bool differs = false;    // beyond the tolerance
};

// Compares the two masks of |d| (both in the runs). A frame differs when its bytes differ and,
// for a |tolerance| above 0, its IoU is below 1 - tolerance.
void CompareMasks(const Mask& a, const Mask& b, double tolerance, FrameDifference* d);

// The subcommand: argv[0] is "compare". Exit status 0 when no frame differs beyond the tolerance
// and both runs hold the same frames, 1 otherwise, 2 for bad options or a run folder that holds
// no masks.
int RunCompare(int argc, const char* const* argv);
const char* CompareUsage();

}  // namespace tool
}  // namespace vmx
