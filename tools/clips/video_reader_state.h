// The clip reader's FFmpeg state, shared by its opening (video_in.cc) and its decoding
// (video_decode.cc).
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "tools/clips/video_in.h"

namespace vmx {
namespace tool {

// The demuxer opens the one file it was given and nothing else: a reference to another file or
// to itself in what it reads fails there.
struct OpenGate {
  std::string url;
  bool opened = false;
};

// What the reader's log callback marks when the decoder it watches reports an error. The
// decoder's frame threads copy its opaque pointer, so their lines are caught too.
struct DecoderWatch {
  static constexpr uint32_t kMagic = 0x564d5857;
  uint32_t magic = kMagic;
  std::atomic<bool> error{false};
};

// Points the decoder |codec| at |watch| and installs, once for the process, the log callback
// that marks it (and passes every line on to FFmpeg's own callback).
void WatchDecoderErrors(AVCodecContext* codec, DecoderWatch* watch);

inline std::string Pixels(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

struct ClipReader::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* picture = nullptr;
  SwsContext* scaler = nullptr;
  // What the scaler was made for.
  int scalerWidth = 0, scalerHeight = 0, scalerFormat = -1, scalerRange = -1;
  OpenGate gate;
  int stream = -1;
  bool draining = false;
  bool lastPacketCorrupt = false;
  std::string readError;
  int64_t ordinal = 0;
  int64_t startPts = AV_NOPTS_VALUE;
  double lastSeconds = -1.0;
  // The video stream's own account: packets handed to the decoder (those an edit list drops
  // excepted), pictures that came out, packets the decoder refused.
  int64_t packets = 0, pictures = 0, refused = 0;
  int64_t maxPacketPts = AV_NOPTS_VALUE;    // the latest of those packets, in stream time
  int64_t lastPicturePts = AV_NOPTS_VALUE;  // the last picture that came out
  // Rising output timestamps: the shift added to the stream's, the last one given out and the
  // last step between two.
  int64_t shift = 0, lastPts = AV_NOPTS_VALUE, step = 1;
  bool saidResize = false, saidTimeBack = false;
  double dataEnd = -1.0;  // where the packets of all streams end, in seconds
  DecoderWatch watch;

  ~State() {
    sws_freeContext(scaler);
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

}  // namespace tool
}  // namespace vmx
