#include "tools/photos/nv12.h"

#include <math.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace vmx {
namespace tool {

namespace {

// The library's coefficients, in units of 1/1024.
constexpr int kRv = 1434;
constexpr int kGu = -348;
constexpr int kGv = -727;
constexpr int kBu = 1813;

uint8_t Channel(int sum) {
  if (sum < 0) return 0;
  return static_cast<uint8_t>(std::min(sum / 1024, 255));
}

int ClampByte(long value) { return static_cast<int>(std::max(0L, std::min(255L, value))); }

// The chroma terms of one pair, in units of 1/1024, shared by the four pixels of its block.
struct ChromaTerms {
  int r, g, b;
};

ChromaTerms TermsOf(int u, int v) {
  const int uc = u - 128, vc = v - 128;
  return {kRv * vc, kGu * uc + kGv * vc, kBu * uc};
}

int SquaredError(int y, const ChromaTerms& t, const int target[3]) {
  const int dr = Channel(1024 * y + t.r) - target[0];
  const int dg = Channel(1024 * y + t.g) - target[1];
  const int db = Channel(1024 * y + t.b) - target[2];
  return dr * dr + dg * dg + db * db;
}

// The best luma byte for one pixel under a given chroma pair, and its error. The conversion
// floors, so the estimate (the mean of the three channels' own solutions) aims at the middle of
// each target's interval; the error is then checked one step either side.
int BestLuma(const ChromaTerms& t, const int target[3], int* bestError) {
  const long scaled = 1024L * (target[0] + target[1] + target[2]) + 1536 - (t.r + t.g + t.b);
  // Rounded division by 3 x 1024 that also rounds negative values the same way.
  const long centre = (scaled + 1536 + 3072L * 1024) / 3072 - 1024;
  int best = ClampByte(centre);
  *bestError = SquaredError(best, t, target);
  for (long y = centre - 1; y <= centre + 1; ++y) {
    if (y < 0 || y > 255 || y == best) continue;
    const int error = SquaredError(static_cast<int>(y), t, target);
    if (error < *bestError) {
      *bestError = error;
      best = static_cast<int>(y);
    }
  }
  return best;
}

}  // namespace

void Nv12PixelToRgb(int y, int u, int v, uint8_t rgb[3]) {
  const int uc = u - 128, vc = v - 128;
  rgb[0] = Channel(1024 * y + kRv * vc);
  rgb[1] = Channel(1024 * y + kGu * uc + kGv * vc);
  rgb[2] = Channel(1024 * y + kBu * uc);
}

void PhotoToNv12(const Image& photo, Nv12Frame* frame) {
  frame->paddedRight = photo.width % 2 != 0;
  frame->paddedBottom = photo.height % 2 != 0;
  frame->width = photo.width + (frame->paddedRight ? 1 : 0);
  frame->height = photo.height + (frame->paddedBottom ? 1 : 0);
  const size_t lumaBytes = size_t{static_cast<size_t>(frame->width)} * frame->height;
  frame->bytes.assign(lumaBytes + lumaBytes / 2, 0);
  uint8_t* luma = frame->bytes.data();
  uint8_t* chroma = luma + lumaBytes;

  auto pixel = [&](int x, int y, int target[3]) {
    x = std::min(x, photo.width - 1);
    y = std::min(y, photo.height - 1);
    const uint8_t* p =
        photo.pixels.data() + (size_t{static_cast<size_t>(y)} * photo.width + x) * photo.channels;
    for (int c = 0; c < 3; ++c) target[c] = p[photo.channels == 3 ? c : 0];
  };

  // Block rows are independent; a large photo is shared among threads.
  auto convertRows = [&](int firstBlockRow, int endBlockRow) {
    for (int by = 2 * firstBlockRow; by < 2 * endBlockRow; by += 2) {
      for (int bx = 0; bx < frame->width; bx += 2) {
        int targets[4][3];
        double uSum = 0.0, vSum = 0.0;
        for (int k = 0; k < 4; ++k) {
          int* t = targets[k];
          pixel(bx + (k & 1), by + (k >> 1), t);
          // The real-valued inverse of the conversion, aimed at the middle of each floor interval.
          const double r = t[0] + 0.5, g = t[1] + 0.5, b = t[2] + 0.5;
          const double rv = kRv / 1024.0, gu = -kGu / 1024.0, gv = -kGv / 1024.0, bu = kBu / 1024.0;
          const double y = (g + gu / bu * b + gv / rv * r) / (1.0 + gu / bu + gv / rv);
          uSum += (b - y) / bu;
          vSum += (r - y) / rv;
        }
        const int u0 = ClampByte(lround(uSum / 4.0 + 128.0));
        const int v0 = ClampByte(lround(vSum / 4.0 + 128.0));
        int bestError = -1, bestU = u0, bestV = v0, bestY[4] = {};
        for (int u = std::max(0, u0 - 1); u <= std::min(255, u0 + 1); ++u) {
          for (int v = std::max(0, v0 - 1); v <= std::min(255, v0 + 1); ++v) {
            const ChromaTerms terms = TermsOf(u, v);
            int error = 0, ys[4];
            for (int k = 0; k < 4; ++k) {
              int pixelError = 0;
              ys[k] = BestLuma(terms, targets[k], &pixelError);
              error += pixelError;
            }
            if (bestError < 0 || error < bestError) {
              bestError = error;
              bestU = u;
              bestV = v;
              std::copy(ys, ys + 4, bestY);
            }
          }
        }
        for (int k = 0; k < 4; ++k) {
          luma[size_t{static_cast<size_t>(by + (k >> 1))} * frame->width + bx + (k & 1)] =
              static_cast<uint8_t>(bestY[k]);
        }
        uint8_t* pair = chroma + size_t{static_cast<size_t>(by / 2)} * frame->width + bx;
        pair[0] = static_cast<uint8_t>(bestU);
        pair[1] = static_cast<uint8_t>(bestV);
      }
    }
  };
  const int blockRows = frame->height / 2;
  const unsigned cores = std::thread::hardware_concurrency();
  const int threads =
      lumaBytes < (1u << 20) ? 1 : static_cast<int>(std::min(16u, std::max(1u, cores)));
  std::vector<std::thread> workers;
  for (int t = 1; t < threads; ++t) {
    const int first = blockRows * t / threads, end = blockRows * (t + 1) / threads;
    try {
      workers.emplace_back(convertRows, first, end);
    } catch (const std::system_error&) {
      convertRows(first, end);  // no thread to be had: this share is done here
    }
  }
  convertRows(0, blockRows / threads);
  for (std::thread& worker : workers) worker.join();
}

void Nv12ToRgb(const uint8_t* nv12, int width, int height, int stride, int scanline, Image* rgb) {
  rgb->width = width;
  rgb->height = height;
  rgb->channels = 3;
  rgb->pixels.assign(size_t{static_cast<size_t>(width)} * height * 3, 0);
  const uint8_t* chroma = nv12 + size_t{static_cast<size_t>(scanline)} * stride;
  const int lastPair = std::max(0, width / 2 - 1);
  const int lastChromaRow = std::max(0, height / 2 - 1);
  for (int y = 0; y < height; ++y) {
    const uint8_t* lumaRow = nv12 + size_t{static_cast<size_t>(y)} * stride;
    const uint8_t* chromaRow =
        chroma + size_t{static_cast<size_t>(std::min(y / 2, lastChromaRow))} * stride;
    uint8_t* out = rgb->pixels.data() + size_t{static_cast<size_t>(y)} * width * 3;
    for (int x = 0; x < width; ++x) {
      const uint8_t* pair = chromaRow + 2 * std::min(x / 2, lastPair);
      Nv12PixelToRgb(lumaRow[x], pair[0], pair[1], out + 3 * x);
    }
  }
}

uint64_t Nv12FrameBytes(uint32_t height, uint32_t stride, uint32_t scanline) {
  return uint64_t{stride} * (uint64_t{scanline} + height / 2);
}

bool CountNv12Frames(uint64_t fileBytes, uint32_t width, uint32_t height, uint32_t stride,
                     uint32_t scanline, uint64_t* frames, std::string* error) {
  const uint64_t frameBytes = Nv12FrameBytes(height, stride, scanline);
  const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + " (stride " +
                               std::to_string(stride) + ", scanline " + std::to_string(scanline) +
                               ")";
  if (frameBytes == 0 || fileBytes == 0 || fileBytes % frameBytes != 0) {
    *error = "holds " + std::to_string(fileBytes) + " bytes, which is not a whole number of " +
             geometry + " NV12 frames of " + std::to_string(frameBytes) + " bytes";
    // Many camera dumps pad the chroma plane to scanline / 2 rows as well.
    const uint64_t paddedChroma = uint64_t{stride} * (uint64_t{scanline} + scanline / 2);
    if (fileBytes != 0 && paddedChroma != frameBytes && fileBytes % paddedChroma == 0) {
      *error +=
          " (it would fit frames whose chroma plane is also padded to scanline / 2 rows,"
          " which this tool does not read)";
    }
    return false;
  }
  *frames = fileBytes / frameBytes;
  return true;
}

}  // namespace tool
}  // namespace vmx
