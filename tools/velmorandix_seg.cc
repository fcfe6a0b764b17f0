// velmorandix-seg: runs the library on NV12 frames from the command line and writes what it returns.
//
//   velmorandix-seg --model FILE [--synthetic WxH | --nv12 FILE --size WxH] [--stride S]
//                   [--scanline L] [--angle A] [--nn-version N] [--frames N] [--out DIR]
//
// A synthetic frame is a bright figure on a dark background, so the run needs no input files.
// Writes DIR/mask.pgm (the 122 x 122 mask) and DIR/rgb.ppm (the 488 x 488 image the library
// returns); the library's own log goes to standard error.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "interface/velmorandix.h"

namespace {

struct Options {
  std::string model;
  std::string nv12;
  std::string out = "out";
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
  uint32_t scanline = 0;
  int32_t angle = 0;
  int32_t nnVersion = 1;
  int frames = 1;
};

void Usage() {
  fprintf(stderr,
          "usage: velmorandix-seg --model FILE [--synthetic WxH | --nv12 FILE --size WxH]\n"
          "                       [--stride S] [--scanline L] [--angle 0|90|180|270]\n"
          "                       [--nn-version 1|2] [--frames N] [--out DIR]\n");
}

bool ParseSize(const char* text, uint32_t* width, uint32_t* height) {
  unsigned w = 0, h = 0;
  char tail = 0;
  if (sscanf(text, "%ux%u%c", &w, &h, &tail) != 2 || w == 0 || h == 0) return false;
  *width = w;
  *height = h;
  return true;
}

bool ParseNumber(const char* text, long low, long high, long* value) {
  char* end = nullptr;
  errno = 0;
  const long parsed = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  bool synthetic = false;
  // Every option takes one value.
  for (int i = 1; i < argc; i += 2) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long number = 0;
    bool ok = value != nullptr;
    if (arg == "--model" && ok) {
      options->model = value;
    } else if (arg == "--nv12" && ok) {
      options->nv12 = value;
    } else if (arg == "--out" && ok) {
      options->out = value;
    } else if ((arg == "--synthetic" || arg == "--size") && ok) {
      ok = ParseSize(value, &options->width, &options->height);
      synthetic |= arg == "--synthetic";
    } else if (arg == "--stride" && ok && (ok = ParseNumber(value, 1, 1 << 20, &number))) {
      options->stride = static_cast<uint32_t>(number);
    } else if (arg == "--scanline" && ok && (ok = ParseNumber(value, 1, 1 << 20, &number))) {
      options->scanline = static_cast<uint32_t>(number);
    } else if (arg == "--angle" && ok && (ok = ParseNumber(value, -720, 720, &number))) {
      options->angle = static_cast<int32_t>(number);
    } else if (arg == "--nn-version" && ok && (ok = ParseNumber(value, 0, 9, &number))) {
      options->nnVersion = static_cast<int32_t>(number);
    } else if (arg == "--frames" && ok && (ok = ParseNumber(value, 1, 100000, &number))) {
      options->frames = static_cast<int>(number);
    } else {
      fprintf(stderr, "velmorandix-seg: bad or incomplete option '%s'\n", arg.c_str());
      return false;
    }
    if (!ok) {
      fprintf(stderr, "velmorandix-seg: bad value '%s' for %s\n", value ? value : "", arg.c_str());
      return false;
    }
  }
  if (options->model.empty() || options->width == 0 || (synthetic == !options->nv12.empty())) {
    fprintf(stderr, "velmorandix-seg: need --model and one of --synthetic WxH or --nv12 FILE --size WxH\n");
    return false;
  }
  if (options->stride == 0) options->stride = options->width;
  if (options->scanline == 0) options->scanline = options->height;
  if (options->stride < options->width || options->scanline < options->height) {
    fprintf(stderr, "velmorandix-seg: stride and scanline must not be below width and height\n");
    return false;
  }
  return true;
}

size_t FrameBytes(const Options& o) {
  return size_t{o.stride} * (size_t{o.scanline} + o.height / 2);
}

// A bright head and body on a dark, slightly textured background.
void FillSynthetic(const Options& o, std::vector<uint8_t>* frame) {
  frame->assign(FrameBytes(o), 0);
  const double cx = o.width / 2.0;
  auto inside = [&](double x, double y) {
    const double hx = (x - cx) / (o.width * 0.12), hy = (y - o.height * 0.30) / (o.height * 0.16);
    const double bx = (x - cx) / (o.width * 0.25), by = (y - o.height * 0.85) / (o.height * 0.40);
    return hx * hx + hy * hy <= 1.0 || bx * bx + by * by <= 1.0;
  };
  for (uint32_t y = 0; y < o.height; ++y) {
    for (uint32_t x = 0; x < o.width; ++x) {
      (*frame)[size_t{y} * o.stride + x] = inside(x, y) ? 200 : static_cast<uint8_t>(30 + (x ^ y) % 16);
    }
  }
  uint8_t* chroma = frame->data() + size_t{o.scanline} * o.stride;
  for (uint32_t y = 0; y < o.height / 2; ++y) {
    for (uint32_t x = 0; x + 1 < o.width; x += 2) {
      const bool person = inside(x, 2.0 * y);
      chroma[size_t{y} * o.stride + x] = person ? 110 : 128;
      chroma[size_t{y} * o.stride + x + 1] = person ? 150 : 128;
    }
  }
}

bool ReadFrames(const Options& o, std::vector<uint8_t>* frames) {
  FILE* file = fopen(o.nv12.c_str(), "rb");
  if (file == nullptr) {
    fprintf(stderr, "velmorandix-seg: cannot open %s: %s\n", o.nv12.c_str(), strerror(errno));
    return false;
  }
  const size_t bytes = FrameBytes(o) * static_cast<size_t>(o.frames);
  frames->resize(bytes);
  const size_t got = fread(frames->data(), 1, bytes, file);
  fclose(file);
  if (got != bytes) {
    fprintf(stderr, "velmorandix-seg: %s holds %zu bytes, %d frame(s) of %ux%u (stride %u, scanline %u) need %zu\n",
            o.nv12.c_str(), got, o.frames, o.width, o.height, o.stride, o.scanline, bytes);
    return false;
  }
  return true;
}

bool WriteImage(const std::string& path, const char* magic, int width, int height,
                const std::vector<uint8_t>& pixels) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) {
    fprintf(stderr, "velmorandix-seg: cannot write %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  fprintf(file, "%s\n%d %d\n255\n", magic, width, height);
  const bool ok = fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size();
  return fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    Usage();
    return 2;
  }
  std::vector<uint8_t> frames;
  if (!o.nv12.empty()) {
    if (!ReadFrames(o, &frames)) return 1;
  }
  if (mkdir(o.out.c_str(), 0755) != 0 && errno != EEXIST) {
    fprintf(stderr, "velmorandix-seg: cannot create %s: %s\n", o.out.c_str(), strerror(errno));
    return 1;
  }

  ModelInfo model = {};
  model.modelPath = o.model.c_str();
  model.nnVersion = o.nnVersion;
  SegInitParams init = {};
  init.modelInfo = &model;
  SegHandle handle = nullptr;
  if (SegInit(&handle, &init, sizeof(init)) != 0) {
    fprintf(stderr, "velmorandix-seg: SegInit failed for model %s\n", o.model.c_str());
    return 1;
  }

  std::vector<uint8_t> frame;
  std::vector<float> mask(122 * 122);
  std::vector<uint8_t> rgb(488 * 488 * 3);
  int failures = 0;
  double personShare = 0.0;
  for (int f = 0; f < o.frames; ++f) {
    // The library compacts a padded frame in place, so each frame gets a fresh copy.
    if (o.nv12.empty()) {
      FillSynthetic(o, &frame);
    } else {
      frame.assign(frames.begin() + FrameBytes(o) * f, frames.begin() + FrameBytes(o) * (f + 1));
    }
    SegImage in = {}, maskImage = {}, rgbImage = {};
    in.width = o.width;
    in.height = o.height;
    in.stride = o.stride;
    in.scanline = o.scanline;
    in.format = 1;
    in.angle = o.angle;
    in.imageBuffer.ptr = frame.data();
    in.imageBuffer.size = frame.size();
    maskImage.imageBuffer.ptr = mask.data();
    maskImage.imageBuffer.size = mask.size() * sizeof(float);
    rgbImage.imageBuffer.ptr = rgb.data();
    rgbImage.imageBuffer.size = rgb.size();
    SegImage* outs[2] = {&maskImage, &rgbImage};
    SegProcessParams params = {};
    params.outImg = outs;
    params.outImgCnt = 2;
    params.inImg = &in;
    if (SegProcess(handle, &params, sizeof(params)) != 0) {
      ++failures;
      continue;
    }
    size_t person = 0;
    for (float v : mask) person += v != 0.0f;
    personShare = static_cast<double>(person) / mask.size();
  }
  SegDestroy(&handle);

  std::vector<uint8_t> maskBytes(mask.size());
  for (size_t i = 0; i < mask.size(); ++i) maskBytes[i] = mask[i] != 0.0f ? 255 : 0;
  std::vector<uint8_t> rgbInterleaved(rgb.size());
  for (size_t p = 0; p < 488 * 488; ++p) {
    for (size_t c = 0; c < 3; ++c) rgbInterleaved[p * 3 + c] = rgb[c * 488 * 488 + p];
  }
  const bool written = WriteImage(o.out + "/mask.pgm", "P5", 122, 122, maskBytes) &&
                       WriteImage(o.out + "/rgb.ppm", "P6", 488, 488, rgbInterleaved);
  printf("frames: %d, failed: %d, person share of the last mask: %.1f%%, outputs in %s/\n",
         o.frames, failures, 100.0 * personShare, o.out.c_str());
  return failures == 0 && written ? 0 : 1;
}
