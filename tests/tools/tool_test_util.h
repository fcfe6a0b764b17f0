// Temporary directories and small files for the tool's tests.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/photos/image_io.h"

namespace vmx {
namespace tool {

// A fresh directory under TMPDIR, removed with its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);
// The PNG or JPEG at |path|; a failed read fails the test and gives an empty image.
Image ReadPng(const std::string& path);

// A seeded image of |channels| with smooth gradients plus some noise, like a photo.
Image MakePhoto(int width, int height, int channels, uint32_t seed);

}  // namespace tool
}  // namespace vmx
