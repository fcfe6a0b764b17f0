// Ground-truth masks read from files and scored against the tool's masks at the truth's size.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/scoring/metrics.h"

namespace vmx {
namespace scoring {

// A mask of 0 (background) and 255 (person), rows without padding.
struct BinaryMask {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// Reads a PNG truth: any pixel that is not black (in any colour channel; a palette is expanded
// first) is person. A header declaring more than |maxPixels| is refused. False with a sentence
// naming the file in |error|.
bool ReadTruthPng(const std::string& path, uint64_t maxPixels, BinaryMask* truth,
                  std::string* error);

// Whether |width| x |height| and the truth's size are one shape (within 1 %), as a mask and the
// truth of the same picture are, whatever their resolutions.
bool SameShape(int width, int height, const BinaryMask& truth);

// Scores |mask| (|width| x |height|, |pitch| bytes a row, non-zero is person) against |truth|
// at the truth's size: the mask is scaled there by nearest neighbour when the sizes differ, into
// |scaled| (the truth's size, pitch its width). False with a sentence in |error| when the two
// are not one shape.
bool ScoreAgainstTruth(const uint8_t* mask, int width, int height, int pitch,
                       const BinaryMask& truth, FrameScore* score, std::vector<uint8_t>* scaled,
                       std::string* error);

// The picture with the mask over the truth, for a person who looks for the mistakes: where both
// say person the picture shows through, the mask's extra pixels are red, the pixels the mask
// missed are blue, and the background is dimmed. |mask| and |truth| are at the picture's size.
void PaintDifferences(const uint8_t* mask, const uint8_t* truth, int width, int height,
                      const uint8_t* rgb, uint8_t* out);

}  // namespace scoring
}  // namespace vmx
