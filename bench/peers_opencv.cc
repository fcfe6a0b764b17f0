// OpenCV doing the frame's work with the calls a team using it would pick: one call per stage
// where the library has one, a plain loop where it has none.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/peers.h"

namespace vmxbench {

const char kOpenCvCalls[] =
    "cv::resize (INTER_LINEAR) on the luma plane and on the chroma plane as CV_8UC2; "
    "cv::cvtColorTwoPlane (COLOR_YUV2RGB_NV12); cv::split into the caller's planes; cv::minMaxLoc; "
    "cv::rotate per plane (into the tensor for nnVersion 2); cv::merge (nnVersion 1); "
    "cv::LUT with the 256-entry quantisation table; cv::compare (score > zero point); "
    "cv::connectedComponentsWithStats (4-connected) and a loop clearing small regions; "
    "cv::rotate back; Mat::convertTo to floats";

void PeersSingleThreaded() { cv::setNumThreads(0); }

namespace {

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

}  // namespace

std::unique_ptr<Peer> MakeOpenCvPeer(const FrameGeometry& g, int angle, int nnVersion) {
  return std::make_unique<OpenCvPeer>(g, angle, nnVersion);
}

}  // namespace vmxbench
