// libyuv doing the frame's work with the calls a team using it would pick: one call per stage
// where the library has one, a plain loop where it has none; with the bits both peers share.
#include <libyuv.h>
#include <math.h>

#include "bench/peers.h"
#include "bench/plain_loops.h"

namespace vmxbench {

const char kLibyuvCalls[] =
    "libyuv::NV12Scale (kFilterBilinear); libyuv::NV12ToRAWMatrix with kYuvJPEGConstants; "
    "libyuv::SplitRGBPlane into the caller's planes; a max loop; libyuv::RotatePlane per plane "
    "(into the tensor for nnVersion 2); libyuv::MergeRGBPlane (nnVersion 1); a 256-entry table "
    "loop; a compare loop (score > zero point), a two-pass union-find filter, libyuv::RotatePlane "
    "back and libyuv::ByteToFloat";

void QuantTable(int maxValue, uint8_t table[256]) {
  for (int v = 0; v < 256; ++v) {
    const double q = round(255.0 * v / static_cast<double>(maxValue));
    table[v] = static_cast<uint8_t>(q < 0 ? 0 : q > 255 ? 255 : q);
  }
}

namespace {

uint8_t MaxByte(const uint8_t* p) {
  uint8_t m = 0;
  for (size_t i = 0; i < kRgb; ++i) m = p[i] > m ? p[i] : m;
  return m;
}

void ApplyTable(const uint8_t table[256], const uint8_t* src, uint8_t* dst, size_t count) {
  for (size_t i = 0; i < count; ++i) dst[i] = table[src[i]];
}

class LibyuvPeer : public Peer {
 public:
  LibyuvPeer(const FrameGeometry& g, int angle, int nnVersion)
      : Peer(g, angle, nnVersion), raw_(kRgb), rotated_(kRgb) {}
  const char* Name() const override { return "libyuv"; }

  void Resize(const uint8_t* frame, uint8_t* nv12) override {
    libyuv::NV12Scale(frame, static_cast<int>(g_.stride), frame + size_t{g_.stride} * g_.scanline,
                      static_cast<int>(g_.stride), static_cast<int>(g_.width),
                      static_cast<int>(g_.height), nv12, kSide, nv12 + kPlane, kSide, kSide, kSide,
                      libyuv::kFilterBilinear);
  }

  void Convert(const uint8_t* nv12, uint8_t* rgbPlanes) override {
    // RAW is R, G, B in memory, so the split needs no swap.
    libyuv::NV12ToRAWMatrix(nv12, kSide, nv12 + kPlane, kSide, raw_.bytes(), kSide * 3,
                            &libyuv::kYuvJPEGConstants, kSide, kSide);
    libyuv::SplitRGBPlane(raw_.bytes(), kSide * 3, rgbPlanes, kSide, rgbPlanes + kPlane, kSide,
                          rgbPlanes + 2 * kPlane, kSide, kSide, kSide);
  }

  void Tail(const uint8_t* rgbPlanes, uint8_t* tensor) override {
    uint8_t table[256];
    QuantTable(MaxByte(rgbPlanes), table);
    const uint8_t* planes[3];
    for (int k = 0; k < 3; ++k) planes[k] = rgbPlanes + (2 - k) * kPlane;  // B, G, R
    if (nnVersion_ == 2) {
      if (angle_ == 0) {
        for (int k = 0; k < 3; ++k) ApplyTable(table, planes[k], tensor + k * kPlane, kPlane);
        return;
      }
      for (int k = 0; k < 3; ++k) {
        libyuv::RotatePlane(planes[k], kSide, tensor + k * kPlane, kSide, kSide, kSide,
                            Mode(angle_));
      }
      ApplyTable(table, tensor, tensor, kRgb);
      return;
    }
    if (angle_ != 0) {
      for (int k = 0; k < 3; ++k) {
        uint8_t* out = rotated_.bytes() + k * kPlane;
        libyuv::RotatePlane(planes[k], kSide, out, kSide, kSide, kSide, Mode(angle_));
        planes[k] = out;
      }
    }
    libyuv::MergeRGBPlane(planes[0], kSide, planes[1], kSide, planes[2], kSide, tensor, kSide * 3,
                          kSide, kSide);
    ApplyTable(table, tensor, tensor, kRgb);
  }

  void MaskFrom(const uint8_t* netOut, float* mask) override {
    for (size_t i = 0; i < kMask; ++i) binary_[i] = netOut[i] > kZeroPoint ? 255 : 0;
    filter_.Run(binary_, kMaskSide, kMaskSide);
    const uint8_t* out = binary_;
    if (angle_ != 0) {
      libyuv::RotatePlane(binary_, kMaskSide, turned_, kMaskSide, kMaskSide, kMaskSide,
                          Mode(360 - angle_));
      out = turned_;
    }
    libyuv::ByteToFloat(out, mask, 1.0f, static_cast<int>(kMask));
  }

 private:
  static libyuv::RotationMode Mode(int clockwise) {
    return clockwise == 90    ? libyuv::kRotate90
           : clockwise == 180 ? libyuv::kRotate180
                              : libyuv::kRotate270;
  }
  Buffer raw_, rotated_;
  uint8_t binary_[kMask];
  uint8_t turned_[kMask];
  PlainFilter filter_;
};

}  // namespace

std::unique_ptr<Peer> MakeLibyuvPeer(const FrameGeometry& g, int angle, int nnVersion) {
  return std::make_unique<LibyuvPeer>(g, angle, nnVersion);
}

}  // namespace vmxbench
