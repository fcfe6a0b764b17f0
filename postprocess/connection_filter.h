// Removal of the small islands of the mask: every 4-connected region of equal value with fewer
// pixels than a twenty-fifth of the image is set to 0.
#pragma once

#include <stdint.h>

namespace vmx {

// Filters the row-major width x height mask in place. Allocates its working memory per call and
// releases all of it on every path. 0, or -1 on any failure, with the mask as it came in.
int32_t ConnectionFilter(uint8_t* connMask, int32_t width, int32_t height);

// Adds 1 to area[k] for every pixel labelled k. The caller clears area (count entries) first.
// 0, or -1 for a null pointer or a label outside 0 to count - 1 (area then partly counted).
int32_t CalArea(const int32_t* result, int32_t width, int32_t height, int32_t count, int32_t* area);

// Sets mask[p] to 0 wherever area[result[p]] < minArea. Every label must index area, as CalArea
// has checked. 0, or -1 for a null pointer.
int32_t GetMask(uint8_t* mask, const int32_t* result, int32_t width, int32_t height,
                const int32_t* area, int32_t minArea);

}  // namespace vmx
