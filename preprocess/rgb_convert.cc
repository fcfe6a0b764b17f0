#include "preprocess/rgb_convert.h"

#include "preprocess/rgb_convert_row.h"
#include "support/cpu_features.h"
#include "support/log.h"
#include "support/log_texts.h"

namespace vmx {

namespace {

// Fixed point with 10 fractional bits: a negative sum is black, the rest saturates at 255.
inline uint8_t ToChannel(int32_t sum) {
  if (sum < 0) return 0;
  const int32_t value = sum / 1024;
  return static_cast<uint8_t>(value > 255 ? 255 : value);
}

bool ValidConvertArgs(const uint8_t* inFrame, uint8_t* outFrame, int32_t width, int32_t height) {
  if (inFrame == nullptr || outFrame == nullptr || width % 2 != 0 || height % 2 != 0) {
    VLOGE_AS("ConvertNV12ToRGB", kLogInvalidParamInFrameOutFrameHeight, "ConvertNV12ToRGB",
             static_cast<const void*>(inFrame), static_cast<void*>(outFrame), height, width);
    return false;
  }
  return true;
}

// Columns j = from, from + 2, ... < width of one row pair, the plain way.
void ConvertBlocks(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv, uint8_t* outR,
                   uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1, int32_t from,
                   int32_t width) {
  for (int32_t j = from; j < width; j += 2) {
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

}  // namespace

void ConvertRowPair_C(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv, uint8_t* outR,
                      uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1, int32_t width) {
  ConvertBlocks(luma0, luma1, uv, outR, outG, outB, out0, out1, 0, width);
}

int64_t MaxByte_C(const uint8_t* p, int64_t count, uint8_t* top) {
  uint8_t largest = *top;
  for (int64_t k = 0; k < count; ++k) largest = p[k] > largest ? p[k] : largest;
  *top = largest;
  return count;
}

namespace {

// The vector row kernels with the plain blocks as their tail.
#if defined(__x86_64__)
void ConvertRowPair_Any_AVX2(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                             uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                             int64_t out1, int32_t width) {
  int32_t done = ConvertRowPair_AVX2(luma0, luma1, uv, outR, outG, outB, out0, out1, width);
  done += ConvertRowPair_SSE2(luma0 + done, luma1 + done, uv + done, outR + done, outG + done,
                              outB + done, out0, out1, width - done);
  ConvertBlocks(luma0, luma1, uv, outR, outG, outB, out0, out1, done, width);
}

void ConvertRowPair_Any_SSE2(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                             uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                             int64_t out1, int32_t width) {
  const int32_t done = ConvertRowPair_SSE2(luma0, luma1, uv, outR, outG, outB, out0, out1, width);
  ConvertBlocks(luma0, luma1, uv, outR, outG, outB, out0, out1, done, width);
}
#elif defined(__aarch64__)
void ConvertRowPair_Any_NEON(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                             uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                             int64_t out1, int32_t width) {
  const int32_t done = ConvertRowPair_NEON(luma0, luma1, uv, outR, outG, outB, out0, out1, width);
  ConvertBlocks(luma0, luma1, uv, outR, outG, outB, out0, out1, done, width);
}
#endif

// The largest of |count| bytes at |p|, or |top| if larger: the kernel's whole blocks, then the
// rest one by one.
template <MaxByteRow kMaxByte>
uint8_t MaxByteOf(const uint8_t* p, int64_t count, uint8_t top) {
  const int64_t done = kMaxByte(p, count, &top);
  MaxByte_C(p + done, count - done, &top);
  return top;
}

// The largest byte of both rows of the three planes, or |top| if larger.
template <MaxByteRow kMaxByte>
uint8_t RowPairMax(const uint8_t* outR, const uint8_t* outG, const uint8_t* outB, int64_t out0,
                   int64_t out1, int32_t width, uint8_t top) {
  const uint8_t* const planes[3] = {outR, outG, outB};
  for (const uint8_t* plane : planes) {
    if (out1 == out0 + width) {  // tight rows: one run of both
      top = MaxByteOf<kMaxByte>(plane + out0, 2 * int64_t{width}, top);
    } else {
      top = MaxByteOf<kMaxByte>(plane + out1, width, MaxByteOf<kMaxByte>(plane + out0, width, top));
    }
  }
  return top;
}

// The conversion, then the largest byte over what it wrote.
template <ConvertRowPairRow kConvert, MaxByteRow kMaxByte>
uint8_t ConvertRowPairThenMax(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                              uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                              int64_t out1, int32_t width, uint8_t top) {
  kConvert(luma0, luma1, uv, outR, outG, outB, out0, out1, width);
  return RowPairMax<kMaxByte>(outR, outG, outB, out0, out1, width, top);
}

// The largest byte is taken while the pixels are in registers.
#if defined(__x86_64__)
uint8_t ConvertRowPairMax_Any_AVX2(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                                   uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                                   int64_t out1, int32_t width, uint8_t top) {
  if (ConvertRowPairMax_AVX2(luma0, luma1, uv, outR, outG, outB, out0, out1, width, &top) ==
      width) {
    return top;
  }
  return ConvertRowPairThenMax<ConvertRowPair_Any_AVX2, MaxByte_SSE2>(luma0, luma1, uv, outR, outG,
                                                                      outB, out0, out1, width, top);
}
#elif defined(__aarch64__)
uint8_t ConvertRowPairMax_Any_NEON(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                                   uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0,
                                   int64_t out1, int32_t width, uint8_t top) {
  const int32_t done =
      ConvertRowPairMax_NEON(luma0, luma1, uv, outR, outG, outB, out0, out1, width, &top);
  if (done == width) return top;
  ConvertBlocks(luma0, luma1, uv, outR, outG, outB, out0, out1, done, width);
  return RowPairMax<MaxByte_NEON>(outR, outG, outB, out0, out1, width, top);
}
#endif

}  // namespace

uint8_t ConvertRowPairMax_C(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* uv,
                            uint8_t* outR, uint8_t* outG, uint8_t* outB, int64_t out0, int64_t out1,
                            int32_t width, uint8_t top) {
  return ConvertRowPairThenMax<ConvertRowPair_C, MaxByte_C>(luma0, luma1, uv, outR, outG, outB,
                                                            out0, out1, width, top);
}

ConvertRowPairMaxRow ChooseConvertRowPairMax() {
#if defined(__x86_64__)
  if (UseAvx2()) return ConvertRowPairMax_Any_AVX2;
  if (UseSimd()) return ConvertRowPairThenMax<ConvertRowPair_Any_SSE2, MaxByte_SSE2>;
#elif defined(__aarch64__)
  if (UseSimd()) return ConvertRowPairMax_Any_NEON;
#endif
  return ConvertRowPairMax_C;
}

ConvertRowPairRow ChooseConvertRowPair() {
#if defined(__x86_64__)
  if (UseAvx2()) return ConvertRowPair_Any_AVX2;
  if (UseSimd()) return ConvertRowPair_Any_SSE2;
#elif defined(__aarch64__)
  if (UseSimd()) return ConvertRowPair_Any_NEON;
#endif
  return ConvertRowPair_C;
}

bool ConvertNV12ToRGB_C(const uint8_t* inFrame, uint8_t* outFrame, int32_t width, int32_t height,
                        int32_t stride) {
  if (!ValidConvertArgs(inFrame, outFrame, width, height)) return false;
  if (height < 2) return true;
  const int64_t pitch = stride;
  const int64_t planeBytes = static_cast<int64_t>(width) * height;
  uint8_t* outR = outFrame;
  uint8_t* outG = outFrame + planeBytes;
  uint8_t* outB = outFrame + 2 * planeBytes;
  const uint8_t* chroma = inFrame + pitch * height;
  for (int32_t i = 0; i < height - 1; i += 2) {
    const uint8_t* luma0 = inFrame + pitch * i;
    const int64_t out0 = static_cast<int64_t>(width) * i;
    ConvertBlocks(luma0, luma0 + pitch, chroma + pitch * (i / 2), outR, outG, outB, out0,
                  out0 + width, 0, width);
  }
  return true;
}

bool ConvertNV12ToRGB(const uint8_t* inFrame, uint8_t* outFrame, int32_t width, int32_t height,
                      int32_t stride) {
  const ConvertRowPairRow convertRowPair = ChooseConvertRowPair();
  if (convertRowPair == ConvertRowPair_C) {
    return ConvertNV12ToRGB_C(inFrame, outFrame, width, height, stride);
  }
  if (!ValidConvertArgs(inFrame, outFrame, width, height)) return false;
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
    convertRowPair(luma0, luma1, uv, outR, outG, outB, out0, out0 + width, width);
  }
  return true;
}

}  // namespace vmx
