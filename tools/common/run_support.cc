#include "tools/common/run_support.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vmx {
namespace tool {

void Fail(const std::string& message) { fprintf(stderr, "velmorandix-seg: %s\n", message.c_str()); }

int RefuseCommandLine(const std::string& message, const std::string& command) {
  Fail(message);
  fprintf(stderr, "Try 'velmorandix-seg %s--help'.\n",
          command.empty() ? "" : (command + " ").c_str());
  return 2;
}

bool MakeDirectories(const std::string& path, std::string* error) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "cannot create " + part + ": " + strerror(errno);
      return false;
    }
    if (slash == std::string::npos) break;
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error = path + " is not a directory";
    return false;
  }
  return true;
}

std::string Stem(const std::string& path, const char* fallback) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name.empty() ? fallback : name;
}

namespace {

const char* FileTypeName(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

// The library refuses paths containing "./"; a user's relative path is made absolute first. The
// library's own lines about a model it cannot read give neither the path nor the reason, so the
// tool checks first that the model is a regular file, not empty, and readable.
bool ResolveModel(const std::string& path, std::string* resolved, std::string* error) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) {
    *error = "model " + path + ": " + strerror(errno);
    return false;
  }
  struct stat info;
  if (stat(buffer, &info) != 0) {
    *error = "model " + path + ": " + strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = "model " + path + ": " + FileTypeName(info.st_mode) + ", not a model file";
    return false;
  }
  if (info.st_size == 0) {
    *error = "model " + path + ": the file is empty";
    return false;
  }
  // Opened only after the type check: opening a FIFO would wait for a writer.
  const int fd = open(buffer, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "model " + path + ": " + strerror(errno);
    return false;
  }
  close(fd);
  *resolved = buffer;
  if (resolved->find("./") != std::string::npos) {
    *error = "model " + *resolved +
             ": the library refuses any path containing \"./\" (a "
             "directory name ending in a dot); move the model elsewhere";
    return false;
  }
  return true;
}

}  // namespace tool
}  // namespace vmx
