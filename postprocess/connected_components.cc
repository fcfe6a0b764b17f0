#include "postprocess/connected_components.h"

#include <stddef.h>

#include <algorithm>

#include "postprocess/runs.h"
#include "support/alloc.h"
#include "support/bounded_memory.h"
#include "support/cpu_features.h"
#include "support/log.h"
#include "support/log_texts.h"

namespace vmx {

ConnectedComponentsLabeling::~ConnectedComponentsLabeling() {
  if (labelTable != nullptr) {
    delete[] labelTable;
    labelTable = nullptr;
  }
}

int32_t ConnectedComponentsLabeling::Init() {
  // A second Init keeps the table it has instead of dropping it on the floor.
  if (labelTable != nullptr) return 0;
  labelTable = NewArray<LabelNode>(static_cast<size_t>(capacity));
  if (labelTable == nullptr) {
    VLOGE(kLogLabelingNewFailed);
    return -1;
  }
  return 0;
}

int32_t ConnectedComponentsLabeling::NewLabel() {
  if (labelTable == nullptr) return -1;
  if (labelNum >= capacity) {
    const size_t newCapacity = static_cast<size_t>(capacity) * 2;
    LabelNode* grown = NewArray<LabelNode>(newCapacity);
    if (grown == nullptr) return -1;
    const int32_t err = memcpy_s(grown, newCapacity * sizeof(LabelNode), labelTable,
                                 static_cast<size_t>(capacity) * sizeof(LabelNode));
    if (err != 0) {
      delete[] grown;
      return -1;
    }
    delete[] labelTable;
    labelTable = grown;
    capacity = static_cast<int32_t>(newCapacity);
  }
  labelTable[labelNum].parent = labelNum;
  return labelNum++;
}

int32_t ConnectedComponentsLabeling::FindRoot(int32_t x) {
  while (labelTable[x].parent != x) {
    labelTable[x].parent = labelTable[labelTable[x].parent].parent;
    x = labelTable[x].parent;
  }
  return x;
}

void ConnectedComponentsLabeling::Merge(int32_t a, int32_t b) {
  const int32_t rootA = FindRoot(a);
  const int32_t rootB = FindRoot(b);
  if (rootA != rootB) labelTable[rootA].parent = rootB;
}

int32_t ConnectedComponentsLabeling::LabelImage(const uint8_t* image, int32_t* result,
                                                int32_t width, int32_t height) {
  // Every label and pixel index is an int32, so the image must have at least one pixel and at
  // most INT32_MAX of them.
  if (image == nullptr || result == nullptr || width < 1 || height < 1 ||
      static_cast<int64_t>(width) * height > INT32_MAX) {
    VLOGE(kLogLabelingInputErrorImageResult, static_cast<const void*>(image),
          static_cast<void*>(result), width, height);
    return -1;
  }
  // Start from an empty forest, so that a second image on the same object is not counted together
  // with the first.
  for (int32_t i = 0; i < labelNum; ++i) labelTable[i] = LabelNode{};
  labelNum = 0;

  const size_t w = static_cast<size_t>(width);
  const bool fastPath = UseShortcuts();
  if (fastPath && width <= kMaxRunWidth) return LabelRuns(image, result, width, height);
  int32_t label = NewLabel();
  if (label < 0) {
    VLOGE(kLogLabelingNewLabelFailed);
    return -1;
  }
  result[0] = label;
  for (size_t x = 1; x < w; ++x) {
    if (image[x] != image[x - 1]) {
      label = NewLabel();
      if (label < 0) {
        VLOGE(kLogLabeling2NewLabelFailed);
        return -1;
      }
    }
    result[x] = label;
  }
  for (size_t y = 1; y < static_cast<size_t>(height); ++y) {
    const uint8_t* row = image + y * w;
    const uint8_t* rowUp = row - w;
    int32_t* labels = result + y * w;
    const int32_t* labelsUp = labels - w;
    if (row[0] == rowUp[0]) {
      labels[0] = labelsUp[0];
    } else {
      label = NewLabel();
      if (label < 0) {
        VLOGE(kLogLabeling3NewLabelFailed);
        return -1;
      }
      labels[0] = label;
    }
    for (size_t x = 1; x < w; ++x) {
      const bool hasLeft = row[x] == row[x - 1];
      label = hasLeft ? labels[x - 1] : -1;
      if (row[x] == rowUp[x]) {
        if (hasLeft) {
          // Two equal labels share their root already; merging them would change nothing but
          // the path halving on the way.
          if (!fastPath || label != labelsUp[x]) Merge(label, labelsUp[x]);
        } else {
          label = labelsUp[x];
        }
      }
      if (label < 0) {
        label = NewLabel();
        if (label < 0) {
          VLOGE(kLogLabeling4NewLabelFailed);
          return -1;
        }
      }
      labels[x] = label;
    }
  }
  return 0;
}

int32_t ConnectedComponentsLabeling::LabelRuns(const uint8_t* image, int32_t* result, int32_t width,
                                               int32_t height) {
  // The raster pass gives every pixel of a run of equal bytes its left neighbour's label, so
  // the run's first pixel decides the whole run: its upper neighbour's label when the bytes are
  // equal, a new one otherwise. The run then merges with each run above it of its value that
  // starts under it; the merges the pixel-by-pixel pass repeats along such a run change no
  // root, so the labels and the roots come out the same. Its lines are LabelImage's.
  int32_t startsA[kMaxRunWidth + 1];
  int32_t startsB[kMaxRunWidth + 1];
  int32_t* up = startsA;
  int32_t* cur = startsB;
  const RunKernels runs = ChooseRunKernels();
  int32_t upCount = runs.rowRunStarts(image, width, up);
  for (int32_t i = 0; i < upCount; ++i) {
    const int32_t label = NewLabel();
    if (label < 0) {
      if (i == 0) {
        VLOGE_AS("LabelImage", kLogLabelingNewLabelFailed);
      } else {
        VLOGE_AS("LabelImage", kLogLabeling2NewLabelFailed);
      }
      return -1;
    }
    runs.fillRun(result, static_cast<size_t>(up[i]), static_cast<size_t>(up[i + 1]), label);
  }
  const size_t w = static_cast<size_t>(width);
  for (size_t y = 1; y < static_cast<size_t>(height); ++y) {
    const uint8_t* row = image + y * w;
    const uint8_t* rowUp = row - w;
    int32_t* labels = result + y * w;
    const int32_t* labelsUp = labels - w;
    const int32_t count = runs.rowRunStarts(row, width, cur);
    int32_t j = 0;  // the run above that holds the current run's first pixel
    for (int32_t i = 0; i < count; ++i) {
      const int32_t s = cur[i], e = cur[i + 1];
      const uint8_t value = row[s];
      while (up[j + 1] <= s) ++j;
      int32_t label;
      if (rowUp[s] == value) {
        label = labelsUp[s];
      } else {
        label = NewLabel();
        if (label < 0) {
          if (s == 0) {
            VLOGE_AS("LabelImage", kLogLabeling3NewLabelFailed);
          } else {
            VLOGE_AS("LabelImage", kLogLabeling4NewLabelFailed);
          }
          return -1;
        }
      }
      for (int32_t k = j + 1; k < upCount && up[k] < e; ++k) {
        const int32_t above = up[k];
        if (rowUp[above] == value && labelsUp[above] != label) Merge(label, labelsUp[above]);
      }
      runs.fillRun(labels, static_cast<size_t>(s), static_cast<size_t>(e), label);
    }
    std::swap(up, cur);
    upCount = count;
  }
  return 0;
}

int32_t ConnectedComponentsLabeling::Connected(const uint8_t* image, int32_t* result, int32_t width,
                                               int32_t height) {
  if (LabelImage(image, result, width, height) != 0) {
    VLOGE(kLogLabelingLabelImageFailed);
    return -1;
  }
  int32_t n = 0;
  for (int32_t i = 0; i < labelNum; ++i) {
    if (labelTable[i].parent == i) labelTable[i].finalLabel = n++;
  }
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (!UseShortcuts()) {
    for (size_t p = 0; p < pixels; ++p) result[p] = labelTable[FindRoot(result[p])].finalLabel;
    return n;
  }
  // Neighbouring pixels mostly carry the same provisional label, and no root changes in this
  // pass: each run of one label walks its tree once.
  const RunKernels runs = ChooseRunKernels();
  size_t p = 0;
  while (p < pixels) {
    const int32_t label = result[p];
    const size_t end = runs.runEnd(result, p + 1, pixels, label);
    runs.fillRun(result, p, end, labelTable[FindRoot(label)].finalLabel);
    p = end;
  }
  return n;
}

}  // namespace vmx
