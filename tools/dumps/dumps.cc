#include "tools/dumps/dumps.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "tools/dumps/views.h"
#include "tools/photos/image_io.h"
#include "tools/photos/nv12.h"

namespace vmx {
namespace tool {

namespace {

enum class DumpLayout {
  kNv12,         // 488 x 488 NV12
  kRgbPlanes,    // R, G, B planes of 488 x 488
  kNetInput,     // the quantised network input, B, G, R by nnVersion
  kScoreFloats,  // 122 x 122 scores before the threshold, shown as probabilities
  kMaskFloats,   // 122 x 122 floats of 0.0 or 255.0
  kMaskBytes,    // 122 x 122 bytes of 0 or 255
};

struct DumpFile {
  const char* name;
  DumpLayout layout;
  size_t bytes;
};

constexpr size_t kNv12Bytes = kRgbPlaneBytes * 3 / 2;
constexpr size_t kPlanesBytes = size_t{kRgbPlaneBytes} * 3;
constexpr size_t kGridFloatBytes = size_t{kMaskValues} * sizeof(float);

const DumpFile kDumpFiles[] = {
    {"YUVResize.yuv", DumpLayout::kNv12, kNv12Bytes},
    {"1.yuv", DumpLayout::kRgbPlanes, kPlanesBytes},
    {"RotateRGB.yuv", DumpLayout::kRgbPlanes, kPlanesBytes},
    {"inputData.yuv", DumpLayout::kNetInput, kPlanesBytes},
    {"netOutFloat.yuv", DumpLayout::kScoreFloats, kGridFloatBytes},
    {"netOut0255.yuv", DumpLayout::kMaskFloats, kGridFloatBytes},
    {"conn.yuv", DumpLayout::kMaskBytes, kMaskValues},
    {"0.yuv", DumpLayout::kMaskFloats, kGridFloatBytes},
};

// Reads the whole file when it has exactly |bytes|; false with the reason otherwise.
bool ReadExactly(const std::string& path, size_t bytes, std::vector<uint8_t>* data,
                 std::string* error) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  data->assign(bytes + 1, 0);
  const size_t got = fread(data->data(), 1, bytes + 1, file);
  fclose(file);
  if (got != bytes) {
    *error = path + ": " + (got > bytes ? "more" : std::to_string(got)) + " bytes, expected " +
             std::to_string(bytes);
    return false;
  }
  data->resize(bytes);
  return true;
}

Image ToImage(DumpLayout layout, const std::vector<uint8_t>& data, int nnVersion) {
  static const int kRgbOrder[3] = {0, 1, 2};
  static const int kBgrPlaneOrder[3] = {2, 1, 0};
  std::vector<float> floats;
  if (layout == DumpLayout::kScoreFloats || layout == DumpLayout::kMaskFloats) {
    floats.resize(kMaskValues);
    memcpy(floats.data(), data.data(), kGridFloatBytes);
  }
  switch (layout) {
    case DumpLayout::kNv12: {
      Image rgb;
      Nv12ToRgb(data.data(), kRgbSide, kRgbSide, kRgbSide, kRgbSide, &rgb);
      return rgb;
    }
    case DumpLayout::kRgbPlanes:
      return PlanesToImage(data.data(), kRgbSide, kRgbSide, kRgbOrder);
    case DumpLayout::kNetInput:
      return nnVersion == 2 ? PlanesToImage(data.data(), kRgbSide, kRgbSide, kBgrPlaneOrder)
                            : BgrToImage(data.data(), kRgbSide, kRgbSide);
    case DumpLayout::kScoreFloats:
      for (float& v : floats) {
        // The library keeps a pixel whose sigmoid is above one half; show that probability.
        v = isnan(v) ? 0.0f : 255.0f / (1.0f + expf(-v));
      }
      return FloatGridToImage(floats.data(), kMaskSide, kMaskSide);
    case DumpLayout::kMaskFloats:
      return FloatGridToImage(floats.data(), kMaskSide, kMaskSide);
    case DumpLayout::kMaskBytes:
      break;
  }
  Image grey;
  grey.width = kMaskSide;
  grey.height = kMaskSide;
  grey.channels = 1;
  grey.pixels = data;
  return grey;
}

std::string PngName(const char* dumpName) {
  std::string name = dumpName;
  return name.substr(0, name.rfind('.')) + ".png";
}

}  // namespace

bool ConvertDumps(const std::string& dumpDir, const std::string& outDir, int nnVersion,
                  DumpReport* report) {
  for (const DumpFile& dump : kDumpFiles) {
    const std::string path = dumpDir + "/" + dump.name;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
      ++report->missing;
      report->notes.push_back(std::string(dump.name) + ": not in " + dumpDir + ", skipped");
      continue;
    }
    std::vector<uint8_t> data;
    std::string error;
    if (!ReadExactly(path, dump.bytes, &data, &error) ||
        !WritePng(outDir + "/" + PngName(dump.name), ToImage(dump.layout, data, nnVersion),
                  &error)) {
      ++report->failed;
      report->errors.push_back(error);
      continue;
    }
    ++report->converted;
  }
  return report->converted > 0 && report->failed == 0;
}

}  // namespace tool
}  // namespace vmx
