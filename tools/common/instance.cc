#include "tools/common/instance.h"

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace vmx {
namespace tool {

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

namespace {

// Idle and total jiffies of each CPU in |set|, by number; false when /proc/stat is unreadable.
bool ReadCpuTimes(const cpu_set_t& set, std::vector<std::pair<double, double>>* times) {
  FILE* stat = fopen("/proc/stat", "r");
  if (stat == nullptr) return false;
  times->assign(CPU_SETSIZE, {0.0, 0.0});
  char line[512];
  bool any = false;
  while (fgets(line, sizeof(line), stat) != nullptr) {
    int cpu = -1;
    unsigned long long v[8] = {0};
    if (sscanf(line, "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &v[0], &v[1], &v[2],
               &v[3], &v[4], &v[5], &v[6], &v[7]) < 5 ||
        cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &set))
      continue;
    double total = 0.0;
    for (unsigned long long value : v) total += static_cast<double>(value);
    (*times)[cpu] = {static_cast<double>(v[3] + v[4]), total};  // idle and iowait
    any = true;
  }
  fclose(stat);
  return any;
}

// Of the cores in |set|, up to |most| no other run of the tool holds, locked for this process.
int ClaimCores(const cpu_set_t& set, int most) {
  const char* base = getenv("XDG_RUNTIME_DIR");
  const std::string dir = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") +
                          "/velmorandix-seg-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  struct stat info;
  // A directory someone else made or may write is not trusted with the claims.
  if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 077) != 0)
    return 0;
  int claimed = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && claimed < most; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    const std::string file = dir + "/cpu-" + std::to_string(cpu);
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ++claimed;  // the descriptor stays open: the lock lasts as long as the process
    } else {
      close(fd);
    }
  }
  return claimed;
}

}  // namespace

namespace {

double IdleShare(const cpu_set_t& set, int milliseconds) {
  std::vector<std::pair<double, double>> before, after;
  double idle = UsableCores();
  if (ReadCpuTimes(set, &before)) {
    usleep(static_cast<useconds_t>(milliseconds) * 1000);
    if (ReadCpuTimes(set, &after)) {
      idle = 0.0;
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        const double total = after[cpu].second - before[cpu].second;
        if (total > 0) idle += (after[cpu].first - before[cpu].first) / total;
      }
    }
  }
  return idle;
}

}  // namespace

int IdleCores(int milliseconds) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return static_cast<int>(IdleShare(set, milliseconds) + 0.5);
}

int PoolThreads(int most, int milliseconds) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  const int wanted = std::min(most, static_cast<int>(IdleShare(set, milliseconds) + 0.5));
  if (wanted <= 1) return 1;
  return std::max(1, ClaimCores(set, wanted));
}

SegHandle OpenInstance(const std::string& model, int nnVersion) {
  ModelInfo modelInfo = {};
  modelInfo.modelPath = model.c_str();
  modelInfo.nnVersion = nnVersion;
  SegInitParams init = {};
  init.modelInfo = &modelInfo;
  SegHandle handle = nullptr;
  if (SegInit(&handle, &init, sizeof(init)) != 0) {
    fprintf(stderr,
            "velmorandix-seg: the library could not load the model %s (its reasons are logged "
            "above)\n",
            model.c_str());
    return nullptr;
  }
  if (handle == nullptr) {
    fprintf(stderr,
            "velmorandix-seg: the library made no instance: its switch "
            "vendor.camera.kvo.Velmorandix.Bypass.enable is on, so it segments nothing\n");
  }
  return handle;
}

int32_t SegmentFrame(SegHandle handle, std::vector<uint8_t>& frame, uint32_t width, uint32_t height,
                     uint32_t stride, uint32_t scanline, int angle, std::vector<float>& mask,
                     std::vector<uint8_t>& rgb) {
  SegImage in = {}, maskImage = {}, rgbImage = {};
  in.width = width;
  in.height = height;
  in.stride = stride;
  in.scanline = scanline;
  in.format = 1;
  in.angle = angle;
  in.imageBuffer.ptr = frame.data();
  in.imageBuffer.size = frame.size();
  maskImage.imageBuffer.ptr = mask.data();
  maskImage.imageBuffer.size = mask.size() * sizeof(float);
  rgbImage.imageBuffer.ptr = rgb.data();
  rgbImage.imageBuffer.size = rgb.size();
  SegImage* outs[2] = {&maskImage, &rgbImage};
  SegProcessParams params = {};
  params.outImg = outs;
  params.outImgCnt = 2;
  params.inImg = &in;
  return SegProcess(handle, &params, sizeof(params));
}

}  // namespace tool
}  // namespace vmx
