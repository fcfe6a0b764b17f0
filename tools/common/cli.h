// Command line of velmorandix-seg and the reading of the library's log lines.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/photos/image_io.h"

namespace vmx {
namespace tool {

struct Options {
  enum class Command { kSegment, kDumps, kHelp };
  Command command = Command::kSegment;
  std::string model;
  std::vector<std::string> inputs;  // photos or a clip, or raw NV12 files when |raw|
  bool raw = false;                 // --size given: the inputs are raw NV12
  bool synthetic = false;           // --synthetic WxH: a generated frame instead of inputs
  uint32_t width = 0;               // raw or synthetic frame geometry
  uint32_t height = 0;
  uint32_t stride = 0;
  uint32_t scanline = 0;
  uint64_t maxPixels = kDefaultMaxPixels;  // the most pixels a photo's header may declare
  int frames = 1;                          // synthetic frames
  int angle = 0;
  int nnVersion = 1;
  std::string out = "out";
  bool outGiven = false;
  bool quiet = false;
  bool json = false;
  bool verbose = false;
  std::string dumpDir;  // dumps command
  // Clips
  bool framesGiven = false;  // --frames: at most N frames of a clip
  bool angleGiven = false;   // else a clip's rotation tag sets the angle
  double start = 0.0;        // seconds into the clip
  int every = 1;             // every K-th picture
  double flicker = 0.8;      // IoU with the previous mask below which a frame is listed
  bool noVideo = false;
  bool noReport = false;
  std::string truth;                   // --truth: masks to score against (a folder, or a mask clip)
  int threads = 0;                     // --threads: the adapter's threads; 0 leaves the default
  std::string defaultModel;            // taken when --model is not given (empty: none)
  std::vector<std::string> arguments;  // the command line after the program's name
};

// Fills |options| from the arguments; false with a sentence in |error| for a bad or missing
// option. Stride and scanline default to width and height; the model to |defaultModel| when it
// is set beforehand.
bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error);

// Reads |text| as a whole number from |low| to |high|: decimal digits only, no sign, space or
// suffix, so that a value too large for its field is refused instead of wrapping. Every integer
// option goes through it.
bool ParseWholeNumber(const std::string& text, uint64_t low, uint64_t high, uint64_t* value);

// The text of --help.
const char* UsageText();

// Reads a TIMECOST line of the library ("... [TIMECOST]===label   === cost: 1.5 ms").
bool ParseTimecost(const char* text, std::string* label, double* milliseconds);

// |text| as a JSON string literal, quotes included.
std::string JsonString(const std::string& text);

}  // namespace tool
}  // namespace vmx
