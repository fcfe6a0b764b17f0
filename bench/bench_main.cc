// velmorandix-bench: the library against OpenCV, libyuv and the memory floor in one run.
// By default in camera mode (bench/camera.cc): cold frames and buffers, one pinned thread, one
// markdown table. With --hot, Google Benchmark's hot loop over one cached frame per pipeline and
// per stage, then its tables, labelled as hot-loop figures.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "bench/bench_frames.h"
#include "bench/camera.h"
#include "platform/log_api.h"

namespace vmxbench {
void RegisterOurs();
void RegisterPeers();
}  // namespace vmxbench

namespace {

// Every frame logs its timing lines; formatting them is part of the library's cost, printing
// them is not.
void DropLine(const __android_logger_data*, const char*) {}

// Keeps each benchmark's time per iteration in milliseconds: the median when repeated.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  TableReporter() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions, the library reports every repetition and then the aggregates, so only
      // the median is kept; a benchmark run once has no aggregates and its single iteration run
      // stands in.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      // The multipliers are units per second, so a run of 2500000 ns becomes 2500000 * 1e3 / 1e9 =
      // 2.5 ms.
      const double ms = run.GetAdjustedRealTime() *
                        benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                        benchmark::GetTimeUnitMultiplier(run.time_unit);
      // function_name leaves out suffixes such as the repetition count, so the key stays the plain
      // name that PrintTables looks up.
      times[run.run_name.function_name] = ms;
    }
  }
  std::map<std::string, double> times;
};

// Returns -1 for a benchmark that has no recorded time, for instance one left out by a filter; Ms
// and Ratio turn that into "-".
double Find(const std::map<std::string, double>& times, const std::string& name) {
  auto it = times.find(name);
  return it == times.end() ? -1.0 : it->second;
}

std::string Ms(double ms) {
  char text[32];
  if (ms < 0) return "-";
  snprintf(text, sizeof(text), "%.3f", ms);
  return text;
}

std::string Ratio(double a, double b) {
  char text[32];
  if (a < 0 || b <= 0) return "-";
  snprintf(text, sizeof(text), "%.2f", a / b);
  return text;
}

void PrintTables(const std::map<std::string, double>& times) {
  const double floor = Find(times, "Pipeline/floor");
  // The byte count is two RGB-sized outputs plus a float mask: 2 * 714432 + 14884 * 4 = 1488400.
  printf(
      "\nHOT LOOP (one frame, in the caches; not the camera's case): time per frame in ms "
      "(median), single thread; floor = memcpy of the %zu bytes a frame must write: %s ms\n\n",
      2 * vmxbench::kRgb + vmxbench::kMask * 4, Ms(floor).c_str());
  printf("%-24s %5s %3s %9s %9s %9s %11s %11s %10s\n", "frame", "angle", "nn", "ours", "opencv",
         "libyuv", "ours/opencv", "ours/libyuv", "ours/floor");
  for (const vmxbench::FrameGeometry& g : vmxbench::Geometries()) {
    for (int angle : {0, 90}) {
      for (int version : {1, 2}) {
        // Gives for example "640x480/a0/v1"; it must match the registered names exactly, or the
        // lookup misses and the cell shows "-".
        const std::string tail =
            std::string(g.name) + "/a" + std::to_string(angle) + "/v" + std::to_string(version);
        const double ours = Find(times, "Pipeline/ours/" + tail);
        const double opencv = Find(times, "Pipeline/opencv/" + tail);
        const double libyuv = Find(times, "Pipeline/libyuv/" + tail);
        // A row is dropped only when all three pipelines are missing, so a filtered run still
        // shows partial rows.
        if (ours < 0 && opencv < 0 && libyuv < 0) continue;
        printf("%-24s %5d %3d %9s %9s %9s %11s %11s %10s\n", g.name, angle, version,
               Ms(ours).c_str(), Ms(opencv).c_str(), Ms(libyuv).c_str(),
               Ratio(ours, opencv).c_str(), Ratio(ours, libyuv).c_str(),
               Ratio(ours, floor).c_str());
      }
    }
  }
  printf(
      "\nHOT LOOP, stages alone in ms (stages after the resize see 488 x 488 from a 1920 x 1080 "
      "frame)\n\n");
  for (const auto& [name, ms] : times) {
    // rfind from position 0 can match only at the start, making this a prefix test; + 6 skips
    // "Stage/". The map yields the stages in name order.
    if (name.rfind("Stage/", 0) == 0) printf("%-46s %9s\n", name.c_str() + 6, Ms(ms).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  __android_log_set_logger(DropLine);
  bool hot = false;
  int cpu = -1;
  // Arguments not consumed here are moved down in place behind argv[0], so "--hot --cpu=2 --x"
  // leaves only "--x" with argc 2. The chosen mode parses them and rejects what it does not know.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--hot") == 0) {
      hot = true;
    } else if (strncmp(argv[i], "--cpu=", 6) == 0) {
      cpu = atoi(argv[i] + 6);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  // With -1 the current core is taken; the returned number is the core actually pinned, which both
  // modes print.
  cpu = vmxbench::PinToOneCore(cpu);
  if (!hot) return vmxbench::RunCameraMode(argc, argv, cpu);
  vmxbench::RegisterOurs();
  vmxbench::RegisterPeers();
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows from argv, so whatever is left is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  printf(
      "HOT LOOP on cpu %d (pinned, one thread): every benchmark repeats one frame whose bytes "
      "stay in the caches; these are not the camera's figures (run without --hot for those).\n",
      cpu);
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The times are filled in by ReportRuns while the benchmarks run, so the tables can only come
  // afterwards.
  PrintTables(reporter.times);
  benchmark::Shutdown();
  return 0;
}
