// Clips out through FFmpeg's libraries: H.264 in MP4 where an encoder for it is there, else
// MPEG-4 Visual in MP4; and image scaling with libswscale for thumbnails.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "tools/photos/image_io.h"

namespace vmx {
namespace tool {

// How the written clip is to be shown: the input's display matrix (rotation and mirror, none
// when |hasMatrix| is false) and its sample aspect ratio (none when 0/0).
struct ClipLook {
  bool hasMatrix = false;
  int32_t matrix[9] = {0};
  int sarNum = 0;
  int sarDen = 0;
};

class ClipWriter {
 public:
  ClipWriter();
  ~ClipWriter();  // closes the file if Close was not called
  ClipWriter(const ClipWriter&) = delete;
  ClipWriter& operator=(const ClipWriter&) = delete;

  // Creates |path| for pictures of |width| x |height| (even sides), whose timestamps count in
  // |timeBaseNum| / |timeBaseDen| seconds at about |fps| pictures a second, shown as |look|
  // says. The pictures are stored in limited range, BT.601, and tagged so. False with a sentence
  // naming the file and the fault.
  bool Open(const std::string& path, int width, int height, int timeBaseNum, int timeBaseDen,
            double fps, const ClipLook& look, std::string* error);
  // Encodes one grey or RGB image of the opened size shown at |pts|; timestamps must rise.
  bool Write(const Image& image, int64_t pts, std::string* error);
  // Flushes the encoder and writes the trailer, so that the file plays; false when a write
  // failed. Later calls do nothing.
  bool Close(std::string* error);

  const std::string& codec() const { return codec_; }
  int64_t written() const { return written_; }

 private:
  bool Drain(std::string* error);
  struct State;
  std::unique_ptr<State> state_;
  std::string path_;
  std::string codec_;
  int64_t written_ = 0;
};

// |image| resampled to |width| x |height| (area averaging).
Image ScaleImage(const Image& image, int width, int height);

}  // namespace tool
}  // namespace vmx
