// The frame's work done with the peer libraries, each with its best calls, single-threaded and
// into buffers made once. A peer reads the caller's frame where it lies (row pitch and plane
// offset included, so it needs no compaction) and writes what the library hands back: the RGB
// planes, the quantised network input and the mask.
#pragma once

#include <stdint.h>

#include <memory>

#include "bench/bench_frames.h"

namespace vmxbench {

class Peer {
 public:
  Peer(const FrameGeometry& g, int angle, int nnVersion)
      : g_(g),
        angle_(angle),
        nnVersion_(nnVersion),
        nv12_(kNV12),
        rgb_(kRgb),
        tensor_(kRgb),
        netOut_(kMask),
        mask_(kMask * sizeof(float)) {}
  virtual ~Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  virtual const char* Name() const = 0;

  // The whole frame, from |frame| and the network's answer in NetOut() to Rgb(), Tensor(), Mask().
  void Run(const uint8_t* frame) {
    Resize(frame, nv12_.bytes());
    Convert(nv12_.bytes(), rgb_.bytes());
    Tail(rgb_.bytes(), tensor_.bytes());
    MaskFrom(netOut_.bytes(), mask_.floats());
  }

  // The stages, for the byte checks.
  // Frame to 488 x 488 NV12 (tight, chroma after the luma plane).
  virtual void Resize(const uint8_t* frame, uint8_t* nv12) = 0;
  // 488 x 488 NV12 to the R, G and B planes.
  virtual void Convert(const uint8_t* nv12, uint8_t* rgbPlanes) = 0;
  // The RGB planes turned upright, laid out in B, G, R order and quantised over the frame's range.
  virtual void Tail(const uint8_t* rgbPlanes, uint8_t* tensor) = 0;
  // The network's quantised answer to the filtered 0.0 / 255.0 mask in the frame's orientation.
  virtual void MaskFrom(const uint8_t* netOut, float* mask) = 0;

  uint8_t* NetOut() const { return netOut_.bytes(); }
  const uint8_t* Rgb() const { return rgb_.bytes(); }
  const uint8_t* Tensor() const { return tensor_.bytes(); }
  const float* Mask() const { return mask_.floats(); }

 protected:
  FrameGeometry g_;
  int angle_;
  int nnVersion_;
  Buffer nv12_, rgb_, tensor_, netOut_, mask_;
};

std::unique_ptr<Peer> MakeOpenCvPeer(const FrameGeometry& g, int angle, int nnVersion);
std::unique_ptr<Peer> MakeLibyuvPeer(const FrameGeometry& g, int angle, int nnVersion);

// Both peers' calls, for the report.
extern const char kOpenCvCalls[];
extern const char kLibyuvCalls[];

// The threshold of both peers: the logistic of (q - zero point) x scale exceeds one half exactly
// when q exceeds the zero point, for the positive scale the bench's adapter reports.
inline constexpr uint8_t kZeroPoint = static_cast<uint8_t>(kQuantOffset);

// Single-threaded OpenCV, once per process.
void PeersSingleThreaded();

// The 256-entry table of the library's range quantisation for a frame whose brightest channel
// value is |maxValue| (1 to 255): round(255 v / max), halves away from zero.
void QuantTable(int maxValue, uint8_t table[256]);

}  // namespace vmxbench
