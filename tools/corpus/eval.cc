// The eval run: items started as processes of their own, a bounded number at a time.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "tools/corpus/corpus.h"
#include "tools/corpus/files.h"
#include "tools/corpus/index.h"
#include "tools/corpus/item_record.h"
#include "tools/common/instance.h"

extern char** environ;

namespace vmx {
namespace tool {

namespace {

using nlohmann::json;

void Say(const std::string& line) { fprintf(stderr, "velmorandix-seg: %s\n", line.c_str()); }

volatile sig_atomic_t gStop = 0;
void OnStop(int signal) { gStop = signal; }

struct EvalArguments {
  std::string source, out, model;
  std::vector<std::string> merge;
  std::vector<std::string> itemOptions;  // after "--": for every item
  int jobs = 0, threads = 0;
  int shardK = 1, shardN = 1;
  bool merging = false;
};

bool WholeNumber(const std::string& text, int low, int high, int* value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int parsed = atoi(text.c_str());
  if (parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

bool ParseEval(int argc, const char* const* argv, EvalArguments* args, bool* help,
               std::string* error) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      *help = true;
      return true;
    }
    if (arg == "--") {
      args->itemOptions.assign(argv + i + 1, argv + argc);
      break;
    }
    if (arg == "--merge") {
      args->merging = true;
      continue;
    }
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      if (!arg.empty() && arg[0] == '-') {
        *error = "unknown option '" + arg + "' for eval";
        return false;
      }
      positional.push_back(arg);
      continue;
    }
    std::string value;
    const size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      *error = "option " + arg + " needs a value";
      return false;
    }
    bool ok = true;
    const char* expected = "";
    if (arg == "--out") {
      args->out = value;
      ok = !value.empty();
      expected = "a directory";
    } else if (arg == "--model") {
      args->model = value;
      ok = !value.empty();
      expected = "a file";
    } else if (arg == "--jobs") {
      ok = WholeNumber(value, 1, 256, &args->jobs);
      expected = "a count from 1 to 256";
    } else if (arg == "--threads") {
      ok = WholeNumber(value, 1, 256, &args->threads);
      expected = "a count from 1 to 256";
    } else if (arg == "--shard") {
      const size_t slash = value.find('/');
      ok = slash != std::string::npos &&
           WholeNumber(value.substr(slash + 1), 1, 100000, &args->shardN) &&
           WholeNumber(value.substr(0, slash), 1, args->shardN, &args->shardK);
      expected = "K/N with 1 <= K <= N";
    } else {
      *error = "unknown option '" + arg + "' for eval";
      return false;
    }
    if (!ok) {
      *error = "bad value '" + value + "' for " + arg + ": expected " + expected;
      return false;
    }
  }
  if (args->out.empty()) {
    *error = "eval needs --out DIR";
    return false;
  }
  if (args->merging) {
    if (positional.empty()) {
      *error = "eval --merge takes the output folders of the shards";
      return false;
    }
    if (args->shardN != 1 || !args->itemOptions.empty() || !args->model.empty()) {
      *error = "eval --merge takes folders and --out only";
      return false;
    }
    args->merge = positional;
    return true;
  }
  if (positional.size() != 1) {
    *error = "eval takes one corpus folder or manifest";
    return false;
  }
  args->source = positional[0];
  for (const std::string& option : args->itemOptions) {
    if (option == "--out" || option.rfind("--out=", 0) == 0 || option == "--json") {
      *error = "the option " + option + " is eval's own";
      return false;
    }
  }
  return true;
}

// The environment of this process with VMX_ADAPTER_THREADS set to |threads|.
std::vector<std::string> ChildEnvironment(int threads) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (strncmp(*entry, "VMX_ADAPTER_THREADS=", 20) != 0) env.push_back(*entry);
  }
  env.push_back("VMX_ADAPTER_THREADS=" + std::to_string(threads));
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(&s[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// Options that apply to clips only, which the tool refuses for a photo: given for every item, a
// photo does without them.
bool ClipOnly(const std::string& option) {
  for (const char* name : {"--no-video", "--no-report", "--start", "--every", "--flicker"}) {
    const size_t length = strlen(name);
    if (option.compare(0, length, name) == 0 && (option.size() == length || option[length] == '='))
      return true;
  }
  return false;
}

// |options| for an item of |kind|: a photo's without the clip options (and their values).
std::vector<std::string> OptionsFor(const std::vector<std::string>& options,
                                    CorpusItem::Kind kind) {
  if (kind == CorpusItem::Kind::kClip) return options;
  std::vector<std::string> kept;
  for (size_t i = 0; i < options.size(); ++i) {
    if (!ClipOnly(options[i])) {
      kept.push_back(options[i]);
    } else if (options[i].find('=') == std::string::npos && options[i] != "--no-video" &&
               options[i] != "--no-report") {
      ++i;  // its value
    }
  }
  return kept;
}

struct Running {
  const CorpusItem* item;
  std::string folder;
  json key;
  std::chrono::steady_clock::time_point start;
};

}  // namespace

const char* EvalUsage() {
  return "usage: velmorandix-seg eval DIR|MANIFEST --out DIR [--jobs N] [--shard K/N]\n"
         "                           [--model FILE] [--threads N] [-- OPTION...]\n"
         "       velmorandix-seg eval --merge DIR... --out DIR\n"
         "\n"
         "Segments every photo and clip under DIR (or listed in MANIFEST, a JSON file:\n"
         "{\"items\": [{\"input\": PATH, \"truth\": PATH, \"options\": [...], \"id\": NAME}]},\n"
         "paths relative to it), each in a process of its own, into --out:\n"
         "  items/ID/        the item's outputs as velmorandix-seg writes them, with\n"
         "                   run.jsonl (its --json lines), run.log (its standard error)\n"
         "                   and item.json (its record); ID is its path under DIR\n"
         "  index.json       every item, sorted, with the corpus totals: frames, person\n"
         "                   share, J and F when scored, flicker; no times, so that one\n"
         "                   run and merged shards give the same bytes\n"
         "  timings.json     the times: library frames per second, wall time, threads\n"
         "  index.html       a table of both that sorts by a column when its header is\n"
         "                   clicked, with a link to each item's report\n"
         "A file's truth sits beside it in a folder named truth: NAME.png for a photo\n"
         "NAME.EXT; a folder NAME of NNNN.png or a mask clip NAME.* for a clip. Folders\n"
         "named truth hold no items.\n"
         "  --jobs N         items at a time (default: the cores idle when it starts)\n"
         "  --threads N      each item's adapter threads (default: the idle cores over\n"
         "                   the jobs, at most 4)\n"
         "  --shard K/N      only the items K, K+N, K+2N, ... (from 1, in ID order)\n"
         "  --model FILE     the model for every item\n"
         "  -- OPTION...     velmorandix-seg options for every item\n"
         "An item that succeeded before with the same input, truth, model and options\n"
         "(sizes and modification times) is not run again; one that failed, crashed or\n"
         "was stopped is. Ctrl-C or SIGTERM stops the items running and starts no more.\n"
         "Clip options given for every item are left out for photos.\n"
         "--merge joins the --out folders of shards into one (their items copied).\n"
         "Exit status: 0 when every item succeeded, 1 when one failed or crashed, 2\n"
         "for bad options, 130 when stopped.\n";
}

int RunEval(int argc, const char* const* argv, const std::string& self,
            const std::string& defaultModel) {
  EvalArguments args;
  bool help = false;
  std::string error;
  if (!ParseEval(argc, argv, &args, &help, &error)) {
    Say(error);
    fprintf(stderr, "Try 'velmorandix-seg eval --help'.\n");
    return 2;
  }
  if (help) {
    fputs(EvalUsage(), stdout);
    return 0;
  }
  if (args.merging) return RunMerge(args.merge, args.out);

  std::vector<CorpusItem> items;
  if (IsDirectory(args.source)) {
    // The output folder may sit inside the corpus: its items are not the corpus's.
    std::string skip;
    char source[PATH_MAX], out[PATH_MAX];
    if (realpath(args.source.c_str(), source) != nullptr && MakeFolders(args.out, &error) &&
        realpath(args.out.c_str(), out) != nullptr) {
      const std::string s = source, o = out;
      if (o.size() > s.size() && o.compare(0, s.size(), s) == 0 && o[s.size()] == '/')
        skip = o.substr(s.size() + 1);
    }
    int ignored = 0;
    items = FindCorpusItems(args.source, skip, &ignored);
    if (ignored > 0) {
      printf("%d file(s) under %s are neither photos nor clips%s: left out\n", ignored,
             EscapeBytes(args.source, false).c_str(),
#if VMX_HAVE_FFMPEG
             ""
#else
             " (this build reads no clips)"
#endif
      );
    }
  } else if (IsRegularFile(args.source)) {
    if (!ReadManifest(args.source, &items, &error)) {
      Say(error);
      return 2;
    }
  } else {
    Say(EscapeBytes(args.source, false) + ": neither a folder nor a manifest");
    return 2;
  }
  if (items.empty()) {
    Say("no photos or clips in " + EscapeBytes(args.source, false));
    return 1;
  }
  if (!MakeFolders(args.out + "/items", &error)) {
    Say(error);
    return 1;
  }
  std::string model = args.model;
  if (model.empty()) model = defaultModel;
  char resolved[PATH_MAX];
  if (model.empty()) {
    Say("no model: give --model FILE");
    return 2;
  }
  if (realpath(model.c_str(), resolved) == nullptr) {
    Say("model " + EscapeBytes(model, false) + ": " + strerror(errno));
    return 2;
  }
  if (!IsRegularFile(resolved)) {
    Say("model " + EscapeBytes(model, false) + ": not a file");
    return 2;
  }
  model = resolved;

  const size_t corpusItems = items.size();
  std::vector<CorpusItem> mine;
  for (size_t i = 0; i < items.size(); ++i) {
    if (static_cast<int>(i % static_cast<size_t>(args.shardN)) + 1 == args.shardK)
      mine.push_back(items[i]);
  }
  const int idle = args.jobs > 0 && args.threads > 0 ? 1 : std::max(1, IdleCores(100));
  const int jobs = args.jobs > 0 ? args.jobs : idle;
  const int threads = args.threads > 0 ? args.threads : std::max(1, std::min(4, idle / jobs));

  // What each item's run depends on, and the items done before with the same.
  std::vector<json> records;
  std::vector<const CorpusItem*> queue;
  std::map<const CorpusItem*, json> keys;
  for (const CorpusItem& item : mine) {
    std::vector<std::string> options = OptionsFor(args.itemOptions, item.kind);
    options.insert(options.end(), item.options.begin(), item.options.end());
    json escaped = json::array();
    for (const std::string& option : options) escaped.push_back(EscapeBytes(option, true));
    json key = {{"input", FileIdentity(item.input)},
                {"model", {{"path", EscapeBytes(model, true)}, {"file", FileIdentity(model)}}},
                {"options", escaped},
                {"truth", item.truth.empty() ? json(nullptr) : FileIdentity(item.truth)}};
    keys[&item] = key;
    json record;
    const std::string folder = args.out + "/items/" + UnescapeBytes(item.id);
    if (ReadJsonFile(folder + "/item.json", &record, &error) && record.is_object() &&
        record.value("key", json()) == key && record.value("status", "") == "ok") {
      records.push_back(record);
    } else {
      queue.push_back(&item);
    }
  }
  const size_t before = records.size();
  if (!queue.empty()) {
    printf("%zu item(s) to run, %d at a time, %d adapter thread(s) each%s\n", queue.size(), jobs,
           threads, before ? (", " + std::to_string(before) + " done before").c_str() : "");
  } else {
    printf("all %zu item(s) done before\n", before);
  }
  fflush(stdout);

  struct sigaction action = {}, previous[2] = {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous[0]);
  sigaction(SIGTERM, &action, &previous[1]);
  gStop = 0;

  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> environment = ChildEnvironment(threads);
  std::vector<char*> envp = Pointers(environment);
  std::map<pid_t, Running> running;
  size_t next = 0, finished = 0;
  int failures = 0;
  bool forwarded = false;
  while (next < queue.size() || !running.empty()) {
    while (!gStop && next < queue.size() && static_cast<int>(running.size()) < jobs) {
      const CorpusItem& item = *queue[next++];
      Running run{&item, args.out + "/items/" + UnescapeBytes(item.id), keys[&item],
                  std::chrono::steady_clock::now()};
      // A run starts from an empty folder: nothing of an earlier one passes for its output.
      remove((run.folder + "/item.json").c_str());
      if (!RemoveTree(run.folder, &error) || !MakeFolders(run.folder, &error)) {
        Say(error);
        ++failures;
        continue;
      }
      std::vector<std::string> command = {self};
      for (const json& option : run.key["options"])
        command.push_back(UnescapeBytes(option.get<std::string>()));
      command.insert(command.end(), {"--json", "--model", model, "--out", run.folder});
      if (!item.truth.empty()) command.insert(command.end(), {"--truth", item.truth});
      command.insert(command.end(), {"--", item.input});
      std::vector<char*> argvChild = Pointers(command);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, (run.folder + "/run.jsonl").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_addopen(&actions, 2, (run.folder + "/run.log").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
      pid_t pid = 0;
      const int spawned =
          posix_spawn(&pid, self.c_str(), &actions, nullptr, argvChild.data(), envp.data());
      posix_spawn_file_actions_destroy(&actions);
      if (spawned != 0) {
        Say("cannot start " + EscapeBytes(self, false) + ": " + strerror(spawned));
        ++failures;
        continue;
      }
      running[pid] = run;
    }
    if (running.empty()) break;
    if (gStop && !forwarded) {
      // Items started by a job scheduler get its SIGTERM through this process only.
      for (const auto& child : running) kill(child.first, gStop);
      forwarded = true;
    }
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const auto found = running.find(pid);
    if (found == running.end()) continue;
    const Running run = found->second;
    running.erase(found);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - run.start).count();
    const bool stopped = gStop && (!WIFEXITED(status) || WEXITSTATUS(status) != 0);
    ++finished;
    if (stopped) {
      printf("[%zu/%zu] %s: stopped\n", finished, queue.size(), run.item->id.c_str());
      continue;  // no record: the next run starts it again
    }
    json record = ItemRecord(*run.item, run.folder, run.key, status, threads, seconds);
    if (!WriteFileAtomically(run.folder + "/item.json", JsonText(record), &error)) Say(error);
    const std::string outcome = record["status"].get<std::string>();
    if (outcome != "ok") ++failures;
    std::string line = "[" + std::to_string(finished) + "/" + std::to_string(queue.size()) + "] " +
                       run.item->id + ": " + outcome;
    if (record.contains("frames")) line += ", " + record["frames"].dump() + " frame(s)";
    if (record.contains("jf_mean") && record["jf_mean"].is_number()) {
      char text[32];
      snprintf(text, sizeof(text), ", J&F %.3f", record["jf_mean"].get<double>());
      line += text;
    }
    char text[32];
    snprintf(text, sizeof(text), " (%.1f s)", seconds);
    line += text;
    if (record.contains("error")) line += ": " + record["error"].get<std::string>();
    printf("%s\n", line.c_str());
    fflush(stdout);
    records.push_back(record);
  }
  sigaction(SIGINT, &previous[0], nullptr);
  sigaction(SIGTERM, &previous[1], nullptr);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  json shard = nullptr;
  if (args.shardN > 1) {
    shard = {{"k", args.shardK}, {"n", args.shardN}, {"corpus_items", corpusItems}};
  }
  // Items not done (stopped before their end) are listed as pending.
  for (const CorpusItem& item : mine) {
    bool done = false;
    for (const json& record : records) done = done || record["id"] == item.id;
    if (!done) {
      records.push_back({{"id", item.id},
                         {"kind", item.kind == CorpusItem::Kind::kPhoto ? "photo" : "clip"},
                         {"status", "pending"}});
    }
  }
  if (!WriteIndex(args.out, records, shard, &error)) {
    Say(error);
    return 1;
  }
  printf("%zu item(s) run in %.1f s, %d failed; %s/index.html\n", finished, wall, failures,
         EscapeBytes(args.out, false).c_str());
  if (gStop) return 130;
  return failures == 0 ? 0 : 1;
}

}  // namespace tool
}  // namespace vmx
