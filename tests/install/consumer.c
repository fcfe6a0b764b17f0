/* An integrator's first program against an installed Velmorandix: one synthetic NV12 frame (a
 * bright head and shoulders on a darker ramp, in a padded buffer, turned by 90 degrees) segmented
 * through whatever adapter the installed library loads. Checks the result and the outputs'
 * descriptors and values, and prints the mask's person pixels and digests of the mask and the RGB
 * planes, so that two builds of this program can be compared line for line.
 * Usage: velmorandix-consumer MODEL */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <velmorandix.h>

enum { kWidth = 640, kHeight = 480, kStride = 704, kScanline = 496 };
enum { kMaskSide = 122, kRgbSide = 488 };

static uint64_t Fnv1a(const void* data, size_t bytes) {
  const uint8_t* p = (const uint8_t*)data;
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

static int Fail(const char* what) {
  fprintf(stderr, "velmorandix-consumer: %s\n", what);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) return Fail("usage: velmorandix-consumer MODEL");
  const size_t frameBytes = (size_t)kStride * (kScanline + kHeight / 2);
  uint8_t* frame = malloc(frameBytes);
  float* mask = malloc(sizeof(float) * kMaskSide * kMaskSide);
  uint8_t* rgb = malloc((size_t)kRgbSide * kRgbSide * 3);
  if (frame == NULL || mask == NULL || rgb == NULL) return Fail("out of memory");
  memset(frame, 0, frameBytes);
  /* A head and shoulders: a disc over a wide half-ellipse reaching the bottom edge. */
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int hx = x - kWidth / 2, hy = y - 170, bx = x - kWidth / 2, by = y - kHeight;
      const int figure = hx * hx + hy * hy < 80 * 80 || bx * bx / 4 + by * by < 190 * 190;
      frame[(size_t)y * kStride + x] = (uint8_t)(figure ? 200 : 40 + x * 60 / kWidth);
    }
  }
  for (int y = 0; y < kHeight / 2; ++y) {
    for (int x = 0; x < kWidth; x += 2) {
      uint8_t* uv = frame + (size_t)(kScanline + y) * kStride + x;
      uv[0] = 110;
      uv[1] = 150;
    }
  }

  ModelInfo model;
  memset(&model, 0, sizeof(model));
  model.modelPath = argv[1];
  model.nnVersion = 1;
  SegInitParams init;
  memset(&init, 0, sizeof(init));
  init.modelInfo = &model;
  SegHandle handle = NULL;
  if (SegInit(&handle, &init, sizeof(init)) != 0 || handle == NULL) return Fail("SegInit failed");

  SegImage in, maskImage, rgbImage;
  memset(&in, 0, sizeof(in));
  memset(&maskImage, 0, sizeof(maskImage));
  memset(&rgbImage, 0, sizeof(rgbImage));
  in.width = kWidth;
  in.height = kHeight;
  in.stride = kStride;
  in.scanline = kScanline;
  in.format = 1;
  in.angle = 90;
  in.imageBuffer.ptr = frame;
  in.imageBuffer.size = frameBytes;
  maskImage.imageBuffer.ptr = mask;
  rgbImage.imageBuffer.ptr = rgb;
  rgbImage.imageBuffer.size = (uint64_t)kRgbSide * kRgbSide * 3;
  SegImage* outs[2] = {&maskImage, &rgbImage};
  SegProcessParams params;
  memset(&params, 0, sizeof(params));
  params.outImg = outs;
  params.outImgCnt = 2;
  params.inImg = &in;

  int status = 0;
  if (SegProcess(handle, &params, sizeof(params) - 1) != -1) {
    status = Fail("a record of the wrong size was accepted");
  } else if (SegProcess(handle, &params, sizeof(params)) != 0) {
    status = Fail("SegProcess failed");
  } else if (maskImage.width != kMaskSide || maskImage.height != kMaskSide ||
             maskImage.channelCnt != 1 || rgbImage.width != kRgbSide ||
             rgbImage.height != kRgbSide || rgbImage.channelCnt != 3) {
    status = Fail("the output descriptors are not 122 x 122 x 1 and 488 x 488 x 3");
  } else {
    int person = 0;
    for (int i = 0; i < kMaskSide * kMaskSide; ++i) {
      if (mask[i] != 0.0f && mask[i] != 255.0f) {
        status = Fail("the mask holds a value other than 0 and 255");
        break;
      }
      person += mask[i] == 255.0f;
    }
    if (status == 0) {
      printf("person %d of %d mask pixels, mask %016llx, rgb %016llx\n", person,
             kMaskSide * kMaskSide,
             (unsigned long long)Fnv1a(mask, sizeof(float) * kMaskSide * kMaskSide),
             (unsigned long long)Fnv1a(rgb, (size_t)kRgbSide * kRgbSide * 3));
    }
  }
  SegDestroy(&handle);
  if (handle != NULL) status = Fail("SegDestroy left the handle set");
  free(rgb);
  free(mask);
  free(frame);
  return status;
}
