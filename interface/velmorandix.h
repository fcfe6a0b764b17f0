// Velmorandix: person segmentation for camera frames.
//
// The whole surface of libVelmorandix.so. The records are packed and their byte layout is part of
// the ABI toward the camera service: never reorder, resize or insert fields. Every record is owned
// by the caller; bytes marked reserved are neither read nor written by the library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VMX_EXPORT __attribute__((visibility("default")))
#else
#define VMX_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

// The model to load.
typedef struct ModelInfo {
  const char* modelPath;  // NUL-terminated path, read during SegInit only; "./" is refused
  uint8_t reserved0[8];
  int32_t nnVersion;  // network input layout: 1 = interleaved, 2 = planar
} ModelInfo;

typedef struct SegInitParams {
  uint8_t reserved0[4];
  ModelInfo* modelInfo;  // must be non-null
  uint8_t reserved1[52];
} SegInitParams;

typedef struct SegImageBuffer {
  void* ptr;
  uint64_t size;  // outImg[1]: at least 714432; outImg[0]: 0 (not stated) or at least 59536;
                  // inImg: 0 (not stated) or at least what the frame needs (see inImg below)
} SegImageBuffer;

// Image descriptor of the input frame and of each output. Only the first 80 bytes are used.
typedef struct SegImage {
  uint32_t width;      // input: frame width; outputs: written on success (122 and 488)
  uint32_t height;     // input: frame height; outputs: written on success (122 and 488)
  uint32_t stride;     // input: bytes from one row to the next, both planes
  uint32_t scanline;   // input: rows of the luma plane in memory; chroma starts at this row
  int32_t channelCnt;  // outputs: written on success (1 and 3)
  int32_t format;      // input: must be 1 (NV12)
  int32_t angle;       // input: rotation of the frame, 0, 90, 180 or 270 degrees
  uint8_t reserved0[36];
  SegImageBuffer imageBuffer;
} SegImage;

typedef struct SegProcessParams {
  SegImage**
      outImg;  // outImg[0]: 122 x 122 float mask (0.0 or 255.0); outImg[1]: 488 x 488 R, G, B planes
  int32_t outImgCnt;  // at least 2; every entry below it non-null
  SegImage* inImg;    // the NV12 frame, stride x (scanline + height / 2) bytes; a padded frame is
                      // made dense in place
  uint8_t reserved0[364];
} SegProcessParams;

#pragma pack(pop)

// The opaque per-instance handle.
typedef void* SegHandle;

// Creates an instance from the model in |initParam| and stores its handle in |*segHandle|.
// |paramSize| must be 64. Returns 0 on success (and in bypass mode, where the slot is left alone)
// and -1 on failure; after a failure past the argument checks the slot holds null.
VMX_EXPORT int32_t SegInit(SegHandle* segHandle, SegInitParams* initParam, uint64_t paramSize);

// Segments one frame. |paramSize| must be 384. Returns 0 on success, -1 on failure. A frame refused
// by its record and buffer checks leaves every buffer as it was; after a later failure the buffers
// may hold partial work. The descriptors are unchanged after -1. One handle serves one call at a
// time: a call on a handle that another call is using returns -1 at once.
VMX_EXPORT int32_t SegProcess(SegHandle segHandle, SegProcessParams* processParam,
                              uint64_t paramSize);

// Releases the instance in |*segHandle| and sets the slot to null.
VMX_EXPORT void SegDestroy(SegHandle* segHandle);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(void*) == 8, "the records carry 64-bit pointers");
static_assert(offsetof(ModelInfo, modelPath) == 0 && offsetof(ModelInfo, nnVersion) == 16 &&
                  sizeof(ModelInfo) == 20,
              "ModelInfo layout");
static_assert(offsetof(SegInitParams, modelInfo) == 4 && sizeof(SegInitParams) == 64,
              "SegInitParams layout");
static_assert(offsetof(SegImage, width) == 0 && offsetof(SegImage, height) == 4 &&
                  offsetof(SegImage, stride) == 8 && offsetof(SegImage, scanline) == 12 &&
                  offsetof(SegImage, channelCnt) == 16 && offsetof(SegImage, format) == 20 &&
                  offsetof(SegImage, angle) == 24 && offsetof(SegImage, imageBuffer) == 64 &&
                  offsetof(SegImage, imageBuffer.ptr) == 64 &&
                  offsetof(SegImage, imageBuffer.size) == 72 && sizeof(SegImage) == 80,
              "SegImage layout");
static_assert(offsetof(SegProcessParams, outImg) == 0 &&
                  offsetof(SegProcessParams, outImgCnt) == 8 &&
                  offsetof(SegProcessParams, inImg) == 12 && sizeof(SegProcessParams) == 384,
              "SegProcessParams layout");
#endif
