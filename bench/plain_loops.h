// A plain loop for the stage that libyuv has no function for: the same arithmetic as the
// library's connection filter, written the obvious way, as a team using that peer would.
#pragma once

#include <stdint.h>

#include <vector>

#include "bench/bench_frames.h"

namespace vmxbench {

// Two-pass union-find over all regions of equal value, then the small ones set to 0. The
// working arrays are reused across frames.
struct PlainFilter {
  std::vector<int32_t> parent, labels, area;
  int32_t Find(int32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  void Run(uint8_t* m, int w, int h) {
    parent.clear();
    labels.assign(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const size_t p = static_cast<size_t>(y) * w + x;
        const bool left = x > 0 && m[p] == m[p - 1];
        const bool up = y > 0 && m[p] == m[p - w];
        if (left && up) {
          const int32_t a = Find(labels[p - 1]), b = Find(labels[p - w]);
          if (a != b) parent[a] = b;
          labels[p] = labels[p - 1];
        } else if (left) {
          labels[p] = labels[p - 1];
        } else if (up) {
          labels[p] = labels[p - w];
        } else {
          labels[p] = static_cast<int32_t>(parent.size());
          parent.push_back(labels[p]);
        }
      }
    }
    area.assign(parent.size(), 0);
    for (int32_t& l : labels) ++area[l = Find(l)];
    const int32_t minArea = w * h / 25;
    for (size_t p = 0; p < labels.size(); ++p) {
      if (area[labels[p]] < minArea) m[p] = 0;
    }
  }
};

}  // namespace vmxbench
