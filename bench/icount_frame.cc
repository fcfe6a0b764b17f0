// velmorandix-icount: the program scripts/icount.sh counts the executed instructions of. It drives
// the library as a camera does (one instance over the quiet adapter, whose run costs nothing;
// a synthetic scene; the caller's two output images) and brackets each of the measured
// SegProcess calls (one by default, --measure N), after warm frames, between two marker calls:
// vmx_icount_begin and vmx_icount_end. Under callgrind the markers start and stop the
// instrumentation, and the end marker writes the bracket's counts as a part of their own; under
// qemu the script finds the markers in the execution trace by their addresses. Everything else the program does (making the scene,
// rewriting the frame before each call, which the library compacts in place when it is padded)
// lies outside the bracket.
// Built as velmorandix-icount-libyuv (VMX_ICOUNT_LIBYUV), --peer libyuv brackets instead the
// bench's libyuv pipeline doing the same frame's work, for the script to count the same way.
// --calibrate K brackets instead a loop of exactly 8 K + 2 instructions (vmx_icount_loop), which
// the script must count exactly.
// Needs nothing but the library's static parts: it builds wherever the library does, the
// AArch64 cross build included, and links statically with -DVMX_ICOUNT_STATIC=ON.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_frames.h"
#include "bench/ours.h"
#ifdef VMX_ICOUNT_LIBYUV
#include "bench/peers.h"
#endif
#include "interface/velmorandix.h"
#include "support/cpu_features.h"
#include "tests/common/digest.h"

#if defined(__x86_64__) && defined(__has_include)
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define VMX_ICOUNT_CALLGRIND 1
#endif
#endif

// The calibration loop, in assembly so that its count is known whatever the compiler does: one
// move, |iterations| (at least 1) times six adds, a subtract and a branch, and the return.
extern "C" void vmx_icount_loop(uint64_t iterations);
#if defined(__x86_64__)
asm(R"(
  .text
  .globl vmx_icount_loop
  .type vmx_icount_loop, @function
vmx_icount_loop:
  mov %rdi, %rax
1:
  add $1, %rdx
  add $1, %rdx
  add $1, %rdx
  add $1, %rdx
  add $1, %rdx
  add $1, %rdx
  sub $1, %rax
  jnz 1b
  ret
  .size vmx_icount_loop, . - vmx_icount_loop
)");
#elif defined(__aarch64__)
asm(R"(
  .text
  .globl vmx_icount_loop
  .type vmx_icount_loop, %function
vmx_icount_loop:
  mov x1, x0
1:
  add x2, x2, #1
  add x2, x2, #1
  add x2, x2, #1
  add x2, x2, #1
  add x2, x2, #1
  add x2, x2, #1
  subs x1, x1, #1
  b.ne 1b
  ret
  .size vmx_icount_loop, . - vmx_icount_loop
)");
#else
#error "velmorandix-icount knows x86-64 and AArch64"
#endif

// Functions whose calls stay where they are: GCC's noipa also keeps its interprocedural analysis
// from moving work across them (Clang has no such analysis to stop).
#if defined(__clang__)
#define VMX_ICOUNT_OPAQUE __attribute__((noinline, used))
#else
#define VMX_ICOUNT_OPAQUE __attribute__((noinline, noipa, used))
#endif

// The two markers; the counting leaves out their own instructions.
extern "C" VMX_ICOUNT_OPAQUE void vmx_icount_begin() {
#ifdef VMX_ICOUNT_CALLGRIND
  CALLGRIND_START_INSTRUMENTATION;
#endif
  asm volatile("" ::: "memory");
}

extern "C" VMX_ICOUNT_OPAQUE void vmx_icount_end() {
  asm volatile("" ::: "memory");
#ifdef VMX_ICOUNT_CALLGRIND
  CALLGRIND_DUMP_STATS;
  CALLGRIND_STOP_INSTRUMENTATION;
#endif
}

namespace {

using vmxbench::FrameGeometry;
using vmxbench::Ours;

void Usage() {
  fprintf(stderr,
          "usage: velmorandix-icount [--frame NAME] [--angle 0|90|180|270] [--nn 1|2]\n"
          "                          [--level best|base|plain] [--warm N] [--settle M]\n"
          "                          [--measure N] [--peer libyuv]\n"
          "                          [--first-of-size NAME]\n"
          "       velmorandix-icount --calibrate K\n"
          "  NAME is WxH (tight) or WxH_sSTRIDE_slSCANLINE (padded), as the bench names frames;\n"
          "  the default frame is 1920x1080, angle 90, nnVersion 1, level best.\n"
          "  --warm N --settle M: at least N warm frames (default 2), and more until one leaves\n"
          "  the handle's bytes unchanged, at most M in all (default 200).\n"
          "  --level: best (AVX2 where present), base (SSE2 / NEON), plain (the reference twins,\n"
          "  no shortcuts). --first-of-size: the warm frames have size NAME and the measured\n"
          "  frame is the first of --frame's size. --measure: brackets each of the N frames\n"
          "  after the warm ones (default 1). --calibrate: brackets a loop of 8 K + 2\n"
          "  instructions instead of a frame.\n");
}

// "1920x1080" or "1920x1080_s2048_sl1088".
bool ParseFrame(const char* text, FrameGeometry* g, std::string* name) {
  unsigned w = 0, h = 0, s = 0, l = 0;
  int used = 0;
  if (sscanf(text, "%ux%u%n", &w, &h, &used) != 2) return false;
  if (text[used] == '\0') {
    s = w;
    l = h;
  } else {
    int more = 0;
    if (sscanf(text + used, "_s%u_sl%u%n", &s, &l, &more) != 2 || text[used + more] != '\0') {
      return false;
    }
  }
  if (w < 2 || h < 2 || w > 16384 || h > 16384 || s < w || l < h || s > 65536 || l > 65536) {
    return false;
  }
  *name = text;
  *g = FrameGeometry{nullptr, w, h, s, l};
  return true;
}

bool ParseInt(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

void PrintDigest(const vmxbench::Ours& ours) {
  printf("digest rgb %016llx tensor %016llx mask %016llx\n",
         static_cast<unsigned long long>(vmxtest::Fnv1aAltBasis(ours.Rgb(), vmxbench::kRgb)),
         static_cast<unsigned long long>(vmxtest::Fnv1aAltBasis(ours.Tensor(), vmxbench::kRgb)),
         static_cast<unsigned long long>(
             vmxtest::Fnv1aAltBasis(ours.Mask(), vmxbench::kMask * sizeof(float))));
}

// The scene maker, on its own so that the AArch64 count can leave it out of qemu's log: it
// executes more instructions than a frame.
__attribute__((noinline)) void MakeScene(uint8_t* frame, const FrameGeometry& g) {
  vmxbench::FillScene(frame, g, 0);
}

// A frame of one size: the scene made once, copied into the frame the library is handed before
// every call (a padded frame comes back compacted).
struct Scene {
  explicit Scene(const FrameGeometry& geometry)
      : g(geometry), master(geometry.bytes()), frame(geometry.bytes()) {
    MakeScene(master.bytes(), g);
  }
  void Rewrite() { memcpy(frame.bytes(), master.bytes(), g.bytes()); }
  FrameGeometry g;
  vmxbench::Buffer master, frame;
};

// The bracketed call, out of main so that nothing of main's moves into it.
VMX_ICOUNT_OPAQUE int32_t MeasuredFrame(Ours* ours) {
  vmx_icount_begin();
  const int32_t result = ours->Process();
  vmx_icount_end();
  return result;
}

// Warm frames of |scene|: at least |least|, then more until a frame leaves the handle's bytes as
// it found them (the library may build state for a frame size over its first frames, such as a
// resize plan it certifies a share of per frame), at most |most| in all. Returns how many ran, or
// -1 after a failed frame; |settled| tells whether the last one left the handle unchanged.
long Warm(Ours* ours, Scene* scene, int angle, long least, long most, bool* settled) {
  *settled = false;
  long k = 0;
  while (k < least || (!*settled && k < most)) {
    scene->Rewrite();
    ours->Describe(scene->g, angle, scene->frame.bytes());
    const std::vector<uint8_t> before = ours->State();
    if (ours->Process() != 0) {
      fprintf(stderr, "velmorandix-icount: warm frame %ld failed\n", k);
      return -1;
    }
    *settled = ours->State() == before;
    ++k;
  }
  return k;
}

#ifdef VMX_ICOUNT_LIBYUV
VMX_ICOUNT_OPAQUE void MeasuredPeerFrame(vmxbench::Peer* peer, const uint8_t* frame) {
  vmx_icount_begin();
  peer->Run(frame);
  vmx_icount_end();
}

// The peer keeps nothing from frame to frame: its warm frames only settle the caches and the
// dynamic linker's bindings.
int CountPeer(const FrameGeometry& g, const std::string& name, long angle, long nnVersion,
              long warm, long measure) {
  std::unique_ptr<vmxbench::Peer> peer =
      vmxbench::MakeLibyuvPeer(g, static_cast<int>(angle), static_cast<int>(nnVersion));
  const std::vector<uint8_t> answer = vmxbench::NetworkOutput(0);
  memcpy(peer->NetOut(), answer.data(), answer.size());
  Scene scene(g);
  for (long k = 0; k < warm + measure; ++k) {
    scene.Rewrite();
    if (k < warm) {
      peer->Run(scene.frame.bytes());
    } else {
      MeasuredPeerFrame(peer.get(), scene.frame.bytes());
    }
  }
  printf(
      "measured: %ld frames %s angle %ld nnVersion %ld level best (kernels libyuv), after %ld "
      "warm frames (the peer keeps no state)\n",
      measure, name.c_str(), angle, nnVersion, warm);
  printf("digest rgb %016llx tensor %016llx mask %016llx (libyuv)\n",
         static_cast<unsigned long long>(vmxtest::Fnv1aAltBasis(peer->Rgb(), vmxbench::kRgb)),
         static_cast<unsigned long long>(vmxtest::Fnv1aAltBasis(peer->Tensor(), vmxbench::kRgb)),
         static_cast<unsigned long long>(
             vmxtest::Fnv1aAltBasis(peer->Mask(), vmxbench::kMask * sizeof(float))));
  return 0;
}
#endif

VMX_ICOUNT_OPAQUE void MeasuredLoop(uint64_t iterations) {
  vmx_icount_begin();
  vmx_icount_loop(iterations);
  vmx_icount_end();
}

}  // namespace

int main(int argc, char** argv) {
  FrameGeometry frame{nullptr, 1920, 1080, 1920, 1080};
  std::string frameName = "1920x1080";
  FrameGeometry warmFrame = frame;
  std::string warmName;
  long angle = 90, nnVersion = 1, warm = 2, most = 200, measure = 1, calibrate = 0;
  std::string level = "best";
  std::string peer;
  for (int k = 1; k < argc; k += 2) {
    const std::string arg = argv[k];
    const char* value = k + 1 < argc ? argv[k + 1] : nullptr;
    bool ok = value != nullptr;
    if (arg == "--frame" && ok) {
      ok = ParseFrame(value, &frame, &frameName);
    } else if (arg == "--first-of-size" && ok) {
      ok = ParseFrame(value, &warmFrame, &warmName);
    } else if (arg == "--angle" && ok) {
      ok = ParseInt(value, 0, 270, &angle) && angle % 90 == 0;
    } else if (arg == "--nn" && ok) {
      ok = ParseInt(value, 1, 2, &nnVersion);
    } else if (arg == "--warm" && ok) {
      ok = ParseInt(value, 0, 1000, &warm);
    } else if (arg == "--settle" && ok) {
      ok = ParseInt(value, 0, 100000, &most);
    } else if (arg == "--measure" && ok) {
      ok = ParseInt(value, 1, 1000, &measure);
    } else if (arg == "--level" && ok) {
      level = value;
      ok = level == "best" || level == "base" || level == "plain";
    } else if (arg == "--peer" && ok) {
      peer = value;
#ifdef VMX_ICOUNT_LIBYUV
      ok = peer == "libyuv";
#else
      ok = false;
#endif
    } else if (arg == "--calibrate" && ok) {
      ok = ParseInt(value, 1, 1L << 30, &calibrate);
    } else {
      Usage();
      return arg == "--help" || arg == "-h" ? 0 : 2;
    }
    if (!ok) {
      fprintf(stderr, "velmorandix-icount: bad value for %s: %s\n", arg.c_str(), value);
      return 2;
    }
  }

  if (calibrate > 0) {
    MeasuredLoop(static_cast<uint64_t>(calibrate));
    printf("calibration: a loop of %llu instructions\n",
           static_cast<unsigned long long>(8 * static_cast<uint64_t>(calibrate) + 2));
    return 0;
  }

#ifdef VMX_ICOUNT_LIBYUV
  if (!peer.empty()) return CountPeer(frame, frameName, angle, nnVersion, warm, measure);
#endif
  if (level == "plain") {
    vmx::ForcePlainKernels(true);
  } else {
    vmx::LimitKernels(level == "base" ? vmx::KernelLevel::kBase : vmx::KernelLevel::kBest);
  }
  if (!warmName.empty() && warm < 1) {
    fprintf(stderr, "velmorandix-icount: --first-of-size needs at least one warm frame\n");
    return 2;
  }

  Ours ours(frame, static_cast<int>(angle), static_cast<int>(nnVersion));
  if (!ours.Ok()) {
    fprintf(stderr, "velmorandix-icount: SegInit failed\n");
    return 1;
  }
  Scene measured(frame);
  std::unique_ptr<Scene> other;
  if (!warmName.empty()) other.reset(new Scene(warmFrame));
  Scene* const warmScene = other != nullptr ? other.get() : &measured;

  bool settled = false;
  const long warmed = Warm(&ours, warmScene, static_cast<int>(angle), warm, most, &settled);
  if (warmed < 0) return 1;
  if (!settled && most > warm) {
    fprintf(stderr, "velmorandix-icount: the handle still changed in warm frame %ld\n", warmed);
  }
  for (long k = 0; k < measure; ++k) {
    measured.Rewrite();
    ours.Describe(measured.g, static_cast<int>(angle), measured.frame.bytes());
    if (MeasuredFrame(&ours) != 0) {
      fprintf(stderr, "velmorandix-icount: measured frame %ld failed\n", k);
      return 1;
    }
  }
  // The kernels the level let run, as the library chose them.
  const char* kernels = !vmx::UseSimd()  ? "plain"
                        : vmx::UseAvx2() ? "avx2"
#if defined(__x86_64__)
                                         : "sse2";
#else
                                         : "neon";
#endif
  printf(
      "measured: %ld frames %s angle %ld nnVersion %ld level %s (kernels %s), after %ld warm "
      "frames%s%s (%s)\n",
      measure, frameName.c_str(), angle, nnVersion, level.c_str(), kernels, warmed,
      warmName.empty() ? "" : " of ", warmName.c_str(),
      settled ? "the handle settled" : "the handle did not settle");
  PrintDigest(ours);
  return 0;
}
