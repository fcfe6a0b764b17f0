#include "preprocess/rgb_convert.h"

#include "support/log.h"

namespace vmx {

namespace {

// Fixed point with 10 fractional bits: a negative sum is black, the rest saturates at 255.
inline uint8_t ToChannel(int32_t sum) {
  if (sum < 0) return 0;
  const int32_t value = sum / 1024;
  return static_cast<uint8_t>(value > 255 ? 255 : value);
}

}  // namespace

bool ConvertNV12ToRGB(const uint8_t* inFrame, uint8_t* outFrame, int32_t width, int32_t height,
                      int32_t stride) {
  if (inFrame == nullptr || outFrame == nullptr || width % 2 != 0 || height % 2 != 0) {
    VLOGE("[E] %s : %d %s() Invalid param: inFrame(%p), outFrame(%p), height(%d) width(%d)",
          __func__, static_cast<const void*>(inFrame), static_cast<void*>(outFrame), height,
          width);
    return false;
  }
  if (height < 2) return true;

  const int64_t pitch = stride;
  const int64_t planeBytes = static_cast<int64_t>(width) * height;
  uint8_t* outR = outFrame;
  uint8_t* outG = outFrame + planeBytes;
  uint8_t* outB = outFrame + 2 * planeBytes;
  const uint8_t* chroma = inFrame + pitch * height;

  for (int32_t i = 0; i < height - 1; i += 2) {
    const uint8_t* luma0 = inFrame + pitch * i;
    const uint8_t* luma1 = luma0 + pitch;
    const uint8_t* uv = chroma + pitch * (i / 2);
    const int64_t out0 = static_cast<int64_t>(width) * i;
    const int64_t out1 = out0 + width;
    for (int32_t j = 0; j < width; j += 2) {
      const int32_t u = uv[j] - 128;
      const int32_t v = uv[j + 1] - 128;
      const int32_t termR = 1434 * v;
      const int32_t termG = -348 * u - 727 * v;
      const int32_t termB = 1813 * u;
      const int64_t at[4] = {out0 + j, out0 + j + 1, out1 + j, out1 + j + 1};
      const uint8_t y[4] = {luma0[j], luma0[j + 1], luma1[j], luma1[j + 1]};
      for (int p = 0; p < 4; ++p) {
        const int32_t base = 1024 * y[p];
        outR[at[p]] = ToChannel(base + termR);
        outG[at[p]] = ToChannel(base + termG);
        outB[at[p]] = ToChannel(base + termB);
      }
    }
  }
  return true;
}

}  // namespace vmx
