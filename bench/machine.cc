#include "bench/machine.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace vmxbench {
namespace {

std::string ReadLine(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return "";
  char text[256] = "";
  if (fgets(text, sizeof(text), f) == nullptr) text[0] = '\0';
  fclose(f);
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// "32768K", "8M" or plain bytes, as sysfs writes cache sizes.
size_t ParseSize(const std::string& s) {
  char* end = nullptr;
  const unsigned long long n = strtoull(s.c_str(), &end, 10);
  if (end == s.c_str()) return 0;
  if (*end == 'K') return n << 10;
  if (*end == 'M') return n << 20;
  if (*end == 'G') return n << 30;
  return n;
}

struct Cache {
  int level;
  size_t bytes;
};

// The data and unified caches of |cpu|, from sysfs.
std::vector<Cache> Caches(int cpu) {
  std::vector<Cache> caches;
  for (int index = 0; index < 16; ++index) {
    const std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cache/index" +
                            std::to_string(index);
    const std::string type = ReadLine(dir + "/type");
    if (type.empty()) break;
    if (type == "Instruction") continue;
    caches.push_back({atoi(ReadLine(dir + "/level").c_str()), ParseSize(ReadLine(dir + "/size"))});
  }
  return caches;
}

}  // namespace

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;  // ms
}

std::string DescribeCaches(int cpu, size_t* lastLevel) {
  size_t llc = 0;
  int llcLevel = 0;
  std::string caches;
  for (const Cache& c : Caches(cpu)) {
    caches += (caches.empty() ? "" : ", ") + std::string("L") + std::to_string(c.level) + " " +
              std::to_string(c.bytes >> 10) + " KiB";
    if (c.level >= llcLevel) {
      llcLevel = c.level;
      llc = c.bytes;
    }
  }
  if (llc == 0) {
    const long l3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
    llc = l3 > 0 ? static_cast<size_t>(l3) : size_t{32} << 20;
    caches = "not in sysfs; last-level cache taken as " + std::to_string(llc >> 10) + " KiB";
  }
  *lastLevel = llc;
  return caches;
}

std::string CpuModel() {
  FILE* f = fopen("/proc/cpuinfo", "r");
  if (f == nullptr) return "unknown";
  char line[512];
  std::string model = "unknown";
  while (fgets(line, sizeof(line), f) != nullptr) {
    if (strncmp(line, "model name", 10) == 0) {
      const char* colon = strchr(line, ':');
      if (colon != nullptr) {
        model = colon + 1;
        while (!model.empty() && (model.front() == ' ')) model.erase(0, 1);
        while (!model.empty() && (model.back() == '\n')) model.pop_back();
      }
      break;
    }
  }
  fclose(f);
  return model;
}

}  // namespace vmxbench
