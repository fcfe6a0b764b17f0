// Hot loop: the peers' whole frame over one frame that stays in the caches.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_frames.h"
#include "bench/peers.h"

namespace vmxbench {
namespace {

// Times Peer::Run for either library, with one benchmark registered per library, geometry, angle
// and network layout. The peer, the scene and the network answer are set up before the timed loop,
// and Run only reads the last two, so iterations repeat identical work. RegisterPeers has to run
// before the benchmarks are started.
void PeerPipeline(benchmark::State& state, bool opencv, FrameGeometry g, int angle, int nnVersion) {
  std::unique_ptr<Peer> peer =
      opencv ? MakeOpenCvPeer(g, angle, nnVersion) : MakeLibyuvPeer(g, angle, nnVersion);
  Buffer frame(g.bytes());
  FillScene(frame.bytes(), g);
  const std::vector<uint8_t> answer = NetworkOutput();
  memcpy(peer->NetOut(), answer.data(), kMask);
  for (auto _ : state) {
    peer->Run(frame.bytes());
    benchmark::DoNotOptimize(peer->Mask()[0]);
  }
}

}  // namespace

void RegisterPeers() {
  // Set before any peer runs, so the OpenCV timings are single-threaded.
  PeersSingleThreaded();
  for (const FrameGeometry& g : Geometries()) {
    for (int angle : {0, 90}) {
      for (int version : {1, 2}) {
        const std::string tail =
            std::string(g.name) + "/a" + std::to_string(angle) + "/v" + std::to_string(version);
        benchmark::RegisterBenchmark(("Pipeline/opencv/" + tail).c_str(), PeerPipeline, true, g,
                                     angle, version);
        benchmark::RegisterBenchmark(("Pipeline/libyuv/" + tail).c_str(), PeerPipeline, false, g,
                                     angle, version);
      }
    }
  }
}

}  // namespace vmxbench
