// A model file in a fresh temporary directory, removed with the object.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fakenn {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/vmx_model_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    for (const std::string& file : files_) unlink(file.c_str());
    for (const std::string& dir : dirs_) rmdir(dir.c_str());
    if (!path_.empty()) rmdir(path_.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // Writes |bytes| to |name| inside the directory and returns the full path.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string file = path_ + "/" + name;
    FILE* f = fopen(file.c_str(), "wb");
    if (f != nullptr) {
      if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
    files_.push_back(file);
    return file;
  }

  // A sparse file of |size| bytes: no disk space, any size. Empty on failure.
  std::string WriteSparse(const std::string& name, off_t size) {
    const std::string file = Write(name, {});
    return truncate(file.c_str(), size) == 0 ? file : std::string();
  }

  std::string MakeDir(const std::string& name) {
    const std::string dir = path_ + "/" + name;
    mkdir(dir.c_str(), 0755);
    dirs_.insert(dirs_.begin(), dir);
    return dir;
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
  std::vector<std::string> dirs_;
};

// Deterministic model bytes that no two offsets of a short run share.
inline std::vector<uint8_t> ModelBytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  return bytes;
}

}  // namespace fakenn
