/*
 * Reads files and writes debug dumps through stdio, keeping no state between calls. ReadFile tests
 * the path, then the buffer and length, and opens the file only when both pass; each refusal is
 * logged before false is returned. DumpIfEnabled builds a path under kDumpDir and hands it to
 * DumpImageYuv, which returns nothing to tell its caller of a failure.
 */
#include "support/file_utils.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "support/log.h"
#include "support/log_texts.h"
#include "support/switches.h"

namespace vmx {

bool IsRelativePath(const char* path) {
  // "../" contains "./", so one search covers both.
  if (path == nullptr || strstr(path, "./") != nullptr) {
    VLOGE(kLogItIsNotAbsulatePath);
    return true;
  }
  return false;
}

int64_t GetFileSize(const char* path) {
  struct stat info;
  // An empty file also gives 0, so the result alone cannot tell it from a failed query.
  if (path == nullptr || stat(path, &info) != 0) return 0;
  return static_cast<int64_t>(info.st_size);
}

bool ReadFile(const char* path, void* buffer, int32_t length) {
  if (IsRelativePath(path)) {
    VLOGE(kLogFileIsRelativePath, path != nullptr ? path : "(null)");
    return false;
  }
  if (length < 0 || (buffer == nullptr && length > 0)) {
    VLOGE(kLogInvalidBufferOrLengthFor, buffer, length, path);
    return false;
  }
  FILE* file = fopen(path, "rb");
  if (file == nullptr) {
    VLOGE(kLogOpenFileError, path);
    return false;
  }
  const size_t wanted = static_cast<size_t>(length);
  const size_t got = fread(buffer, 1, wanted, file);
  fclose(file);
  if (got != wanted) {
    VLOGE(kLogReadFileError, path);
    return false;
  }
  VLOGD(kLogReadSuccess, path);
  return true;
}

void DumpImageYuv(const char* path, const void* data, size_t elemSize, size_t elemCount) {
  FILE* file = fopen(path, "wb");
  if (file == nullptr) {
    VLOGE(kLogOpenOutputFileFailed, __func__);
    return;
  }
  // A short write is not reported: the dump is a debugging aid only.
  (void)fwrite(data, elemSize, elemCount, file);
  fclose(file);
}

void DumpIfEnabled(const char* fileName, const void* data, size_t elemSize, size_t elemCount) {
  if (!SwitchOn(kSwitchDumpFile)) return;
  char path[160];
  const int length = snprintf(path, sizeof(path), "%s%s", kDumpDir, fileName);
  // snprintf returns the length the whole path needs, so 160 or more means it was cut. The
  // directory takes 36 characters, which leaves 123 for the name.
  if (length < 0 || static_cast<size_t>(length) >= sizeof(path)) return;
  DumpImageYuv(path, data, elemSize, elemCount);
}

}  // namespace vmx
