// Whole frames through SegProcess with fuzzed descriptors: sizes, pitches, padding, angle, format,
// output counts and null entries, the RGB buffer's size and the instance's nnVersion. The harness
// keeps the caller's side of the contract: the input buffer is exactly as large as its descriptor
// says (stride x (scanline + height / 2) bytes), the mask buffer holds 14884 floats and the RGB
// buffer as many bytes as its descriptor claims (up to what the library writes), so the sanitizers
// flag any read or write outside them. What the library can check is not kept: a width above the
// stride, a null buffer, a short RGB buffer and the like must be refused.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "fuzz/fuzz_support.h"
#include "interface/velmorandix.h"

namespace {

constexpr size_t kMaxFrameBytes = 24u << 20;
constexpr uint64_t kRgbBytes = 714432;
constexpr size_t kMaskFloats = 14884;

SegHandle HandleFor(int32_t nnVersion) {
  // One instance per layout, alive for the whole run; the model bytes mean nothing to the adapter.
  static SegHandle handles[4] = {};
  static const int32_t versions[4] = {1, 2, 3, 0};
  static char path[64] = "";
  if (path[0] == '\0') {
    char pattern[] = "/tmp/vmx_fuzz_model_XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) abort();
    const char bytes[64] = "model";
    if (write(fd, bytes, sizeof(bytes)) != static_cast<ssize_t>(sizeof(bytes))) abort();
    close(fd);
    strcpy(path, pattern);
  }
  for (int i = 0; i < 4; ++i) {
    if (versions[i] != nnVersion) continue;
    if (handles[i] == nullptr) {
      ModelInfo info{};
      info.modelPath = path;
      info.nnVersion = nnVersion;
      SegInitParams params{};
      params.modelInfo = &info;
      if (SegInit(&handles[i], &params, sizeof(params)) != 0) abort();
    }
    return handles[i];
  }
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vmxfuzz::QuietLog();
  vmxfuzz::Bytes in(data, size);
  const uint32_t width = in.Take<uint16_t>();
  const uint32_t height = in.Take<uint16_t>();
  const int32_t padX = in.Take<int8_t>();
  const int32_t padY = in.Take<int8_t>();
  const uint8_t angleSelector = in.Take<uint8_t>();
  const int32_t rawAngle = in.Take<int32_t>();
  const uint8_t formatSelector = in.Take<uint8_t>();
  const uint8_t versionSelector = in.Take<uint8_t>();
  const uint8_t flags = in.Take<uint8_t>();
  const int8_t outCountSelector = in.Take<int8_t>();
  const int32_t rgbSizeDelta = in.Take<int16_t>();
  const uint8_t paramSizeSelector = in.Take<uint8_t>();

  const uint32_t stride =
      static_cast<uint32_t>(static_cast<int64_t>(width) + padX < 0 ? 0 : width + padX);
  const uint32_t scanline =
      static_cast<uint32_t>(static_cast<int64_t>(height) + padY < 0 ? 0 : height + padY);
  const uint64_t frameBytes = uint64_t{stride} * (uint64_t{scanline} + height / 2);
  if (frameBytes > kMaxFrameBytes) return 0;

  static const int32_t kAngles[] = {0, 90, 180, 270};
  const int32_t angle = angleSelector < 200 ? kAngles[angleSelector % 4] : rawAngle;
  const int32_t format = formatSelector < 240 ? 1 : static_cast<int32_t>(rawAngle ^ formatSelector);
  static const int32_t kVersions[] = {1, 2, 1, 2, 1, 2, 3, 0};
  const int32_t nnVersion = kVersions[versionSelector % 8];

  // The frame's pixels: the rest of the input, repeated.
  std::vector<uint8_t> frame(frameBytes > 0 ? frameBytes : 1, 0x80);
  for (size_t at = 0; in.left() > 0 && at < frameBytes; at += in.left()) {
    const size_t n = frameBytes - at < in.left() ? frameBytes - at : in.left();
    memcpy(frame.data() + at, in.rest(), n);
  }
  std::vector<float> mask(kMaskFloats, -1.0f);
  const uint64_t rgbSize = static_cast<uint64_t>(static_cast<int64_t>(kRgbBytes) + rgbSizeDelta);
  std::vector<uint8_t> rgb(rgbSize < kRgbBytes ? rgbSize : kRgbBytes);

  SegImage inImg{};
  inImg.width = width;
  inImg.height = height;
  inImg.stride = stride;
  inImg.scanline = scanline;
  inImg.format = format;
  inImg.angle = angle;
  inImg.imageBuffer.ptr = (flags & 1) ? nullptr : frame.data();
  inImg.imageBuffer.size = frameBytes;
  SegImage outs[5] = {};
  outs[0].imageBuffer.ptr = (flags & 2) ? nullptr : mask.data();
  outs[1].imageBuffer.ptr = (flags & 4) ? nullptr : rgb.data();
  outs[1].imageBuffer.size = rgbSize;
  SegImage* outList[5] = {&outs[0], &outs[1], &outs[2], &outs[3], &outs[4]};
  // Mostly the two outputs the library uses; sometimes fewer, more, or a null entry among them.
  int32_t outImgCnt = 2;
  if (outCountSelector < -100)
    outImgCnt = outCountSelector + 128 - 28;  // -28 to -1
  else if (outCountSelector < 0)
    outImgCnt = (-outCountSelector) % 6;  // 0 to 5
  if ((flags & 8) && outImgCnt > 0) outList[(flags >> 4) % outImgCnt] = nullptr;

  SegProcessParams params{};
  params.outImg = (flags & 128) && (flags & 64) ? nullptr : outList;
  params.outImgCnt = outImgCnt;
  params.inImg = (flags & 128) && !(flags & 64) ? nullptr : &inImg;
  const uint64_t paramSize = paramSizeSelector < 250 ? sizeof(params) : paramSizeSelector;

  const int32_t result = SegProcess(HandleFor(nnVersion), &params, paramSize);
  if (result != 0 && result != -1) abort();
  if (result == 0) {
    // A frame reported complete has a finished mask and both descriptors set.
    for (float v : mask) {
      if (v != 0.0f && v != 255.0f) abort();
    }
    if (outs[0].width != 122 || outs[0].height != 122 || outs[0].channelCnt != 1 ||
        outs[1].width != 488 || outs[1].height != 488 || outs[1].channelCnt != 3) {
      abort();
    }
  } else if (outs[0].width != 0 || outs[1].width != 0 || outs[0].channelCnt != 0) {
    abort();  // a failed frame never writes the descriptors
  }
  return 0;
}
