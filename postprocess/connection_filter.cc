#include "postprocess/connection_filter.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "postprocess/connected_components.h"
#include "postprocess/runs.h"
#include "support/alloc.h"
#include "support/bounded_memory.h"
#include "support/cpu_features.h"
#include "support/log.h"
#include "support/log_texts.h"

namespace vmx {
namespace {

struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};

size_t PixelCount(int32_t width, int32_t height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

}  // namespace

int32_t ConnectionFilter(uint8_t* connMask, int32_t width, int32_t height) {
  // The area sum and every label are int32, so at most INT32_MAX pixels.
  if (connMask == nullptr || width < 1 || height < 1 ||
      static_cast<int64_t>(width) * height > INT32_MAX) {
    VLOGE(kLogConnectionFilterInputErrorConnMaskWidth, static_cast<void*>(connMask), width, height);
    return -1;
  }
  // Owners release the label image, the area table and the labelling object on every return.
  std::unique_ptr<ConnectedComponentsLabeling> labeling(NewObject<ConnectedComponentsLabeling>());
  if (labeling == nullptr) {
    VLOGE(kLogLabelingMemoryError);
    return -1;
  }
  if (labeling->Init() != 0) {
    VLOGE(kLogLabelingInitFailed);
    return -1;
  }
  const size_t pixels = PixelCount(width, height);
  std::unique_ptr<int32_t, FreeDeleter> result(
      static_cast<int32_t*>(MallocBytes(pixels * sizeof(int32_t))));
  if (result == nullptr) {
    VLOGE(kLogConnectionFilterResultMallocFailed);
    return -1;
  }
  const int32_t connNum = labeling->Connected(connMask, result.get(), width, height);
  if (connNum < 1) {
    VLOGE(kLogConnectionFilterConnNumIsError);
    return -1;
  }
  const size_t areaBytes = static_cast<size_t>(connNum) * sizeof(int32_t);
  std::unique_ptr<int32_t[]> area(NewArray<int32_t>(static_cast<size_t>(connNum)));
  if (area == nullptr) {
    VLOGE(kLogAreaIsNullError);
    return -1;
  }
  if (memset_s(area.get(), areaBytes, 0, areaBytes) != 0) {
    VLOGE(kLogMemsetAreaFailed);
    return -1;
  }
  if (CalArea(result.get(), width, height, connNum, area.get()) != 0) {
    VLOGE(kLogError, __func__, __LINE__);
    return -1;
  }
  int32_t sum = 0;
  for (int32_t k = 0; k < connNum; ++k) sum += area[k];
  const int32_t minArea = sum / 25;
  if (GetMask(connMask, result.get(), width, height, area.get(), minArea) != 0) {
    VLOGE(kLogError, __func__, __LINE__);
    return -1;
  }
  return 0;
}

int32_t CalArea(const int32_t* result, int32_t width, int32_t height, int32_t count,
                int32_t* area) {
  if (result == nullptr || area == nullptr) {
    VLOGE(kLogInputError, __func__, __LINE__);
    return -1;
  }
  if (height < 1 || width < 1) return 0;
  const size_t pixels = PixelCount(width, height);
  if (!UseShortcuts()) {
    for (size_t p = 0; p < pixels; ++p) {
      const int32_t k = result[p];
      if (k < 0 || k >= count) {
        VLOGE(kLogLabelOfPixelIsOutside, k, static_cast<unsigned long>(p), count);
        return -1;
      }
      ++area[k];
    }
    return 0;
  }
  // Labels come in long runs: one addition per run instead of a chain of increments of the same
  // counter, each waiting for the one before. A run is added before the next label is judged, so
  // a bad label leaves area as the pixel-by-pixel count leaves it.
  const auto runEnd = ChooseRunKernels().runEnd;
  size_t p = 0;
  while (p < pixels) {
    const int32_t k = result[p];
    if (k < 0 || k >= count) {
      VLOGE(kLogLabelOfPixelIsOutside, k, static_cast<unsigned long>(p), count);
      return -1;
    }
    const size_t end = runEnd(result, p + 1, pixels, k);
    area[k] += static_cast<int32_t>(end - p);
    p = end;
  }
  return 0;
}

int32_t GetMask(uint8_t* mask, const int32_t* result, int32_t width, int32_t height,
                const int32_t* area, int32_t minArea) {
  if (mask == nullptr || result == nullptr || area == nullptr) {
    VLOGE(kLogInputError, __func__, __LINE__);
    return -1;
  }
  if (height < 1 || width < 1) return 0;
  const size_t pixels = PixelCount(width, height);
  if (!UseShortcuts()) {
    for (size_t p = 0; p < pixels; ++p) {
      if (area[result[p]] < minArea) mask[p] = 0;
    }
    return 0;
  }
  // One decision per run of equal labels; a run that survives is left alone, one that does not
  // is cleared in one go.
  const auto runEnd = ChooseRunKernels().runEnd;
  size_t p = 0;
  while (p < pixels) {
    const int32_t k = result[p];
    const size_t end = runEnd(result, p + 1, pixels, k);
    if (area[k] < minArea) memset(mask + p, 0, end - p);
    p = end;
  }
  return 0;
}

}  // namespace vmx
