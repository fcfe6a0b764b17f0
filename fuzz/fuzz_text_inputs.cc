// The two texts the library takes from outside: system property values, read as switches, and the
// caller's model path. A value is on exactly when it starts with "1" or, in any case, "true"
// (within the 91 characters a property holds). A path is confined to a scratch directory holding
// a model file, an empty file, a directory and links to them (any way out needs "../", which holds
// "./" and is refused); SegInit must give a handle exactly when the path names a readable,
// non-empty file without "./", and a failed SegInit leaves the slot null and nothing allocated.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "interface/velmorandix.h"
#include "support/switches.h"
#include "tests/reliability/quiet_adapter.h"

namespace {

constexpr char kProperty[] = "vendor.camera.kvo.Velmorandix.fuzz.enable";

const std::string& Scratch() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/vmx_fuzz_paths_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) abort();
    const std::string d = made;
    FILE* f = fopen((d + "/model.bin").c_str(), "wb");
    if (f == nullptr) abort();
    fputs("model bytes", f);
    fclose(f);
    f = fopen((d + "/empty.bin").c_str(), "wb");
    if (f == nullptr) abort();
    fclose(f);
    mkdir((d + "/sub").c_str(), 0755);
    f = fopen((d + "/sub/m").c_str(), "wb");
    if (f == nullptr) abort();
    fputs("x", f);
    fclose(f);
    if (symlink((d + "/model.bin").c_str(), (d + "/link").c_str()) != 0) abort();
    if (symlink((d + "/absent").c_str(), (d + "/dangling").c_str()) != 0) abort();
    return d;
  }();
  return dir;
}

void FuzzProperty(const std::string& value) {
  if (setenv(kProperty, value.c_str(), 1) != 0) return;
  const std::string held = value.substr(0, 91);
  const bool want = !held.empty() && (held[0] == '1' || strncasecmp(held.c_str(), "true", 4) == 0);
  if (vmx::GetProperty(kProperty) != want) abort();
}

void FuzzModelPath(const std::string& suffix) {
  const std::string path = Scratch() + "/" + suffix;
  struct stat info;
  const bool readable = path.find("./") == std::string::npos && stat(path.c_str(), &info) == 0 &&
                        S_ISREG(info.st_mode) && info.st_size > 0;
  ModelInfo modelInfo{};
  modelInfo.modelPath = path.c_str();
  modelInfo.nnVersion = 1;
  SegInitParams params{};
  params.modelInfo = &modelInfo;
  SegHandle slot = reinterpret_cast<SegHandle>(0x5eed);
  const int32_t result = SegInit(&slot, &params, sizeof(params));
  if (result == 0) {
    if (!readable || slot == nullptr) abort();
    SegDestroy(&slot);
    if (slot != nullptr) abort();
  } else {
    if (result != -1 || readable || slot != nullptr) abort();
  }
  if (quietnn::LiveManagers() != 0 || quietnn::LiveTensors() != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vmxfuzz::QuietLog();
  if (size == 0) return 0;
  // The text ends at the first NUL, as a C string would.
  const char* text = reinterpret_cast<const char*>(data + 1);
  const std::string value(text, strnlen(text, size - 1));
  if (data[0] & 1) {
    FuzzModelPath(value);
  } else {
    FuzzProperty(value);
  }
  return 0;
}
