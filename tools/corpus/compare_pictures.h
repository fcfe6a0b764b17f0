// The pictures compare shows of a frame that differs: both runs' overlays and their masks.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/corpus/compare.h"
#include "tools/photos/image_io.h"

namespace vmx {
namespace tool {

// Person in both runs grey, in run A only orange, in run B only blue; |a| and |b| of one size.
Image DifferenceImage(const Mask& a, const Mask& b);
// |panels| scaled to |height| rows each, their shapes kept, left to right with a white gap.
Image SideBySide(const std::vector<Image>& panels, int height);
// The pictures |frames| of the overlay clip |path| (one picture a segmented frame, as the tool
// writes it), read in one pass; those it cannot read are left out, and all of them in a build
// that reads no clips.
std::map<int, Image> OverlayPictures(const std::string& path, const std::set<int>& frames);
// |mask| stretched to |width| x |height| (nearest): the mask spans the whole frame.
Mask Stretch(const Mask& mask, int width, int height);

}  // namespace tool
}  // namespace vmx
