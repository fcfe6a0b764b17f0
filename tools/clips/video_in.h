// Clips in through FFmpeg's libraries: every decoded picture becomes an NV12 frame (libswscale).
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/clips/av_util.h"

namespace vmx {
namespace tool {

// True when the first bytes of |path| are a container FFmpeg recognises by its content (the
// name's extension is not asked, so that a text file never passes for a clip).
bool ProbeClip(const std::string& path);

// What the clip's video stream says about itself.
struct ClipInfo {
  int width = 0;  // the first picture's size; later pictures of another size are scaled to it
  int height = 0;
  int rotation = 0;             // clockwise turn that makes the picture upright: 0, 90, 180 or 270
  bool mirrored = false;        // the picture is shown mirrored left to right before the turn
  bool rotationTagged = false;  // the stream carries a display matrix
  int32_t matrix[9] = {0};      // the display matrix when it does, for the clips written from it
  int sarNum = 0;               // the sample aspect ratio; 0/0 when the clip does not say
  int sarDen = 0;
  double fps = 0.0;        // average frame rate; 0 when the container does not say
  int64_t frameCount = 0;  // pictures the container announces; 0 when it does not say
  double durationSeconds = 0.0;
  std::string codec;
  std::string container;
  int timeBaseNum = 1;  // the stream's time base, in which ClipFrame::pts counts
  int timeBaseDen = 1;
  std::string pixelFormat;
};

// One decoded picture as a tight NV12 frame in full range (what the library's conversion
// expects), whatever the range, depth and pixel format of the clip. A picture with an odd side is
// padded to even by repeating its last column or row.
struct ClipFrame {
  int64_t ordinal = 0;  // pictures decoded before this one, from the start point
  // The decoder reported errors in the data of this picture and concealed them: it is whole in
  // size but not as it was recorded.
  bool damaged = false;
  // In the stream's time base, made to rise: where the clip's timestamps restart or go back, the
  // later pictures are moved to follow the earlier ones, each keeping its own duration.
  int64_t pts = 0;
  double seconds = 0.0;  // pts from the stream's first timestamp
  int width = 0;         // the picture
  int height = 0;
  int paddedWidth = 0;  // the NV12 frame
  int paddedHeight = 0;
  std::vector<uint8_t> nv12;  // paddedWidth x paddedHeight luma, then paddedHeight / 2 rows of U,V
};

class ClipReader {
 public:
  ClipReader();
  ~ClipReader();
  ClipReader(const ClipReader&) = delete;
  ClipReader& operator=(const ClipReader&) = delete;

  // Opens the file |path| (a name, never a protocol or URL) and its video stream, refusing a
  // container that would read other files (playlists, concatenation lists) and pictures of more
  // than |maxPixels| from the stream's header, before any picture is decoded. The demuxer is
  // given nothing but this one file. False with a sentence naming the file and the fault.
  bool Open(const std::string& path, uint64_t maxPixels, std::string* error);
  const ClipInfo& info() const { return info_; }

  // Goes to the key picture at or before |seconds|, or stays at the beginning of a bare
  // elementary stream, which has no timestamps to seek by; the prefetch drops the pictures
  // before |seconds|.
  bool Seek(double seconds, std::string* error);

  enum class Result { kFrame, kSkipped, kEnd, kFailed };
  // The next picture. kSkipped with a sentence in |note| for a picture that did not decode (the
  // reader goes on after it); kFailed with the reason when the rest cannot be read (the pictures
  // returned before stay good); kEnd at the end. A kFrame may come with a |note| too, said once
  // for the clip: its pictures change size, or its timestamps go back; so may the kEnd, for
  // packets that gave no picture before the last one. The end is judged by the streams: a read
  // error, a last packet cut short, packets after the last picture that gave none, or packets of
  // every stream stopping before the end the streams declare make a truncated clip, while a
  // video stream shorter than its audio, an edit list or a held last picture do not. A picture
  // the decoder concealed errors in comes as a kFrame marked |damaged|.
  Result Next(ClipFrame* frame, std::string* note);

 private:
  Result Convert(ClipFrame* frame, std::string* note);
  struct State;
  std::unique_ptr<State> state_;
  ClipInfo info_;
  std::string path_;
};

}  // namespace tool
}  // namespace vmx
