#include "tools/corpus/item_record.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include "tools/common/instance.h"
#include "tools/corpus/files.h"

namespace vmx {
namespace tool {

namespace {

using nlohmann::json;

// 64-bit FNV-1a, for the resume key of a truth folder.
uint64_t Fnv(uint64_t hash, const std::string& bytes) {
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

}  // namespace

json FileIdentity(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return nullptr;
  if (!S_ISDIR(info.st_mode)) {
    return {{"size", static_cast<uint64_t>(info.st_size)},
            {"mtime_ns",
             static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec}};
  }
  uint64_t hash = 14695981039346656037ull;
  for (const std::string& file : ListFiles(path)) {
    struct stat entry;
    if (stat((path + "/" + file).c_str(), &entry) != 0) continue;
    hash = Fnv(hash, file + "\n" + std::to_string(entry.st_size) + "\n" +
                         std::to_string(entry.st_mtim.tv_sec) + "." +
                         std::to_string(entry.st_mtim.tv_nsec) + "\n");
  }
  char text[24];
  snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
  return {{"files", text}};
}

namespace {

// What the item's standard error in |path| gave as the reason: its last line of the tool's own
// ("velmorandix-seg: ..."), else its last line.
std::string Reason(const std::string& path) {
  std::string text, last, own;
  if (!ReadWholeFile(path, &text)) return "";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (!line.empty()) last = line;
    if (line.rfind("velmorandix-seg: ", 0) == 0) own = line.substr(17);
    start = end + 1;
  }
  return EscapeBytes(own.empty() ? last : own, false);
}

// The machine the items run on, as a clip's summary names it, for a photo's record.
json Machine() {
  struct utsname name = {};
  uname(&name);
  std::string cpu;
  if (FILE* info = fopen("/proc/cpuinfo", "r")) {
    char line[512];
    while (fgets(line, sizeof(line), info) != nullptr) {
      const char* colon = strchr(line, ':');
      if (colon != nullptr && strncmp(line, "model name", 10) == 0) {
        cpu = colon + 1;
        break;
      }
    }
    fclose(info);
  }
  while (!cpu.empty() && (cpu.back() == '\n' || cpu.back() == ' ')) cpu.pop_back();
  while (!cpu.empty() && cpu.front() == ' ') cpu.erase(0, 1);
  return {{"system", EscapeBytes(std::string(name.sysname) + " " + name.release, false)},
          {"arch", EscapeBytes(name.machine, false)},
          {"cpu", EscapeBytes(cpu, false)},
          {"cores", UsableCores()}};
}

double Number(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<double>() : 0.0;
}

// The record of a finished item: its outcome and what its summary says.
}  // namespace

json ItemRecord(const CorpusItem& item, const std::string& folder, const json& key, int status,
                int threads, double seconds) {
  json record = {{"id", item.id},
                 {"kind", item.kind == CorpusItem::Kind::kPhoto ? "photo" : "clip"},
                 {"key", key}};
  record["options"] = key["options"];
  record["truth"] = !item.truth.empty();
  const std::string log = folder + "/run.log";
  json summary;
  std::string error;
  const bool summarised = ReadSummaryLine(folder + "/run.jsonl", &summary, &error);
  if (WIFEXITED(status)) {
    record["exit_status"] = WEXITSTATUS(status);
    record["status"] = WEXITSTATUS(status) == 0 ? "ok" : "failed";
    if (WEXITSTATUS(status) != 0) record["error"] = Reason(log);
  } else {
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    record["status"] = "crashed";
    record["signal"] = signal;
    record["error"] = std::string("ended by signal ") + std::to_string(signal) + " (" +
                      strsignal(signal) + ")" +
                      (signal == SIGKILL ? ", as the kernel ends a process out of memory" : "");
  }
  json timing = {{"threads", std::to_string(threads)}, {"wall_s", seconds}};
  if (summarised) {
    const json means = summary.value("mean_ms", json::object());
    if (item.kind == CorpusItem::Kind::kPhoto) {
      record["frames"] = summary.value("frames", 0);
      record["failed_frames"] = summary.value("failed", 0);
      const double ms = Number(means, "SegProcess");
      timing["segprocess_ms"] = ms;
      timing["library_fps"] = ms > 0 ? 1000.0 / ms : 0.0;
    } else {
      record["frames"] = summary.value("frames", 0);
      record["failed_frames"] = summary.value("failed", 0);
      timing["segprocess_ms"] = Number(summary.value("median_ms", json::object()), "SegProcess");
      timing["library_fps"] = Number(summary, "library_fps");
      timing["fps"] = Number(summary, "fps");
      record["flicker_frames"] = summary.value("flicker_frames", json::array()).size();
      if (summary.contains("flicker_per_second")) {
        record["flicker_per_second"] = summary["flicker_per_second"];
      }
    }
    record["person_share"] = Number(summary, "mean_person_share");
    timing["init_ms"] = Number(summary, "init_ms");
    for (auto it = summary.begin(); it != summary.end(); ++it) {
      const std::string& name = it.key();
      if (name.rfind("j_", 0) == 0 || name.rfind("f_", 0) == 0 || name.rfind("jf_", 0) == 0 ||
          name == "dtssd_mean" || name == "changed_share_mean")
        record[name] = it.value();
    }
    timing["machine"] = summary.contains("machine") ? summary["machine"] : Machine();
  }
  record["timing"] = timing;
  // The item's own page: a clip's report, a photo's overlay.
  for (const std::string& file : ListFiles(folder, {}, {})) {
    if (file.find('/') != std::string::npos) continue;
    const bool report = file.size() > 12 && file.compare(file.size() - 12, 12, "-report.html") == 0;
    const bool overlay =
        file.size() > 12 && file.compare(file.size() - 12, 12, "-overlay.png") == 0;
    if (report || (overlay && !record.contains("report")))
      record["report"] = EscapeBytes(file, true);
  }
  return record;
}

}  // namespace tool
}  // namespace vmx
