#include "preprocess/net_input.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "preprocess/net_input_row.h"
#include "preprocess/quant_table.h"
#include "support/cpu_features.h"
#include "support/log.h"
#include "support/log_texts.h"

namespace vmx {
namespace {

bool ValidQuantArgs(uint8_t* out, const float* in, uint64_t count, int32_t bitWidth) {
  if ((count > 0 && (out == nullptr || in == nullptr)) || (bitWidth != 8 && bitWidth != 16)) {
    VLOGE_AS("FloatToTfN", kLogInvalidParamOutInBitWidth, static_cast<void*>(out),
             static_cast<const void*>(in), bitWidth);
    return false;
  }
  return true;
}

void QuantiseValues(uint8_t* out, const float* in, uint64_t count, int32_t bitWidth, double lo,
                    double span, double levels) {
  for (uint64_t n = 0; n < count; ++n) {
    const double q = QuantiseValue(in[n], lo, span, levels);
    if (bitWidth == 8) {
      out[n] = static_cast<uint8_t>(q);
    } else {
      const uint16_t value = static_cast<uint16_t>(q);
      memcpy(out + 2 * n, &value, sizeof(value));
    }
  }
}

// Minimum and maximum as the plain scan finds them: a NaN never replaces either.
struct Extent {
  float minValue;
  float maxValue;
};

// The vector kernels of the quantisation the switches allow now; null for none. A wide kernel
// goes first where there is one, and the narrow one (whole blocks of 16) after it.
struct QuantiseKernels {
  ScanExtentRow scanWide, scan;
  QuantiseWholeRow whole;  // identity and stretch tables, a wide kernel
  QuantiseBytesRow bytes;  // any table, a wide kernel
  QuantiseBlocksRow blocks;
  uint32_t stretchForms;  // the StretchForm |blocks| and |whole| compute a table in
};

QuantiseKernels ChooseQuantiseKernels() {
  QuantiseKernels k{nullptr, nullptr, nullptr, nullptr, nullptr, 0};
#if defined(__x86_64__)
  if (UseAvx2()) {
    k.scanWide = ScanExtent_AVX2;
    k.whole = QuantiseWhole_AVX2;
    k.bytes = QuantiseBytes_AVX2;
  }
  if (UseSimd()) {
    k.scan = ScanExtent_SSE2;
    k.blocks = QuantiseBlocks_SSE2;
    k.stretchForms = kStretchFloat;
  }
#elif defined(__aarch64__)
  if (UseSimd()) {
    k.scan = ScanExtent_NEON;
    k.blocks = QuantiseBlocks_NEON;
  }
#endif
  return k;
}

Extent ScanExtent(const QuantiseKernels& kernels, const float* in, uint64_t count) {
  Extent e{FLT_MAX, FLT_MIN};
  uint64_t n = 0;
  if (kernels.scanWide != nullptr && count >= 32) {
    n = kernels.scanWide(in, count, &e.minValue, &e.maxValue);
  } else if (count >= 16) {
    n = kernels.scan(in, count, &e.minValue, &e.maxValue);
  }
  for (; n < count; ++n) {
    const float v = in[n];
    if (v < e.minValue) e.minValue = v;
    if (v > e.maxValue) e.maxValue = v;
  }
  return e;
}

// One value known to lie in [0, 255]: a whole number by its table entry, any other by the formula.
inline void QuantiseOne(uint8_t* out, const float* in, uint64_t n, const uint8_t* table, double lo,
                        double span, double levels) {
  const float v = in[n];
  const int32_t whole = v >= 0.0f && v <= 255.0f ? static_cast<int32_t>(v) : -1;
  if (whole >= 0 && static_cast<float>(whole) == v) {
    out[n] = table[whole];
  } else {
    QuantiseValues(out + n, in + n, 1, 8, lo, span, levels);
  }
}

// Values known to lie in [0, 255]: a run of 16 whole numbers is quantised by the table entries
// that the exact formula gives for them; any other run takes the formula itself.
void QuantiseBytes(const QuantiseKernels& kernels, uint8_t* out, const float* in, uint64_t count,
                   const uint8_t* table, double lo, double span, double levels) {
  uint64_t n = 0;
  const TableStretch forms = StretchForTable(table, kernels.stretchForms);
  const bool identity = forms.identity;
  const QuantStretch* stretchBy = forms.Float();
  const bool stretch = stretchBy != nullptr;
  if ((identity || stretch) && kernels.whole != nullptr) {
    // Stops at the first run of 32 that holds anything but whole numbers.
    n = kernels.whole(out, in, count, identity, stretch ? stretchBy->half : 0.0f,
                      stretch ? stretchBy->reciprocal : 0.0f);
  }
  if (!identity && !stretch && kernels.bytes != nullptr) {
    // Runs of 32 whole numbers through the table; a run with anything else goes value by value,
    // and the kernel starts again after it.
    while (n < count) {
      n += kernels.bytes(out + n, in + n, count - n, table);
      if (n + 32 > count) break;
      const uint64_t stop = n + 32;
      for (; n < stop; ++n) QuantiseOne(out, in, n, table, lo, span, levels);
    }
  }
  while (n + 16 <= count) {
    n += kernels.blocks(out + n, in + n, count - n, table, identity, stretchBy);
    if (n + 16 > count) break;
    QuantiseValues(out + n, in + n, 16, 8, lo, span, levels);
    n += 16;
  }
  for (; n < count; ++n) QuantiseOne(out, in, n, table, lo, span, levels);
}

}  // namespace

bool ArrangeNetInput_C(int32_t nnVersion, const uint8_t* rgbPlanes, float* netInput,
                       size_t planePixels) {
  if (nnVersion != 1 && nnVersion != 2) return false;
  const uint8_t* planeR = rgbPlanes;
  const uint8_t* planeG = rgbPlanes + planePixels;
  const uint8_t* planeB = rgbPlanes + 2 * planePixels;
  if (nnVersion == 1) {
    for (size_t k = 0; k < planePixels; ++k) netInput[3 * k] = planeB[k];
    for (size_t k = 0; k < planePixels; ++k) netInput[3 * k + 1] = planeG[k];
    for (size_t k = 0; k < planePixels; ++k) netInput[3 * k + 2] = planeR[k];
  } else {
    float* outB = netInput;
    float* outG = netInput + planePixels;
    float* outR = netInput + 2 * planePixels;
    for (size_t k = 0; k < planePixels; ++k) outB[k] = planeB[k];
    for (size_t k = 0; k < planePixels; ++k) outG[k] = planeG[k];
    for (size_t k = 0; k < planePixels; ++k) outR[k] = planeR[k];
  }
  return true;
}

namespace {

// The vector kernels of the layout the switches allow now, each with its plain tail; null for none.
struct ArrangeKernels {
  PlaneToFloatRow planeWide, plane;
  InterleaveToFloatRow interleaveWide, interleave;
};

ArrangeKernels ChooseArrangeKernels() {
  ArrangeKernels k{nullptr, nullptr, nullptr, nullptr};
#if defined(__x86_64__)
  if (UseAvx2()) {
    k.planeWide = PlaneToFloat_AVX2;
    k.interleaveWide = InterleaveToFloat_AVX2;
  }
  if (UseSimd()) {
    k.plane = PlaneToFloat_SSE2;
    k.interleave = InterleaveToFloat_SSE2;
  }
#elif defined(__aarch64__)
  if (UseSimd()) {
    k.plane = PlaneToFloat_NEON;
    k.interleave = InterleaveToFloat_NEON;
  }
#endif
  return k;
}

// Bytes to floats, one plane.
void PlaneToFloat(const ArrangeKernels& kernels, const uint8_t* src, float* dst, size_t count) {
  size_t k = 0;
  if (kernels.planeWide != nullptr) k = kernels.planeWide(src, dst, count);
  k += kernels.plane(src + k, dst + k, count - k);
  for (; k < count; ++k) dst[k] = src[k];
}

// B, G, R bytes of one pixel after another into interleaved floats, in one pass.
void InterleaveToFloat(const ArrangeKernels& kernels, const uint8_t* planeB, const uint8_t* planeG,
                       const uint8_t* planeR, float* dst, size_t count) {
  size_t k = 0;
  if (kernels.interleaveWide != nullptr) {
    k = kernels.interleaveWide(planeB, planeG, planeR, dst, count);
  }
  k += kernels.interleave(planeB + k, planeG + k, planeR + k, dst + 3 * k, count - k);
  for (; k < count; ++k) {
    dst[3 * k] = planeB[k];
    dst[3 * k + 1] = planeG[k];
    dst[3 * k + 2] = planeR[k];
  }
}

}  // namespace

bool ArrangeNetInput(int32_t nnVersion, const uint8_t* rgbPlanes, float* netInput,
                     size_t planePixels) {
  const ArrangeKernels kernels = ChooseArrangeKernels();
  if (kernels.plane == nullptr)
    return ArrangeNetInput_C(nnVersion, rgbPlanes, netInput, planePixels);
  if (nnVersion != 1 && nnVersion != 2) return false;
  const uint8_t* planeR = rgbPlanes;
  const uint8_t* planeG = rgbPlanes + planePixels;
  const uint8_t* planeB = rgbPlanes + 2 * planePixels;
  if (nnVersion == 1) {
    InterleaveToFloat(kernels, planeB, planeG, planeR, netInput, planePixels);
  } else {
    PlaneToFloat(kernels, planeB, netInput, planePixels);
    PlaneToFloat(kernels, planeG, netInput + planePixels, planePixels);
    PlaneToFloat(kernels, planeR, netInput + 2 * planePixels, planePixels);
  }
  return true;
}

int32_t FloatToTfN_C(uint8_t* out, const float* in, uint64_t count, int32_t bitWidth) {
  if (!ValidQuantArgs(out, in, count, bitWidth)) return 1;
  const double levels = ldexp(1.0, bitWidth) - 1.0;

  // The maximum starts at the smallest positive normal float, not at the lowest float, so an
  // all-zero input has an empty range; NaN compares false and is skipped.
  float minValue = 0.0f;
  float maxValue = FLT_MIN;
  if (count > 0) {
    minValue = FLT_MAX;
    for (uint64_t n = 0; n < count; ++n) {
      if (in[n] < minValue) minValue = in[n];
      if (in[n] > maxValue) maxValue = in[n];
    }
  }
  double lo;
  double span;
  if (!EncodingRange(minValue, maxValue, levels, &lo, &span)) return 1;
  QuantiseValues(out, in, count, bitWidth, lo, span, levels);
  return 0;
}

int32_t FloatToTfN(uint8_t* out, const float* in, uint64_t count, int32_t bitWidth) {
  const QuantiseKernels kernels = ChooseQuantiseKernels();
  if (kernels.blocks == nullptr) return FloatToTfN_C(out, in, count, bitWidth);
  if (!ValidQuantArgs(out, in, count, bitWidth)) return 1;
  const double levels = ldexp(1.0, bitWidth) - 1.0;
  Extent e{0.0f, FLT_MIN};
  if (count > 0) e = ScanExtent(kernels, in, count);
  double lo;
  double span;
  if (!EncodingRange(e.minValue, e.maxValue, levels, &lo, &span)) return 1;
  // Every value in [0, 255] (NaN fails both tests): whole values can go through a table.
  if (bitWidth != 8 || !(e.minValue >= 0.0f && e.maxValue <= 255.0f)) {
    QuantiseValues(out, in, count, bitWidth, lo, span, levels);
    return 0;
  }
  uint8_t table[256];
  for (int v = 0; v < 256; ++v) {
    table[v] = static_cast<uint8_t>(QuantiseValue(static_cast<float>(v), lo, span, levels));
  }
  QuantiseBytes(kernels, out, in, count, table, lo, span, levels);
  return 0;
}

}  // namespace vmx
