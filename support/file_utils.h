// File access for the model file and the per-frame debug dumps.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vmx {

// Directory of the debug dumps; the library never creates it.
inline constexpr char kDumpDir[] = "/data/vendor/camera/img/velmorandix/";

// True (after an error line) when |path| is null or contains "./", which covers "../" too.
bool IsRelativePath(const char* path);

// Size in bytes of the file at |path|, following symbolic links; 0 when it cannot be queried.
int64_t GetFileSize(const char* path);

// Reads exactly |length| bytes from the start of the file at |path| into |buffer|. Refuses
// relative-looking paths. A longer file is read only up to |length|.
bool ReadFile(const char* path, void* buffer, int32_t length);

// Writes |elemCount| elements of |elemSize| bytes to the file at |path|, created or truncated.
// A file that cannot be opened is logged and otherwise ignored: a dump never fails a frame.
void DumpImageYuv(const char* path, const void* data, size_t elemSize, size_t elemCount);

// A dump point of the frame pipeline: when the dumpfile switch is on, writes the data to
// |fileName| inside kDumpDir.
void DumpIfEnabled(const char* fileName, const void* data, size_t elemSize, size_t elemCount);

}  // namespace vmx
