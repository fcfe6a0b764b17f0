// OpenCV and libyuv doing the frame's work with the calls a team using them would pick: one call
// per stage where the library has one, a plain loop where it has none.
#include "bench/peers.h"

#include <libyuv.h>
#include <math.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/plain_loops.h"

namespace vmxbench {

const char kOpenCvCalls[] =
    "cv::resize (INTER_LINEAR) on the luma plane and on the chroma plane as CV_8UC2; "
    "cv::cvtColorTwoPlane (COLOR_YUV2RGB_NV12); cv::split into the caller's planes; cv::minMaxLoc; "
    "cv::rotate per plane (into the tensor for nnVersion 2); cv::merge (nnVersion 1); "
    "cv::LUT with the 256-entry quantisation table; cv::compare (score > zero point); "
    "cv::connectedComponentsWithStats (4-connected) and a loop clearing small regions; "
    "cv::rotate back; Mat::convertTo to floats";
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

void PeersSingleThreaded() { cv::setNumThreads(0); }

namespace {

// The threshold of both peers: the logistic of (q - zero point) x scale exceeds one half exactly
// when q exceeds the zero point, for the positive scale the bench's adapter reports.
constexpr uint8_t kZeroPoint = static_cast<uint8_t>(kQuantOffset);

uint8_t MaxByte(const uint8_t* p) {
  uint8_t m = 0;
  for (size_t i = 0; i < kRgb; ++i) m = p[i] > m ? p[i] : m;
  return m;
}

void ApplyTable(const uint8_t table[256], const uint8_t* src, uint8_t* dst, size_t count) {
  for (size_t i = 0; i < count; ++i) dst[i] = table[src[i]];
}

class OpenCvPeer : public Peer {
 public:
  OpenCvPeer(const FrameGeometry& g, int angle, int nnVersion)
      : Peer(g, angle, nnVersion),
        rotated_(kRgb),
        packed_(kSide, kSide, CV_8UC3),
        lut_(1, 256, CV_8U) {}
  const char* Name() const override { return "OpenCV"; }

  void Resize(const uint8_t* frame, uint8_t* nv12) override {
    uint8_t* in = const_cast<uint8_t*>(frame);
    const cv::Mat y(g_.height, g_.width, CV_8UC1, in, g_.stride);
    const cv::Mat uv(g_.height / 2, g_.width / 2, CV_8UC2, in + size_t{g_.stride} * g_.scanline,
                     g_.stride);
    cv::Mat yOut(kSide, kSide, CV_8UC1, nv12);
    cv::Mat uvOut(kSide / 2, kSide / 2, CV_8UC2, nv12 + kPlane);
    cv::resize(y, yOut, yOut.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(uv, uvOut, uvOut.size(), 0, 0, cv::INTER_LINEAR);
  }

  void Convert(const uint8_t* nv12, uint8_t* rgbPlanes) override {
    uint8_t* in = const_cast<uint8_t*>(nv12);
    const cv::Mat y(kSide, kSide, CV_8UC1, in);
    const cv::Mat uv(kSide / 2, kSide / 2, CV_8UC2, in + kPlane);
    cv::cvtColorTwoPlane(y, uv, packed_, cv::COLOR_YUV2RGB_NV12);
    cv::Mat planes[3];
    for (int k = 0; k < 3; ++k) planes[k] = cv::Mat(kSide, kSide, CV_8UC1, rgbPlanes + k * kPlane);
    cv::split(packed_, planes);
  }

  void Tail(const uint8_t* rgbPlanes, uint8_t* tensor) override {
    uint8_t* in = const_cast<uint8_t*>(rgbPlanes);
    const cv::Mat all(1, static_cast<int>(kRgb), CV_8UC1, in);
    double lo = 0, hi = 0;
    cv::minMaxLoc(all, &lo, &hi);
    QuantTable(static_cast<int>(hi), lut_.ptr<uint8_t>());
    cv::Mat tensorAll(1, static_cast<int>(kRgb), CV_8UC1, tensor);
    // B, G, R: source plane 2 - k for tensor channel k.
    cv::Mat planes[3];
    for (int k = 0; k < 3; ++k) planes[k] = cv::Mat(kSide, kSide, CV_8UC1, in + (2 - k) * kPlane);
    if (nnVersion_ == 2) {
      for (int k = 0; k < 3; ++k) {
        cv::Mat out(kSide, kSide, CV_8UC1, tensor + k * kPlane);
        if (angle_ == 0) {
          cv::LUT(planes[k], lut_, out);
        } else {
          cv::rotate(planes[k], out, RotateCode(angle_));
        }
      }
      if (angle_ != 0) cv::LUT(tensorAll, lut_, tensorAll);
      return;
    }
    if (angle_ != 0) {
      for (int k = 0; k < 3; ++k) {
        cv::Mat out(kSide, kSide, CV_8UC1, rotated_.bytes() + k * kPlane);
        cv::rotate(planes[k], out, RotateCode(angle_));
        planes[k] = out;
      }
    }
    cv::Mat packed(kSide, kSide, CV_8UC3, tensor);
    cv::merge(planes, 3, packed);
    cv::LUT(tensorAll, lut_, tensorAll);
  }

  void MaskFrom(const uint8_t* netOut, float* mask) override {
    const cv::Mat scores(kMaskSide, kMaskSide, CV_8UC1, const_cast<uint8_t*>(netOut));
    cv::compare(scores, kZeroPoint, binary_, cv::CMP_GT);
    const int n = cv::connectedComponentsWithStats(binary_, labels_, stats_, centroids_, 4, CV_32S);
    const int minArea = static_cast<int>(kMask / 25);
    keep_.assign(static_cast<size_t>(n), 1);
    for (int l = 1; l < n; ++l) keep_[l] = stats_.at<int32_t>(l, cv::CC_STAT_AREA) >= minArea;
    for (int r = 0; r < kMaskSide; ++r) {
      const int32_t* l = labels_.ptr<int32_t>(r);
      uint8_t* m = binary_.ptr<uint8_t>(r);
      for (int c = 0; c < kMaskSide; ++c) {
        if (!keep_[l[c]]) m[c] = 0;
      }
    }
    cv::Mat out(kMaskSide, kMaskSide, CV_32FC1, mask);
    if (angle_ == 0) {
      binary_.convertTo(out, CV_32F);
    } else {
      cv::rotate(binary_, turned_, RotateCode(360 - angle_));
      turned_.convertTo(out, CV_32F);
    }
  }

 private:
  static int RotateCode(int clockwise) {
    return clockwise == 90    ? cv::ROTATE_90_CLOCKWISE
           : clockwise == 180 ? cv::ROTATE_180
                              : cv::ROTATE_90_COUNTERCLOCKWISE;
  }
  Buffer rotated_;
  cv::Mat packed_, lut_, binary_, labels_, stats_, centroids_, turned_;
  std::vector<uint8_t> keep_;
};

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

std::unique_ptr<Peer> MakeOpenCvPeer(const FrameGeometry& g, int angle, int nnVersion) {
  return std::make_unique<OpenCvPeer>(g, angle, nnVersion);
}

std::unique_ptr<Peer> MakeLibyuvPeer(const FrameGeometry& g, int angle, int nnVersion) {
  return std::make_unique<LibyuvPeer>(g, angle, nnVersion);
}

}  // namespace vmxbench
