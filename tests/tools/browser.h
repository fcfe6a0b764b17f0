// The tool's pages: their links, and how they show in headless Chromium, as a reader opens them.
#pragma once

#include <string>
#include <vector>

#include "tests/tools/tool_test_util.h"

namespace vmx {
namespace tool {

// The values of every src="..." and then every href="..." of |page|, as written (URL-encoded).
std::vector<std::string> PageLinks(const std::string& page);
// |text| with each %XX turned back into its byte.
std::string UrlDecoded(const std::string& text);

// True when the chromium command line is there.
bool HaveChromium();

// Loads |page| (relative to |dir|, URL-encoded) in headless Chromium inside a frame of 1200 x 900
// pixels. Once it has loaded, a line names every picture that does not load, then |script| runs
// with the page's document as `d`: it pushes its lines onto `out` and calls `finish()`. Returns
// the lines, the last one "end"; "no result: " and the page when the script never finished.
std::string ShowInChromium(const TempDir& dir, const std::string& page, const std::string& script);

}  // namespace tool
}  // namespace vmx
