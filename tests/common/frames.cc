#include "tests/common/frames.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

namespace vmxtest {

Frame::Frame(uint32_t width, uint32_t height, uint32_t stride, uint32_t scanline, int32_t angle,
             uint32_t seed)
    : pixels(size_t{stride} * (size_t{scanline} + height / 2), kPaddingByte),
      mask(122 * 122, kMaskSentinel),
      rgb(714432, kRgbSentinel) {
  uint32_t state = seed * 2654435761u + 12345u;
  auto next = [&state]() {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
  };
  const double w = width, h = height;
  const double cx = (0.30 + 0.05 * (seed % 5)) * w;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const double hx = (x - cx) / (0.10 * w), hy = (y - 0.25 * h) / (0.12 * h);
      const double bx = (x - cx) / (0.18 * w), by = (y - 0.70 * h) / (0.30 * h);
      const bool figure = hx * hx + hy * hy <= 1.0 || bx * bx + by * by <= 1.0;
      pixels[size_t{y} * stride + x] =
          static_cast<uint8_t>(figure ? 200 + next() % 40 : 10 + next() % 30);
    }
  }
  uint8_t* chroma = pixels.data() + size_t{scanline} * stride;
  for (uint32_t y = 0; y < height / 2; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      chroma[size_t{y} * stride + x] = static_cast<uint8_t>(118 + next() % 20);
    }
  }
  in.width = width;
  in.height = height;
  in.stride = stride;
  in.scanline = scanline;
  in.channelCnt = 99;
  in.format = 1;
  in.angle = angle;
  in.imageBuffer.ptr = pixels.data();
  in.imageBuffer.size = pixels.size();
  for (SegImage* out : {&maskImage, &rgbImage}) {
    out->width = 11;
    out->height = 12;
    out->stride = 13;
    out->scanline = 14;
    out->channelCnt = 15;
    out->format = 16;
    out->angle = 17;
  }
  maskImage.imageBuffer.ptr = mask.data();
  maskImage.imageBuffer.size = mask.size() * sizeof(float);
  rgbImage.imageBuffer.ptr = rgb.data();
  rgbImage.imageBuffer.size = rgb.size();
  params.outImg = outs;
  params.outImgCnt = 2;
  params.inImg = &in;
}

bool Frame::InFigure(double x, double y) const {
  const double w = in.width, h = in.height;
  const double hx = (x - 0.35 * w) / (0.10 * w), hy = (y - 0.25 * h) / (0.12 * h);
  const double bx = (x - 0.35 * w) / (0.18 * w), by = (y - 0.70 * h) / (0.30 * h);
  return hx * hx + hy * hy <= 1.0 || bx * bx + by * by <= 1.0;
}

void Frame::PaintFigure() {
  const uint32_t width = in.width, height = in.height, stride = in.stride, scanline = in.scanline;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      pixels[size_t{y} * stride + x] =
          InFigure(x, y) ? 230 : static_cast<uint8_t>(20 + (x + y) % 7);
    }
  }
  uint8_t* chroma = pixels.data() + size_t{scanline} * stride;
  for (uint32_t y = 0; y < height / 2; ++y) {
    std::fill(chroma + size_t{y} * stride, chroma + size_t{y} * stride + width, 128);
  }
}

void Frame::PaintFlat(uint8_t y, uint8_t uv) {
  const size_t chroma = size_t{in.scanline} * in.stride;
  std::fill(pixels.begin(), pixels.begin() + chroma, y);
  std::fill(pixels.begin() + chroma, pixels.end(), uv);
}

int32_t Frame::Process(SegHandle handle) { return SegProcess(handle, &params, sizeof(params)); }

bool Frame::DescriptorsUntouched() const {
  for (const SegImage* out : {&maskImage, &rgbImage}) {
    if (out->width != 11 || out->height != 12 || out->stride != 13 || out->scanline != 14 ||
        out->channelCnt != 15 || out->format != 16 || out->angle != 17) {
      return false;
    }
  }
  return true;
}

bool Frame::MaskUntouched() const {
  return std::all_of(mask.begin(), mask.end(), [](float v) { return v == kMaskSentinel; });
}

bool Frame::RgbUntouched() const {
  return std::all_of(rgb.begin(), rgb.end(), [](uint8_t v) { return v == kRgbSentinel; });
}

std::vector<uint8_t> CheckerboardOutput() {
  std::vector<uint8_t> bytes(122 * 122);
  for (size_t y = 0; y < 122; ++y) {
    for (size_t x = 0; x < 122; ++x) bytes[y * 122 + x] = (x + y) % 2 == 0 ? 200 : 0;
  }
  return bytes;
}

ModelFile::ModelFile() {
  char pattern[] = "/tmp/vmx_rel_XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return;
  dir_ = made;
  path_ = dir_ + "/model.bin";
  FILE* f = fopen(path_.c_str(), "wb");
  if (f == nullptr) return;
  for (int i = 0; i < 4099; ++i) fputc((i * 31 + 7) & 0xFF, f);
  fclose(f);
}

ModelFile::~ModelFile() {
  if (!path_.empty()) unlink(path_.c_str());
  if (!dir_.empty()) rmdir(dir_.c_str());
}

SegHandle MakeHandle(const std::string& path, int32_t nnVersion) {
  ModelInfo info{};
  info.modelPath = path.c_str();
  info.nnVersion = nnVersion;
  SegInitParams params{};
  params.modelInfo = &info;
  SegHandle handle = nullptr;
  return SegInit(&handle, &params, sizeof(params)) == 0 ? handle : nullptr;
}

}  // namespace vmxtest
