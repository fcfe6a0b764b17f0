// Two-pass labelling of the 4-connected regions of equal value in an 8-bit image, over a
// union-find forest of provisional labels.
#pragma once

#include <stdint.h>

namespace vmx {

// One provisional label of the forest.
struct LabelNode {
  int32_t parent = 0;      // the entry's own index for a root
  int32_t finalLabel = 0;  // a root's component number, once Connected has numbered the roots
};

// Labels every pixel, whatever its value, with the number of its region. Construct, Init, then
// Connected; failures are logged and reported as -1.
class ConnectedComponentsLabeling {
 public:
  ConnectedComponentsLabeling() = default;
  virtual ~ConnectedComponentsLabeling();
  ConnectedComponentsLabeling(const ConnectedComponentsLabeling&) = delete;
  ConnectedComponentsLabeling& operator=(const ConnectedComponentsLabeling&) = delete;

  // Allocates the zeroed table of 128 entries. 0, or -1 when the allocation fails.
  int32_t Init();

  // Writes each pixel's component number (0 to n - 1) into result, one int32 per pixel of the
  // row-major width x height image, and returns n; -1 on failure, with result partly written.
  int32_t Connected(const uint8_t* image, int32_t* result, int32_t width, int32_t height);

  // The raster pass: provisional labels into result and their equivalences into the table.
  // 0, or -1 on failure.
  int32_t LabelImage(const uint8_t* image, int32_t* result, int32_t width, int32_t height);

  // Hands out the next provisional label, doubling the table when it is full; -1 when the table
  // is missing or cannot grow, in which case it is left as it was.
  int32_t NewLabel();

  const LabelNode* LabelTable() const { return labelTable; }
  int32_t LabelNum() const { return labelNum; }
  int32_t Capacity() const { return capacity; }

 private:
  // LabelImage's fast path for rows of at most kMaxRunWidth pixels: run by run.
  static constexpr int32_t kMaxRunWidth = 1024;
  int32_t LabelRuns(const uint8_t* image, int32_t* result, int32_t width, int32_t height);
  // Root of x's tree; halves the path on the way.
  int32_t FindRoot(int32_t x);
  // Hangs the root of a's tree under the root of b's tree.
  void Merge(int32_t a, int32_t b);

  LabelNode* labelTable = nullptr;
  int32_t labelNum = 0;
  int32_t capacity = 128;
};

}  // namespace vmx
