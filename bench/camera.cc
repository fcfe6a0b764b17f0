// Camera mode: every call meets a frame that is not in any CPU cache and handle buffers that other
// work has pushed out, as in a camera service. Per configuration a ring of distinct frames is
// rewritten by an untimed producer before each call, and more than the last-level cache of
// unrelated memory is written between two calls. One thread, pinned to one core; the library,
// both peers and the floor take turns frame by frame, so that a busy machine's noise falls on all
// of them alike.
#include "bench/camera.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_frames.h"
#include "bench/machine.h"
#include "bench/ours.h"
#include "bench/peers.h"
#include "interface/algo_handle.h"
#include "preprocess/nv12_resize.h"
#include "preprocess/rgb_convert.h"
#include "support/switches.h"

namespace vmxbench {
namespace {

constexpr int kRing = 8;
// Frames after which the library's resize plan of a size is complete (it certifies a share of
// the plan a frame: some 100 frames at 488 x 488).
constexpr int kPlanFrames = 120;

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "velmorandix-bench: %s\n", what);
  fflush(stdout);
  exit(1);
}

// The frames of one geometry as the camera delivers them: |kRing| distinct scenes and network
// answers, and the ring of buffers the producer writes them into before each call.
struct Ring {
  explicit Ring(const FrameGeometry& geometry) : g(geometry) {
    for (int k = 0; k < kRing; ++k) {
      pristine.push_back(std::make_unique<Buffer>(g.bytes()));
      slots.push_back(std::make_unique<Buffer>(g.bytes()));
      FillScene(pristine[k]->bytes(), g, static_cast<uint32_t>(k));
      answers.push_back(NetworkOutput(static_cast<uint32_t>(k)));
      if (pristine[k]->bytes() == nullptr || slots[k]->bytes() == nullptr) Fail("out of memory");
    }
  }
  // The untimed producer: the image processor writes frame |k| and the network its answer.
  uint8_t* Produce(int k, uint8_t* netOut) {
    memcpy(slots[k]->bytes(), pristine[k]->bytes(), g.bytes());
    if (netOut != nullptr) memcpy(netOut, answers[k].data(), kMask);
    return slots[k]->bytes();
  }
  FrameGeometry g;
  std::vector<std::unique_ptr<Buffer>> pristine, slots;
  std::vector<std::vector<uint8_t>> answers;
};

// The bytes a frame must move, copied in the same conditions: the compaction of a padded frame
// (each kept row moved to its tight place), every frame row the bilinear resize reads (copied
// into a row that stays in L1), and the caller's RGB planes, the tensor and the mask written.
class Floor {
 public:
  explicit Floor(const FrameGeometry& geometry)
      : g_(geometry),
        scratch_(g_.width),
        source_(kChunk),
        rgb_(kRgb),
        tensor_(kRgb),
        mask_(kMask * sizeof(float)) {
    memset(source_.bytes(), 7, kChunk);
    // The rows ResizeNV12 reads, by its own mapping: y0 and y0 + 1 of every destination row, in
    // the luma plane (double precision) and in the chroma plane (single precision).
    const int32_t h = static_cast<int32_t>(g_.height);
    std::vector<bool> luma(h, false), chroma(h / 2, false);
    const double scaleY = static_cast<double>(g_.height) / kSide;
    for (int i = 0; i < kSide; ++i) {
      const double sy = std::min(scaleY * i, static_cast<double>(h - 1));
      const int32_t y0 = static_cast<int32_t>(sy);
      luma[y0] = true;
      luma[std::min(y0 + 1, h - 1)] = true;
    }
    const int32_t cyMax = h / 2 - 1;
    for (int ci = 0; ci < kSide / 2; ++ci) {
      const float cy = std::min(static_cast<float>(scaleY * ci), static_cast<float>(cyMax));
      const int32_t cy0 = static_cast<int32_t>(cy);
      chroma[cy0] = true;
      chroma[std::min(cy0 + 1, cyMax)] = true;
    }
    for (int32_t y = 0; y < h; ++y) {
      if (luma[y]) rows_.push_back(size_t{g_.width} * y);
    }
    for (int32_t y = 0; y < h / 2; ++y) {
      if (chroma[y]) rows_.push_back(size_t{g_.width} * (h + y));
    }
  }

  void Run(uint8_t* frame) {
    if (g_.padded()) {
      size_t to = 0;
      for (uint32_t k = 0; k < g_.scanline + g_.height / 2; ++k) {
        if (k >= g_.height && k < g_.scanline) continue;
        memmove(frame + to, frame + size_t{g_.stride} * k, g_.width);
        to += g_.width;
      }
    }
    for (size_t offset : rows_) {
      memcpy(scratch_.bytes(), frame + offset, g_.width);
      asm volatile("" : : "r"(scratch_.bytes()) : "memory");  // each copy is kept
    }
    Write(rgb_.bytes(), kRgb);
    Write(tensor_.bytes(), kRgb);
    Write(mask_.bytes(), kMask * sizeof(float));
  }

  // Bytes read from the frame (and moved by the compaction) and bytes written.
  size_t Bytes() const {
    const size_t compaction = g_.padded() ? 2 * size_t{g_.width} * (g_.height + g_.height / 2) : 0;
    return compaction + rows_.size() * g_.width + 2 * kRgb + kMask * sizeof(float);
  }

 private:
  static constexpr size_t kChunk = 16384;
  void Write(uint8_t* dst, size_t bytes) {
    for (size_t done = 0; done < bytes; done += kChunk) {
      memcpy(dst + done, source_.bytes(), std::min(kChunk, bytes - done));
    }
    asm volatile("" : : "r"(dst) : "memory");
  }
  FrameGeometry g_;
  std::vector<size_t> rows_;
  Buffer scratch_, source_, rgb_, tensor_, mask_;
};

struct Stats {
  double median = -1, p90 = -1;
};

Stats Summarise(std::vector<double> ms) {
  Stats s;
  if (ms.empty()) return s;
  std::sort(ms.begin(), ms.end());
  const size_t n = ms.size();
  s.median = n % 2 ? ms[n / 2] : 0.5 * (ms[n / 2 - 1] + ms[n / 2]);
  s.p90 = ms[std::max<size_t>(1, (n * 9 + 9) / 10) - 1];
  return s;
}

struct Row {
  std::string frame;
  int angle, nnVersion;
  Stats ours, opencv, libyuv, floor;
};

// How far a peer's stage is from the library's: the largest byte difference and the share of
// equal bytes, over the ring.
struct Difference {
  int maxDiff = 0;
  size_t equal = 0, total = 0;
  void Add(const uint8_t* a, const uint8_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const int d = abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
      maxDiff = std::max(maxDiff, d);
      equal += d == 0;
    }
    total += n;
  }
  std::string Text() const {
    char text[96];
    if (maxDiff == 0) {
      snprintf(text, sizeof(text), "identical");
    } else {
      snprintf(text, sizeof(text), "differs: %.1f%% of bytes equal, largest difference %d",
               100.0 * equal / total, maxDiff);
    }
    return text;
  }
};

struct Options {
  int frames = 200;
  std::string only;
  std::vector<int> angles = {0, 90};
};

// Before timing: the library's RGB planes against its own plain stages, and each peer's output
// against the library's where the stages compute the same thing; the bench stops on a mismatch.
// The resize and the colour conversion, which the peers round differently, are reported.
void Check(Ring& ring, Ours& ours, Peer& opencv, Peer& libyuv, bool report) {
  const FrameGeometry& g = ring.g;
  Buffer tight(g.bytes()), nv12(kNV12), rgb(kRgb), peerNv12(kNV12), peerRgb(kRgb), tensor(kRgb);
  Difference resize[2], colour[2];
  Peer* peers[2] = {&opencv, &libyuv};
  for (int k = 0; k < kRing; ++k) {
    if (!ours.Run(ring.Produce(k, ours.NetOut()))) Fail("SegProcess failed");
    memcpy(tight.bytes(), ring.pristine[k]->bytes(), g.bytes());
    if (g.padded()) vmx::CompactNV12(tight.bytes(), g.width, g.height, g.stride, g.scanline);
    vmx::ResizeNV12(tight.bytes(), nv12.bytes(), g.width, g.height, g.width, kSide, kSide);
    vmx::ConvertNV12ToRGB(nv12.bytes(), rgb.bytes(), kSide, kSide, kSide);
    if (memcmp(rgb.bytes(), ours.Rgb(), kRgb) != 0) {
      Fail("the library's RGB planes differ from ResizeNV12 + ConvertNV12ToRGB");
    }
    for (int p = 0; p < 2; ++p) {
      Peer& peer = *peers[p];
      const uint8_t* frame = ring.Produce(k, peer.NetOut());
      peer.Run(frame);
      if (memcmp(peer.Mask(), ours.Mask(), kMask * sizeof(float)) != 0) {
        fprintf(stderr, "%s: mask differs from the library's (frame %d)\n", peer.Name(), k);
        Fail("peer mismatch");
      }
      peer.Tail(ours.Rgb(), tensor.bytes());
      if (memcmp(tensor.bytes(), ours.Tensor(), kRgb) != 0) {
        fprintf(stderr, "%s: tensor from the library's RGB planes differs (frame %d)\n",
                peer.Name(), k);
        Fail("peer mismatch");
      }
      peer.Resize(frame, peerNv12.bytes());
      resize[p].Add(peerNv12.bytes(), nv12.bytes(), kNV12);
      peer.Convert(nv12.bytes(), peerRgb.bytes());
      colour[p].Add(peerRgb.bytes(), rgb.bytes(), kRgb);
    }
  }
  if (!report) return;
  for (int p = 0; p < 2; ++p) {
    printf(
        "  %-7s resize %s; colour conversion %s; rotation, layout, quantisation and the mask "
        "identical\n",
        peers[p]->Name(), resize[p].Text().c_str(), colour[p].Text().c_str());
  }
}

Row Measure(Ring& ring, Sweep& sweep, int angle, int nnVersion, int frames, bool report) {
  const FrameGeometry& g = ring.g;
  Ours ours(g, angle, nnVersion);
  if (!ours.Ok()) Fail("SegInit failed");
  std::unique_ptr<Peer> opencv = MakeOpenCvPeer(g, angle, nnVersion);
  std::unique_ptr<Peer> libyuv = MakeLibyuvPeer(g, angle, nnVersion);
  Floor floor(g);
  Check(ring, ours, *opencv, *libyuv, report);
  // A streaming camera keeps its size: the library's plan of it is complete after its first
  // frames (those are timed on their own, PrintFirstFrames), so the timed frames are steady ones.
  for (int r = 0; r < kPlanFrames; ++r) {
    if (!ours.Run(ring.Produce(r % kRing, ours.NetOut()))) Fail("SegProcess failed");
  }

  std::vector<double> times[4];
  for (int r = 0; r < frames; ++r) {
    const int k = r % kRing;
    for (int q = 0; q < 4; ++q) {
      const int p = (q + r) % 4;
      uint8_t* netOut = p == 0   ? ours.NetOut()
                        : p == 1 ? opencv->NetOut()
                        : p == 2 ? libyuv->NetOut()
                                 : nullptr;
      uint8_t* frame = ring.Produce(k, netOut);
      sweep.Touch();
      const double t0 = Now();
      switch (p) {
        case 0:
          if (!ours.Run(frame)) Fail("SegProcess failed");
          break;
        case 1:
          opencv->Run(frame);
          break;
        case 2:
          libyuv->Run(frame);
          break;
        default:
          floor.Run(frame);
      }
      times[p].push_back(Now() - t0);
    }
  }
  return {g.name,
          angle,
          nnVersion,
          Summarise(times[0]),
          Summarise(times[1]),
          Summarise(times[2]),
          Summarise(times[3])};
}

std::string Cell(const Stats& s) {
  char text[48];
  snprintf(text, sizeof(text), "%.3f / %.3f", s.median, s.p90);
  return text;
}

std::string Ratio(double a, double b) {
  char text[32];
  snprintf(text, sizeof(text), "%.2f", a / b);
  return text;
}

void PrintTable(const std::vector<Row>& rows) {
  printf(
      "\n| frame | angle | nnVersion | ours | OpenCV | libyuv | floor | ours / best peer | "
      "ours / floor |\n|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    const double best = std::min(r.opencv.median, r.libyuv.median);
    printf("| %s | %d | %d | %s | %s | %s | %s | %s | %s |\n", r.frame.c_str(), r.angle,
           r.nnVersion, Cell(r.ours).c_str(), Cell(r.opencv).c_str(), Cell(r.libyuv).c_str(),
           Cell(r.floor).c_str(), Ratio(r.ours.median, best).c_str(),
           Ratio(r.ours.median, r.floor.median).c_str());
  }
}

// How much of one handle's own buffers is resident after |frames| frames with dumps off:
// mincore over each buffer, counting the bytes of resident pages that lie inside it.
size_t Resident(const void* ptr, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(ptr);
  const uintptr_t end = start + bytes;
  const uintptr_t base = start & ~(page - 1);
  std::vector<unsigned char> vec((end - base + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(base), end - base, vec.data()) != 0) {
    Fail("mincore failed");
  }
  size_t resident = 0;
  for (size_t n = 0; n < vec.size(); ++n) {
    if ((vec[n] & 1) == 0) continue;
    const uintptr_t lo = std::max(start, base + n * page);
    const uintptr_t hi = std::min(end, base + (n + 1) * page);
    resident += hi - lo;
  }
  return resident;
}

// Run first in the process, before any large block has been freed: glibc then serves each big
// buffer from a fresh mapping, so pages that no frame touched show as not resident. The four
// handles live side by side for the same reason.
void PrintResidency(Ring& ring, int frames) {
  struct Named {
    const char* name;
    size_t bytes;
  };
  const Named buffers[5] = {{"buffNV12Resized", vmx::kRgbBytes},
                            {"buffRgbRotated", vmx::kRgbBytes},
                            {"netInputDirectFloat", size_t{vmx::kRgbBytes} * sizeof(float)},
                            {"netOutDirectFloat", vmx::kMaskFloatBytes},
                            {"netOutRotateFloat", vmx::kMaskFloatBytes}};
  size_t allocated = 0;
  for (const Named& b : buffers) allocated += b.bytes;
  std::vector<std::unique_ptr<Ours>> handles;
  for (int angle : {0, 90}) {
    for (int nnVersion : {1, 2}) {
      handles.push_back(std::make_unique<Ours>(ring.g, angle, nnVersion));
      if (!handles.back()->Ok()) Fail("SegInit failed");
    }
  }
  printf(
      "Resident part of one handle's five buffers after %d frames of %s, dumps off (mincore "
      "over each buffer; the adapter's tensors are not counted), in bytes:\n\n",
      frames, ring.g.name);
  printf("| angle | nnVersion |");
  for (const Named& b : buffers) printf(" %s (%zu) |", b.name, b.bytes);
  printf(
      " handle with its resize plan (%zu) | total (%zu) |\n|---|---|---|---|---|---|---|---|---|\n",
      sizeof(vmx::AlgoHandle), allocated + sizeof(vmx::AlgoHandle));
  for (const std::unique_ptr<Ours>& ours : handles) {
    for (int n = 0; n < frames; ++n) {
      if (!ours->Run(ring.Produce(n % kRing, ours->NetOut()))) Fail("SegProcess failed");
    }
    const vmx::AlgoHandle* h = static_cast<const vmx::AlgoHandle*>(ours->Handle());
    const void* ptrs[5] = {h->buffNV12Resized, h->buffRgbRotated, h->netInputDirectFloat,
                           h->netOutDirectFloat, h->netOutRotateFloat};
    size_t total = 0;
    printf("| %d | %d |", ours->Angle(), h->nnVersion);
    for (int b = 0; b < 5; ++b) {
      const size_t resident = Resident(ptrs[b], buffers[b].bytes);
      total += resident;
      printf(" %zu |", resident);
    }
    const size_t handle = Resident(h, sizeof(vmx::AlgoHandle));
    total += handle;
    printf(" %zu | %zu (%.2f MB) |\n", handle, total, total / 1e6);
  }
  printf(
      "\nThe two small buffers come from the heap and share their first and last pages with "
      "the allocator's bookkeeping and other blocks; a big buffer's first page holds the "
      "allocator's header.\n\n");
}

// The first frames after the camera changes its frame size, in the same conditions: one instance
// runs kFrames frames of 1280 x 720, then kFrames of |ring|'s size, back and forth |rounds| times;
// each cell is the median over the rounds of that frame's time. The resize plan of a new size is
// made and certified over its first frames, while the rest of its rows are bracketed.
void PrintFirstFrames(Ring& ring, Sweep& sweep, int rounds) {
  Ring other(FrameGeometry{"1280x720", 1280, 720, 1280, 720});
  Ours ours(ring.g, 90, 1);
  if (!ours.Ok()) Fail("SegInit failed");
  constexpr int kFrames = kPlanFrames + 20;
  std::vector<std::vector<double>> times(kFrames);
  for (int round = 0; round < rounds; ++round) {
    for (int n = 0; n < kFrames; ++n) {
      if (!ours.RunAs(other.g, other.Produce(n % kRing, ours.NetOut()))) Fail("SegProcess failed");
    }
    for (int n = 0; n < kFrames; ++n) {
      uint8_t* frame = ring.Produce(n % kRing, ours.NetOut());
      sweep.Touch();
      const double t0 = Now();
      if (!ours.RunAs(ring.g, frame)) Fail("SegProcess failed");
      times[n].push_back(Now() - t0);
    }
  }
  std::vector<double> steady;
  for (int n = kFrames - 10; n < kFrames; ++n) {
    steady.insert(steady.end(), times[n].begin(), times[n].end());
  }
  const double steadyMedian = Summarise(steady).median;
  printf(
      "%s after 1280x720, angle 90, nnVersion 1, median of %d rounds, ms (frame: time, / "
      "steady frames %d-%d):",
      ring.g.name, rounds, kFrames - 9, kFrames);
  double worst = 0;
  for (int n : {0, 1, 2, 10, 20, 40, 60, 80, 90, 100}) {
    const double t = Summarise(times[n]).median;
    printf(" %d: %.3f (%.2f)", n + 1, t, t / steadyMedian);
  }
  for (int n = 0; n < kFrames; ++n)
    worst = std::max(worst, Summarise(times[n]).median / steadyMedian);
  printf("; steady %.3f; worst frame / steady %.2f\n", steadyMedian, worst);
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--frames=", 0) == 0) {
      options->frames = atoi(arg.c_str() + 9);
    } else if (arg.rfind("--only=", 0) == 0) {
      options->only = arg.substr(7);
    } else if (arg.rfind("--angles=", 0) == 0) {
      options->angles.clear();
      for (const char* at = arg.c_str() + 9; *at != '\0';) {
        char* end = nullptr;
        const long angle = strtol(at, &end, 10);
        if (end == at || (*end != ',' && *end != '\0') || angle < 0 || angle > 270 ||
            angle % 90 != 0) {
          fprintf(stderr, "velmorandix-bench: --angles takes 0, 90, 180 or 270, comma-separated\n");
          return false;
        }
        options->angles.push_back(static_cast<int>(angle));
        at = *end == ',' ? end + 1 : end;
      }
      if (options->angles.empty()) {
        fprintf(stderr, "velmorandix-bench: --angles needs at least one angle\n");
        return false;
      }
    } else {
      fprintf(stderr,
              "velmorandix-bench: unknown argument %s\n"
              "usage: velmorandix-bench [--frames=N] [--cpu=N] [--only=FRAME] [--angles=0,90]\n"
              "                                                                 (camera mode)\n"
              "       velmorandix-bench --hot [Google Benchmark flags]         (hot loop)\n",
              arg.c_str());
      return false;
    }
  }
  if (options->frames < 1) {
    fprintf(stderr, "velmorandix-bench: --frames must be at least 1\n");
    return false;
  }
  return true;
}

}  // namespace

int PinToOneCore(int requested) {
  const int cpu = requested >= 0 ? requested : sched_getcpu();
  if (cpu < 0) Fail("cannot tell the current cpu; pass --cpu=N");
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof(set), &set) != 0) {
    fprintf(stderr, "velmorandix-bench: cannot pin to cpu %d: %s\n", cpu, strerror(errno));
    exit(1);
  }
  return cpu;
}

int RunCameraMode(int argc, char** argv, int cpu) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 1;
  if (!options.only.empty() &&
      std::none_of(Geometries().begin(), Geometries().end(),
                   [&](const FrameGeometry& g) { return options.only == g.name; })) {
    fprintf(stderr, "velmorandix-bench: no frame named %s\n", options.only.c_str());
    return 1;
  }
  if (vmx::SwitchOn(vmx::kSwitchBypass) || vmx::SwitchOn(vmx::kSwitchDumpFile)) {
    Fail("the Bypass or dumpfile switch is on; unset them for a measurement");
  }
  PeersSingleThreaded();

  size_t llc = 0;
  const std::string caches = DescribeCaches(cpu, &llc);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  Sweep sweep((llc + llc / 2 + page - 1) / page * page);

  printf("Camera mode: %s, cpu %d (pinned, one thread); caches of that cpu: %s\n",
         CpuModel().c_str(), cpu, caches.c_str());
  printf(
      "Between two calls: the producer rewrites the frame (ring of %d per configuration) and "
      "%zu bytes (1.5 x the %zu KiB last-level cache) are written; %d frames per pipeline and "
      "configuration; times in ms, median / 90th percentile.\n",
      kRing, sweep.Bytes(), llc >> 10, options.frames);
  printf("OpenCV: %s\n", kOpenCvCalls);
  printf("libyuv: %s\n\n", kLibyuvCalls);

  {
    Ring ring(Geometries()[1]);
    PrintResidency(ring, 100);
  }

  std::vector<Row> rows;
  for (const FrameGeometry& g : Geometries()) {
    if (!options.only.empty() && options.only != g.name) continue;
    Ring ring(g);
    Floor floor(g);
    printf("%s: floor moves %zu bytes; checks:\n", g.name, floor.Bytes());
    bool report = true;
    for (int angle : options.angles) {
      for (int nnVersion : {1, 2}) {
        rows.push_back(Measure(ring, sweep, angle, nnVersion, options.frames, report));
        report = false;
        const Row& r = rows.back();
        printf("  angle %d nnVersion %d: ours %.3f, OpenCV %.3f, libyuv %.3f, floor %.3f ms\n",
               angle, nnVersion, r.ours.median, r.opencv.median, r.libyuv.median, r.floor.median);
        fflush(stdout);
      }
    }
    printf("\n");
  }
  PrintTable(rows);
  printf("\nFirst frames of a new size:\n");
  for (const FrameGeometry& g : Geometries()) {
    if (g.name != std::string("1920x1080") && g.name != std::string("1920x1080_s2048_sl1088")) {
      continue;
    }
    if (!options.only.empty() && options.only != g.name) continue;
    Ring ring(g);
    PrintFirstFrames(ring, sweep, 20);
  }
  return 0;
}

}  // namespace vmxbench
