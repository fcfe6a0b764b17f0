// The same frame work done with the peers: OpenCV for every stage it has a function for, and
// libyuv for scaling, conversion and rotation with plain loops for the rest. Both single-threaded,
// both into buffers made once, like the library's own.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "bench/bench_frames.h"
#include "bench/plain_loops.h"

namespace vmxbench {
namespace {

void OpenCvPipeline(benchmark::State& state, FrameGeometry g, int angle, int nnVersion) {
  Buffer frame(g.bytes());
  FillScene(frame.bytes(), g);
  const std::vector<uint8_t> answer = NetworkOutput();
  Buffer nv12(kNV12), rgbOut(kRgb), rotated(kRgb), netInput(kRgb * 4), tensor(kRgb),
      maskOut(kMask * 4);
  cv::Mat y(g.height, g.width, CV_8UC1, frame.bytes(), g.stride);
  cv::Mat uv(g.height / 2, g.width / 2, CV_8UC2, frame.bytes() + size_t{g.stride} * g.scanline,
             g.stride);
  cv::Mat yR(kSide, kSide, CV_8UC1, nv12.bytes());
  cv::Mat uvR(kSide / 2, kSide / 2, CV_8UC2, nv12.bytes() + kPlane);
  cv::Mat rgbPacked(kSide, kSide, CV_8UC3);
  std::vector<cv::Mat> planes, turned, floats(3);
  for (int k = 0; k < 3; ++k) {
    planes.emplace_back(kSide, kSide, CV_8UC1, rgbOut.bytes() + k * kPlane);
    turned.emplace_back(kSide, kSide, CV_8UC1, rotated.bytes() + k * kPlane);
  }
  cv::Mat packedInput(kSide, kSide, CV_32FC3, netInput.bytes());
  std::vector<cv::Mat> planarInput;
  for (int k = 0; k < 3; ++k)
    planarInput.emplace_back(kSide, kSide, CV_32FC1, netInput.floats() + k * kPlane);
  cv::Mat allInput(1, static_cast<int>(kRgb), CV_32FC1, netInput.bytes());
  cv::Mat tensorMat(1, static_cast<int>(kRgb), CV_8UC1, tensor.bytes());
  cv::Mat out(kMaskSide, kMaskSide, CV_8UC1, const_cast<uint8_t*>(answer.data()));
  cv::Mat scores, e, p, mask, labels, stats, centroids, maskFloat;
  cv::Mat result(kMaskSide, kMaskSide, CV_32FC1, maskOut.bytes());
  for (auto _ : state) {
    cv::resize(y, yR, yR.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(uv, uvR, uvR.size(), 0, 0, cv::INTER_LINEAR);
    cv::cvtColorTwoPlane(yR, uvR, rgbPacked, cv::COLOR_YUV2RGB_NV12);
    cv::split(rgbPacked, planes);
    for (int k = 0; k < 3; ++k) {
      if (angle == 90) {
        cv::rotate(planes[k], turned[k], cv::ROTATE_90_CLOCKWISE);
      } else {
        planes[k].copyTo(turned[k]);
      }
    }
    if (nnVersion == 1) {
      for (int k = 0; k < 3; ++k) turned[2 - k].convertTo(floats[k], CV_32F);
      cv::merge(floats, packedInput);
    } else {
      for (int k = 0; k < 3; ++k) turned[2 - k].convertTo(planarInput[k], CV_32F);
    }
    double lo = 0, hi = 0;
    cv::minMaxLoc(allInput, &lo, &hi);
    allInput.convertTo(tensorMat, CV_8U, 255.0 / hi);

    out.convertTo(scores, CV_32F, kQuantScale, -kQuantOffset * kQuantScale);
    cv::exp(-scores, e);
    cv::divide(1.0, e + 1.0, p);
    cv::compare(p, 0.5, mask, cv::CMP_GT);
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 4, CV_32S);
    const int minArea = static_cast<int>(kMask / 25);
    for (int r = 0; r < kMaskSide; ++r) {
      const int32_t* l = labels.ptr<int32_t>(r);
      uint8_t* m = mask.ptr<uint8_t>(r);
      for (int c = 0; c < kMaskSide; ++c) {
        if (l[c] > 0 && l[c] < n && stats.at<int32_t>(l[c], cv::CC_STAT_AREA) < minArea) m[c] = 0;
      }
    }
    mask.convertTo(maskFloat, CV_32F);
    if (angle == 90) {
      cv::rotate(maskFloat, result, cv::ROTATE_90_COUNTERCLOCKWISE);
    } else {
      maskFloat.copyTo(result);
    }
    benchmark::DoNotOptimize(maskOut.bytes()[0]);
  }
}

void LibyuvPipeline(benchmark::State& state, FrameGeometry g, int angle, int nnVersion) {
  Buffer frame(g.bytes());
  FillScene(frame.bytes(), g);
  const std::vector<uint8_t> answer = NetworkOutput();
  Buffer nv12(kNV12), rgb24(kRgb), rgbOut(kRgb), rotated(kRgb), netInput(kRgb * 4), tensor(kRgb),
      maskOut(kMask * 4);
  uint8_t mask[kMask];
  PlainFilter filter;
  const uint8_t* uv = frame.bytes() + size_t{g.stride} * g.scanline;
  for (auto _ : state) {
    libyuv::ScalePlane(frame.bytes(), g.stride, g.width, g.height, nv12.bytes(), kSide, kSide,
                       kSide, libyuv::kFilterBilinear);
    libyuv::UVScale(uv, g.stride, g.width / 2, g.height / 2, nv12.bytes() + kPlane, kSide,
                    kSide / 2, kSide / 2, libyuv::kFilterBilinear);
    libyuv::NV12ToRGB24(nv12.bytes(), kSide, nv12.bytes() + kPlane, kSide, rgb24.bytes(),
                        kSide * 3, kSide, kSide);
    libyuv::SplitRGBPlane(rgb24.bytes(), kSide * 3, rgbOut.bytes(), kSide, rgbOut.bytes() + kPlane,
                          kSide, rgbOut.bytes() + 2 * kPlane, kSide, kSide, kSide);
    for (size_t k = 0; k < 3; ++k) {
      libyuv::RotatePlane(rgbOut.bytes() + k * kPlane, kSide, rotated.bytes() + k * kPlane, kSide,
                          kSide, kSide, angle == 90 ? libyuv::kRotate90 : libyuv::kRotate0);
    }
    PlainArrange(nnVersion, rotated.bytes(), netInput.floats());
    PlainQuantise(netInput.floats(), tensor.bytes(), kRgb);
    PlainMask(answer.data(), mask);
    filter.Run(mask, kMaskSide, kMaskSide);
    PlainDerotate(mask, maskOut.floats(), angle);
    benchmark::DoNotOptimize(maskOut.bytes()[0]);
  }
}

}  // namespace

void RegisterPeers() {
  cv::setNumThreads(0);
  for (const FrameGeometry& g : Geometries()) {
    for (int angle : {0, 90}) {
      for (int version : {1, 2}) {
        const std::string tail =
            std::string(g.name) + "/a" + std::to_string(angle) + "/v" + std::to_string(version);
        benchmark::RegisterBenchmark(("Pipeline/opencv/" + tail).c_str(), OpenCvPipeline, g,
                                     angle, version);
        benchmark::RegisterBenchmark(("Pipeline/libyuv/" + tail).c_str(), LibyuvPipeline, g,
                                     angle, version);
      }
    }
  }
}

}  // namespace vmxbench
