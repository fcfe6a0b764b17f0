// Plain loops for the stages that the peer libraries have no function for: the same arithmetic
// as the library's stages, written the obvious way, as a team using that peer would.
#pragma once

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "bench/bench_frames.h"

namespace vmxbench {

inline void PlainArrange(int nnVersion, const uint8_t* rgb, float* out) {
  const uint8_t* r = rgb;
  const uint8_t* g = rgb + kPlane;
  const uint8_t* b = rgb + 2 * kPlane;
  for (size_t k = 0; k < kPlane; ++k) {
    if (nnVersion == 1) {
      out[3 * k] = b[k];
      out[3 * k + 1] = g[k];
      out[3 * k + 2] = r[k];
    } else {
      out[k] = b[k];
      out[kPlane + k] = g[k];
      out[2 * kPlane + k] = r[k];
    }
  }
}

inline void PlainQuantise(const float* in, uint8_t* out, size_t count) {
  float lo = FLT_MAX, hi = FLT_MIN;
  for (size_t n = 0; n < count; ++n) {
    if (in[n] < lo) lo = in[n];
    if (in[n] > hi) hi = in[n];
  }
  const double low = lo > 0.0f ? 0.0 : lo;
  const double span = hi - low;
  for (size_t n = 0; n < count; ++n) {
    double q = round(255.0 * (in[n] - low) / span);
    out[n] = static_cast<uint8_t>(q < 0 ? 0 : q > 255 ? 255 : q);
  }
}

inline void PlainMask(const uint8_t* scores, uint8_t* mask) {
  for (size_t i = 0; i < kMask; ++i) {
    const float v = static_cast<float>((scores[i] - kQuantOffset) * static_cast<double>(kQuantScale));
    mask[i] = 1.0f / (expf(-v) + 1.0f) > 0.5f ? 255 : 0;
  }
}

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

inline void PlainDerotate(const uint8_t* mask, float* out, int angle) {
  const float theta = static_cast<float>((360 - angle) * 3.141592653589793 / 180.0);
  const float ca = cosf(theta), sa = sinf(theta);
  for (int i = 0; i < kMaskSide; ++i) {
    for (int j = 0; j < kMaskSide; ++j) {
      const float di = i - 60.5f, dj = j - 60.5f;
      const int sx = static_cast<int>(roundf(sa * di + ca * dj + 60.5f));
      const int sy = static_cast<int>(roundf(ca * di - sa * dj + 60.5f));
      const bool inside = sx >= 0 && sx < kMaskSide && sy >= 0 && sy < kMaskSide;
      out[i * kMaskSide + j] = inside ? mask[sy * kMaskSide + sx] : 0.0f;
    }
  }
}

}  // namespace vmxbench
