// Hot loop: the library's whole SegProcess over an adapter whose run costs nothing, each stage
// alone, and the floor (a copy of the bytes a frame must write), all on one frame that stays in
// the caches.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_frames.h"
#include "bench/ours.h"
#include "interface/algo_handle.h"
#include "interface/velmorandix.h"
#include "interface/stage_calls.h"
#include "postprocess/connection_filter.h"
#include "postprocess/dequantize.h"
#include "postprocess/derotate.h"
#include "preprocess/net_input.h"
#include "preprocess/nv12_resize.h"
#include "preprocess/rgb_convert.h"
#include "preprocess/rotate.h"
#include "support/bounded_memory.h"

namespace vmxbench {
namespace {

// One instance per network layout, alive for the whole run, its output tensor holding the fixed
// network answer.
Ours& Shared(int nnVersion) {
  static std::unique_ptr<Ours> instances[3];
  if (!instances[nnVersion]) {
    instances[nnVersion] = std::make_unique<Ours>(Geometries()[1], 0, nnVersion);
  }
  return *instances[nnVersion];
}

void OursPipeline(benchmark::State& state, FrameGeometry g, int angle, int nnVersion) {
  Ours& ours = Shared(nnVersion);
  if (!ours.Ok()) {
    state.SkipWithError("SegInit failed");
    return;
  }
  Buffer frame(g.bytes());
  FillScene(frame.bytes(), g);
  // A padded frame is compacted in place, so each call gets a fresh copy, as from the camera.
  Buffer pristine(g.padded() ? g.bytes() : 0);
  if (g.padded()) memcpy(pristine.bytes(), frame.bytes(), g.bytes());
  for (auto _ : state) {
    if (g.padded()) {
      state.PauseTiming();
      memcpy(frame.bytes(), pristine.bytes(), g.bytes());
      state.ResumeTiming();
    }
    // Every field is set anew: the call rewrites the output descriptors.
    ours.Describe(g, angle, frame.bytes());
    if (ours.Process() != 0) {
      state.SkipWithError("SegProcess failed");
      break;
    }
    benchmark::DoNotOptimize(ours.Mask()[0]);
  }
}

// The bytes every frame must produce: the caller's RGB planes and mask and the network input.
void FloorPipeline(benchmark::State& state) {
  Buffer srcRgb(kRgb), dstRgb(kRgb), srcTensor(kRgb), dstTensor(kRgb);
  Buffer srcMask(kMask * 4), dstMask(kMask * 4);
  memset(srcRgb.bytes(), 1, kRgb);
  memset(srcTensor.bytes(), 2, kRgb);
  memset(srcMask.bytes(), 3, kMask * 4);
  for (auto _ : state) {
    memcpy(dstRgb.bytes(), srcRgb.bytes(), kRgb);
    memcpy(dstTensor.bytes(), srcTensor.bytes(), kRgb);
    memcpy(dstMask.bytes(), srcMask.bytes(), kMask * 4);
    benchmark::ClobberMemory();
  }
}

// Buffers of one frame carried through the stages once, so that every stage alone sees the data
// it sees inside a real frame.
struct StageData {
  explicit StageData(const FrameGeometry& geometry)
      : g(geometry),
        frame(g.bytes()),
        tight(g.bytes()),
        nv12(kRgb),
        rgb(kRgb),
        rotated(kRgb),
        netInput(kRgb * sizeof(float)),
        tensor(kRgb),
        scores(kMask * sizeof(float)),
        maskFloat(kMask * sizeof(float)),
        outMask(kMask * sizeof(float)) {
    FillScene(frame.bytes(), g);
    memcpy(tight.bytes(), frame.bytes(), g.bytes());
    vmx::CompactNV12(tight.bytes(), g.width, g.height, g.stride, g.scanline);
    vmx::ResizeNV12(tight.bytes(), nv12.bytes(), g.width, g.height, g.width, kSide, kSide);
    vmx::ConvertNV12ToRGB(nv12.bytes(), rgb.bytes(), kSide, kSide, kSide);
    vmx::RotateRGB(90, rotated.bytes(), rgb.bytes(), kSide, kSide, kSide, kSide, kSide);
    vmx::ArrangeNetInput(1, rotated.bytes(), netInput.floats(), kPlane);
    answer = NetworkOutput();
    vmx::DequantizeOutput(answer.data(), kQuantOffset, kQuantScale, scores.floats(), kMask);
    vmx::ThresholdMask(scores.floats(), kMask);
    vmx::FloatMaskToU8(scores.floats(), connMask, kMask);
    vmx::ConnectionFilter(connMask, kMaskSide, kMaskSide);
  }
  FrameGeometry g;
  Buffer frame, tight, nv12, rgb, rotated, netInput, tensor, scores, maskFloat, outMask;
  std::vector<uint8_t> answer;
  uint8_t connMask[kMask];
};

StageData& Data(const FrameGeometry& g) {
  static std::unique_ptr<StageData> data[8];
  for (size_t k = 0; k < Geometries().size(); ++k) {
    if (Geometries()[k].name == g.name) {
      if (!data[k]) data[k] = std::make_unique<StageData>(g);
      return *data[k];
    }
  }
  abort();
}

void RegisterStages() {
  using benchmark::RegisterBenchmark;
  for (const FrameGeometry& g : Geometries()) {
    const std::string tail = std::string("/") + g.name;
    if (g.padded()) {
      RegisterBenchmark(("Stage/CompactNV12" + tail).c_str(), [g](benchmark::State& state) {
        StageData& d = Data(g);
        for (auto _ : state) {
          vmx::CompactNV12(d.frame.bytes(), g.width, g.height, g.stride, g.scanline);
          benchmark::ClobberMemory();
        }
      });
    }
    RegisterBenchmark(("Stage/ResizeNV12" + tail).c_str(), [g](benchmark::State& state) {
      StageData& d = Data(g);
      for (auto _ : state) {
        vmx::ResizeNV12(d.tight.bytes(), d.nv12.bytes(), g.width, g.height, g.width, kSide, kSide);
        benchmark::ClobberMemory();
      }
    });
  }
  // The stages after the resize see 488 x 488 whatever the frame was.
  const FrameGeometry& g = Geometries()[1];
  RegisterBenchmark("Stage/ConvertNV12ToRGB", [g](benchmark::State& state) {
    StageData& d = Data(g);
    for (auto _ : state) {
      vmx::ConvertNV12ToRGB(d.nv12.bytes(), d.rgb.bytes(), kSide, kSide, kSide);
      benchmark::ClobberMemory();
    }
  });
  RegisterBenchmark("Stage/CopyRGB/a0", [g](benchmark::State& state) {
    StageData& d = Data(g);
    for (auto _ : state) {
      vmx::memcpy_s(d.rotated.bytes(), kRgb, d.rgb.bytes(), kRgb);
      benchmark::ClobberMemory();
    }
  });
  RegisterBenchmark("Stage/RotateRGB/a90", [g](benchmark::State& state) {
    StageData& d = Data(g);
    for (auto _ : state) {
      vmx::RotateRGB(90, d.rotated.bytes(), d.rgb.bytes(), kSide, kSide, kSide, kSide, kSide);
      benchmark::ClobberMemory();
    }
  });
  for (int version : {1, 2}) {
    RegisterBenchmark(("Stage/ArrangeNetInput/v" + std::to_string(version)).c_str(),
                      [g, version](benchmark::State& state) {
                        StageData& d = Data(g);
                        for (auto _ : state) {
                          vmx::ArrangeNetInput(version, d.rotated.bytes(), d.netInput.floats(),
                                               kPlane);
                          benchmark::ClobberMemory();
                        }
                        vmx::ArrangeNetInput(1, d.rotated.bytes(), d.netInput.floats(), kPlane);
                      });
  }
  RegisterBenchmark("Stage/FloatToTfN", [g](benchmark::State& state) {
    StageData& d = Data(g);
    for (auto _ : state) {
      vmx::FloatToTfN(d.tensor.bytes(), d.netInput.floats(), kRgb, 8);
      benchmark::ClobberMemory();
    }
  });
  // A dim frame (brightest channel value 191) is stretched, not passed through.
  RegisterBenchmark("Stage/FloatToTfN/dim", [g](benchmark::State& state) {
    StageData& d = Data(g);
    Buffer dim(kRgb * sizeof(float));
    for (size_t n = 0; n < kRgb; ++n) {
      dim.floats()[n] = static_cast<float>(static_cast<int>(d.netInput.floats()[n]) * 3 / 4);
    }
    for (auto _ : state) {
      vmx::FloatToTfN(d.tensor.bytes(), dim.floats(), kRgb, 8);
      benchmark::ClobberMemory();
    }
  });
  RegisterBenchmark("Stage/DequantizeThreshold", [g](benchmark::State& state) {
    StageData& d = Data(g);
    uint8_t mask[kMask];
    for (auto _ : state) {
      vmx::DequantizeOutput(d.answer.data(), kQuantOffset, kQuantScale, d.scores.floats(), kMask);
      vmx::ThresholdMask(d.scores.floats(), kMask);
      vmx::FloatMaskToU8(d.scores.floats(), mask, kMask);
      benchmark::ClobberMemory();
    }
  });
  RegisterBenchmark("Stage/ConnectionFilter", [g](benchmark::State& state) {
    StageData& d = Data(g);
    uint8_t mask[kMask];
    const std::vector<uint8_t>& answer = d.answer;
    Buffer scores(kMask * sizeof(float));
    vmx::DequantizeOutput(answer.data(), kQuantOffset, kQuantScale, scores.floats(), kMask);
    vmx::ThresholdMask(scores.floats(), kMask);
    uint8_t unfiltered[kMask];
    vmx::FloatMaskToU8(scores.floats(), unfiltered, kMask);
    for (auto _ : state) {
      memcpy(mask, unfiltered, kMask);
      vmx::ConnectionFilter(mask, kMaskSide, kMaskSide);
      benchmark::ClobberMemory();
    }
  });
  for (int version : {1, 2}) {
    for (int angle : {0, 90}) {
      const std::string name =
          "Stage/DerotateOutputMask/a" + std::to_string(angle) + "/v" + std::to_string(version);
      RegisterBenchmark(name.c_str(), [version, angle](benchmark::State& state) {
        Ours& ours = Shared(version);
        if (!ours.Ok()) {
          state.SkipWithError("SegInit failed");
          return;
        }
        vmx::AlgoHandle* h = static_cast<vmx::AlgoHandle*>(ours.Handle());
        StageData& d = Data(Geometries()[1]);
        for (auto _ : state) {
          vmx::U8MaskToFloat(d.connMask, h->netOutDirectFloat, kMask);
          vmx::DerotateOutputMask(h, angle, d.outMask.floats());
          benchmark::ClobberMemory();
        }
      });
    }
  }
}

}  // namespace

void RegisterOurs() {
  for (const FrameGeometry& g : Geometries()) {
    for (int angle : {0, 90}) {
      for (int version : {1, 2}) {
        const std::string name = std::string("Pipeline/ours/") + g.name + "/a" +
                                 std::to_string(angle) + "/v" + std::to_string(version);
        benchmark::RegisterBenchmark(name.c_str(), OursPipeline, g, angle, version);
      }
    }
  }
  benchmark::RegisterBenchmark("Pipeline/floor", FloorPipeline);
  RegisterStages();
}

}  // namespace vmxbench
