#include "tools/corpus/compare.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "tools/corpus/compare_pictures.h"
#include "tools/corpus/files.h"
#include "tools/corpus/html.h"
#include "tools/photos/image_io.h"
#include "tools/scoring/metrics.h"

namespace vmx {
namespace tool {

namespace {

using nlohmann::json;

constexpr size_t kPanels = 6;      // frames shown side by side on the page
constexpr int kPanelHeight = 240;  // pixels of each picture there

void Say(const std::string& line) { fprintf(stderr, "velmorandix-seg: %s\n", line.c_str()); }

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Fixed(double value, int decimals) {
  char text[48];
  snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

// The clip frame |key| (NAME-masks/NNNN.png) as NAME and NNNN; false for a photo's mask.
bool ClipFrameOf(const std::string& key, std::string* clip, int* frame) {
  const size_t at = key.rfind("-masks/");
  if (at == std::string::npos || !EndsWith(key, ".png")) return false;
  const std::string number = key.substr(at + 7, key.size() - 4 - at - 7);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  *clip = key.substr(0, at);
  *frame = atoi(number.c_str());
  return true;
}

// What a run folder says about its timings: a clip's summary or an eval item's record.
struct Timing {
  int frames = 0;
  double libraryFps = 0.0;
  double medianMs = 0.0;  // of SegProcess
  std::string threads;
  std::string machine;
};

std::string MachineText(const json& machine) {
  if (!machine.is_object()) return "";
  std::string text = machine.value("cpu", std::string());
  if (machine.contains("cores")) text += ", " + machine["cores"].dump() + " cores";
  text +=
      ", " + machine.value("arch", std::string()) + ", " + machine.value("system", std::string());
  return text;
}

double NumberAt(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<double>() : 0.0;
}

// The timings of |root| by the name of what was run: NAME of a clip's NAME-summary.json, the
// folder of an eval item.
std::map<std::string, Timing> FindTimings(const std::string& root,
                                          const std::vector<std::string>& files) {
  std::map<std::string, Timing> timings;
  std::set<std::string> itemFolders;
  for (const std::string& file : files) {
    if (file == "item.json" || EndsWith(file, "/item.json"))
      itemFolders.insert(file.substr(0, file.size() - std::min(file.size(), size_t{10})));
  }
  for (const std::string& file : files) {
    json value;
    std::string error;
    const bool item = file == "item.json" || EndsWith(file, "/item.json");
    if (!item && !EndsWith(file, "-summary.json")) continue;
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : file.substr(0, slash);
    if (!item && itemFolders.count(folder) != 0) continue;  // the item's record has the same
    if (!ReadJsonFile(root + "/" + file, &value, &error) || !value.is_object()) continue;
    Timing t;
    if (item) {
      const json timing = value.value("timing", json::object());
      if (!timing.is_object() || !timing.contains("library_fps")) continue;
      t.frames = value.value("frames", 0);
      t.libraryFps = NumberAt(timing, "library_fps");
      t.medianMs = NumberAt(timing, "segprocess_ms");
      t.threads = timing.value("threads", std::string());
      t.machine = MachineText(timing.value("machine", json::object()));
      timings[folder.empty() ? "." : folder] = t;
    } else {
      t.frames = value.value("frames", 0);
      t.libraryFps = NumberAt(value, "library_fps");
      t.medianMs = NumberAt(value.value("median_ms", json::object()), "SegProcess");
      const json machine = value.value("machine", json::object());
      t.threads = machine.is_object() ? machine.value("adapter_threads", std::string()) : "";
      t.machine = MachineText(machine);
      timings[file.substr(0, file.size() - 13)] = t;
    }
  }
  return timings;
}

struct Arguments {
  std::string a, b, out = "compare";
  double tolerance = 0.0;
};

bool ParseArguments(int argc, const char* const* argv, Arguments* args, bool* help,
                    std::string* error) {
  std::vector<std::string> runs;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      *help = true;
      return true;
    }
    if (arg == "--out" || arg == "--tolerance" || arg.rfind("--out=", 0) == 0 ||
        arg.rfind("--tolerance=", 0) == 0) {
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
      if (arg == "--out") {
        if (value.empty()) {
          *error = "bad value '' for --out: expected a directory";
          return false;
        }
        args->out = value;
      } else {
        char* end = nullptr;
        errno = 0;
        const double parsed = strtod(value.c_str(), &end);
        if (value.empty() || errno != 0 || *end != '\0' || !(parsed >= 0.0 && parsed <= 1.0)) {
          *error = "bad value '" + value + "' for --tolerance: expected a share from 0 to 1";
          return false;
        }
        args->tolerance = parsed;
      }
      continue;
    }
    if (arg == "--" && i + 1 < argc) {
      while (++i < argc) runs.push_back(argv[i]);
      break;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option '" + arg + "' for compare";
      return false;
    }
    runs.push_back(arg);
  }
  if (runs.size() != 2) {
    *error = "compare takes two run folders";
    return false;
  }
  args->a = runs[0];
  args->b = runs[1];
  return true;
}

json TimingJson(const Timing& t) {
  return {{"frames", t.frames},
          {"library_fps", t.libraryFps},
          {"segprocess_ms", t.medianMs},
          {"threads", t.threads},
          {"machine", EscapeBytes(t.machine, false)}};
}

}  // namespace

const char* CompareUsage() {
  return "usage: velmorandix-seg compare RUN_A RUN_B [--out DIR] [--tolerance X]\n"
         "\n"
         "Compares the masks of two output folders of the same inputs (two models, builds\n"
         "or options), frame by frame: NAME-mask-full.png of each photo or raw frame and\n"
         "NAME-masks/NNNN.png of each clip frame, in the folders and below them (so two\n"
         "eval folders compare item by item).\n"
         "  --out DIR      where compare.html, compare.json and the pictures of the\n"
         "                 frames that differ most go (default compare)\n"
         "  --tolerance X  a frame differs when its masks' bytes differ and, for X above\n"
         "                 0, their IoU is below 1 - X (default 0: any byte)\n"
         "A line on standard output names each frame that differs and each that only one\n"
         "run has. Timings are compared where both runs say they ran with the same\n"
         "threads on the same machine, and said not to be comparable otherwise.\n"
         "Exit status: 0 when no frame differs and both runs hold the same frames, 1\n"
         "otherwise, 2 for bad options or a folder with no masks.\n";
}

bool ReadMask(const std::string& path, Mask* mask, std::string* error) {
  Image image;
  if (!ReadPhoto(path, &image, error)) return false;
  mask->width = image.width;
  mask->height = image.height;
  mask->values.resize(size_t{static_cast<size_t>(image.width)} * image.height);
  for (size_t i = 0; i < mask->values.size(); ++i)
    mask->values[i] = image.pixels[i * static_cast<size_t>(image.channels)];
  return true;
}

std::vector<std::string> FindMasks(const std::string& root) {
  std::vector<std::string> masks;
  for (const std::string& file : ListFiles(root)) {
    std::string clip;
    int frame = 0;
    if (EndsWith(file, "-mask-full.png") || ClipFrameOf(file, &clip, &frame)) masks.push_back(file);
  }
  return masks;
}

void CompareMasks(const Mask& a, const Mask& b, double tolerance, FrameDifference* d) {
  d->sameSize = a.width == b.width && a.height == b.height;
  if (!d->sameSize) {
    d->identical = false;
    d->iou = 0.0;
    d->f = 0.0;
    d->changed = 0;
    d->differs = true;
    return;
  }
  uint64_t both = 0, either = 0;
  for (size_t i = 0; i < a.values.size(); ++i) {
    const bool pa = a.values[i] != 0, pb = b.values[i] != 0;
    both += pa && pb;
    either += pa || pb;
  }
  d->identical = a.values == b.values;
  d->changed = either - both;
  d->iou = either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
  // F is symmetric: which run stands for the truth does not matter.
  const scoring::Boundary boundaryA =
      scoring::FindBoundary(a.values.data(), a.width, a.height, a.width);
  const scoring::Boundary boundaryB =
      scoring::FindBoundary(b.values.data(), b.width, b.height, b.width);
  d->f =
      scoring::BoundaryF(boundaryA, boundaryB, scoring::DefaultBoundaryRadius(a.width, a.height));
  d->differs = !d->identical && (tolerance == 0.0 || d->iou < 1.0 - tolerance);
}

int RunCompare(int argc, const char* const* argv) {
  Arguments args;
  bool help = false;
  std::string error;
  if (!ParseArguments(argc, argv, &args, &help, &error)) {
    Say(error);
    fprintf(stderr, "Try 'velmorandix-seg compare --help'.\n");
    return 2;
  }
  if (help) {
    fputs(CompareUsage(), stdout);
    return 0;
  }
  for (const std::string* run : {&args.a, &args.b}) {
    if (!IsDirectory(*run)) {
      Say(EscapeBytes(*run, false) + ": not a directory");
      return 2;
    }
  }
  const std::vector<std::string> masksA = FindMasks(args.a), masksB = FindMasks(args.b);
  for (const auto& run : {std::make_pair(&args.a, &masksA), std::make_pair(&args.b, &masksB)}) {
    if (run.second->empty()) {
      Say(EscapeBytes(*run.first, false) +
          ": no masks (NAME-mask-full.png, NAME-masks/NNNN.png) in it or below it");
      return 2;
    }
  }
  std::map<std::string, FrameDifference> frames;
  for (const std::string& key : masksA) frames[key].inA = true;
  for (const std::string& key : masksB) frames[key].inB = true;

  std::vector<FrameDifference*> differing, onlyA, onlyB;
  int compared = 0, unreadable = 0;
  for (auto& entry : frames) {
    FrameDifference& d = entry.second;
    d.key = entry.first;
    if (!d.inA || !d.inB) {
      (d.inA ? onlyA : onlyB).push_back(&d);
      d.differs = true;
      continue;
    }
    Mask a, b;
    if (!ReadMask(args.a + "/" + d.key, &a, &error) ||
        !ReadMask(args.b + "/" + d.key, &b, &error)) {
      Say(error);
      ++unreadable;
      d.differs = true;
      differing.push_back(&d);
      continue;
    }
    CompareMasks(a, b, args.tolerance, &d);
    ++compared;
    if (d.differs) differing.push_back(&d);
  }

  for (const FrameDifference* d : differing) {
    printf("differs: %s (IoU %.4f, F %.4f%s)\n", EscapeBytes(d->key, false).c_str(), d->iou, d->f,
           d->sameSize ? "" : ", sizes differ");
  }
  for (const FrameDifference* d : onlyA)
    printf("only in %s: %s\n", EscapeBytes(args.a, false).c_str(),
           EscapeBytes(d->key, false).c_str());
  for (const FrameDifference* d : onlyB)
    printf("only in %s: %s\n", EscapeBytes(args.b, false).c_str(),
           EscapeBytes(d->key, false).c_str());

  // The frames that differ most first; the name settles ties, so the page is the same every time.
  std::vector<FrameDifference*> worst = differing;
  std::stable_sort(
      worst.begin(), worst.end(),
      [](const FrameDifference* x, const FrameDifference* y) { return x->iou < y->iou; });

  if (!MakeFolders(args.out + "/frames", &error)) {
    Say(error);
    return 1;
  }
  // The clip frames among those shown, with their pictures from each run's overlay clip.
  std::map<std::string, std::set<int>> shownFrames;
  for (size_t i = 0; i < worst.size() && i < kPanels; ++i) {
    std::string clip;
    int number = 0;
    if (ClipFrameOf(worst[i]->key, &clip, &number)) shownFrames[clip].insert(number);
  }
  std::map<std::string, std::map<int, Image>> picturesA, picturesB;
  for (const auto& clip : shownFrames) {
    picturesA[clip.first] =
        OverlayPictures(args.a + "/" + clip.first + "-overlay.mp4", clip.second);
    picturesB[clip.first] =
        OverlayPictures(args.b + "/" + clip.first + "-overlay.mp4", clip.second);
  }
  std::vector<std::pair<std::string, std::string>> panels;  // frame, picture
  for (const FrameDifference* d : worst) {
    if (panels.size() == kPanels) break;
    Mask a, b;
    if (!d->sameSize || !ReadMask(args.a + "/" + d->key, &a, &error) ||
        !ReadMask(args.b + "/" + d->key, &b, &error))
      continue;
    std::vector<Image> pictures;
    std::string clip;
    int number = 0;
    if (!ClipFrameOf(d->key, &clip, &number)) {
      const std::string stem = d->key.substr(0, d->key.size() - 14);
      Image overlayA, overlayB;
      std::string why;
      if (ReadPhoto(args.a + "/" + stem + "-overlay.png", &overlayA, &why) &&
          ReadPhoto(args.b + "/" + stem + "-overlay.png", &overlayB, &why)) {
        pictures.push_back(overlayA);
        pictures.push_back(overlayB);
      }
    }
    if (ClipFrameOf(d->key, &clip, &number)) {
      const auto pictureA = picturesA[clip].find(number), pictureB = picturesB[clip].find(number);
      if (pictureA != picturesA[clip].end() && pictureB != picturesB[clip].end()) {
        pictures.push_back(pictureA->second);
        pictures.push_back(pictureB->second);
        a = Stretch(a, pictureA->second.width, pictureA->second.height);
        b = Stretch(b, pictureA->second.width, pictureA->second.height);
      }
    }
    pictures.push_back(DifferenceImage(a, b));
    const std::string file = "frames/" + std::to_string(panels.size()) + ".png";
    if (!WritePng(args.out + "/" + file, SideBySide(pictures, kPanelHeight), &error)) {
      Say(error);
      return 1;
    }
    panels.emplace_back(d->key, file);
  }

  const std::map<std::string, Timing> timingsA = FindTimings(args.a, ListFiles(args.a));
  const std::map<std::string, Timing> timingsB = FindTimings(args.b, ListFiles(args.b));
  std::set<std::string> timed;
  for (const auto& t : timingsA) timed.insert(t.first);
  for (const auto& t : timingsB) timed.insert(t.first);

  const size_t total = frames.size();
  const bool passed = differing.empty() && onlyA.empty() && onlyB.empty() && unreadable == 0;
  json summary = {
      {"run_a", EscapeBytes(args.a, false)},
      {"run_b", EscapeBytes(args.b, false)},
      {"tolerance", args.tolerance},
      {"frames", total},
      {"compared", compared},
      {"differing", differing.size() + onlyA.size() + onlyB.size()},
      {"differing_share",
       total ? static_cast<double>(differing.size() + onlyA.size() + onlyB.size()) / total : 0.0},
      {"passed", passed}};
  json perFrame = json::array(), onlyInA = json::array(), onlyInB = json::array(),
       worstJson = json::array();
  for (const auto& entry : frames) {
    const FrameDifference& d = entry.second;
    if (!d.inA || !d.inB) continue;
    perFrame.push_back({{"frame", EscapeBytes(d.key, false)},
                        {"iou", d.iou},
                        {"f", d.f},
                        {"changed_pixels", d.changed},
                        {"differs", d.differs}});
  }
  for (const FrameDifference* d : onlyA) onlyInA.push_back(EscapeBytes(d->key, false));
  for (const FrameDifference* d : onlyB) onlyInB.push_back(EscapeBytes(d->key, false));
  for (const auto& panel : panels)
    worstJson.push_back({{"frame", EscapeBytes(panel.first, false)}, {"picture", panel.second}});
  summary["per_frame"] = perFrame;
  summary["only_in_a"] = onlyInA;
  summary["only_in_b"] = onlyInB;
  summary["worst"] = worstJson;

  // The page.
  const std::string nameA = HtmlText(EscapeBytes(args.a, false)),
                    nameB = HtmlText(EscapeBytes(args.b, false));
  std::string page =
      PageStart("compare " + EscapeBytes(args.a, false) + " " + EscapeBytes(args.b, false));
  page += "<h1>" + nameA + " against " + nameB + "</h1>\n<p id=verdict>";
  page += passed ? "No frame differs"
                 : std::to_string(summary["differing"].get<size_t>()) + " of " +
                       std::to_string(total) + " frames differ";
  page += args.tolerance == 0.0 ? " (tolerance 0: any byte)."
                                : " (tolerance " + Fixed(args.tolerance, 4) + ": IoU below " +
                                      Fixed(1.0 - args.tolerance, 4) + ").";
  page += " " + std::to_string(compared) + " frames compared; " + std::to_string(onlyA.size()) +
          " only in A, " + std::to_string(onlyB.size()) + " only in B.</p>\n";
  if (!panels.empty()) {
    page +=
        "<h2>The frames that differ most</h2>\n<p class=note>A's overlay, B's overlay (a "
        "clip's from its overlay clip, where both runs wrote one), then the masks (grey: person "
        "in both, orange: in A only, blue: in B only), as the input stores its pictures.</p>\n";
    for (const auto& panel : panels) {
      const FrameDifference& d = frames[panel.first];
      page += "<figure><img src=\"" + UrlPath(panel.second) + "\" alt=\"\"><figcaption>" +
              HtmlText(EscapeBytes(d.key, false)) + ": IoU " + Fixed(d.iou, 4) + ", F " +
              Fixed(d.f, 4) + ", " + std::to_string(d.changed) +
              " pixels changed</figcaption></figure>\n";
    }
  }
  page += "<h2>Frames that differ</h2>\n";
  if (differing.empty() && onlyA.empty() && onlyB.empty()) {
    page += "<p>None.</p>\n";
  } else {
    page +=
        "<table class=sortable><thead><tr><th class=name>frame</th><th>IoU</th><th>F</th>"
        "<th>pixels changed</th></tr></thead><tbody>\n";
    for (const FrameDifference* d : worst) {
      page += "<tr><td class=name>" + HtmlText(EscapeBytes(d->key, false)) +
              "</td><td data-v=" + Fixed(d->iou, 6) + ">" + Fixed(d->iou, 4) +
              "</td><td data-v=" + Fixed(d->f, 6) + ">" + Fixed(d->f, 4) +
              "</td><td data-v=" + std::to_string(d->changed) + ">" + std::to_string(d->changed) +
              "</td></tr>\n";
    }
    for (const auto* list : {&onlyA, &onlyB}) {
      for (const FrameDifference* d : *list) {
        page += "<tr class=failed><td class=name>" + HtmlText(EscapeBytes(d->key, false)) +
                "</td><td data-v=\"\" colspan=3>only in " + (list == &onlyA ? nameA : nameB) +
                "</td></tr>\n";
      }
    }
    page += "</tbody></table>\n";
  }

  page += "<h2>Timings</h2>\n";
  json timingJson = json::array();
  if (timed.empty()) {
    page +=
        "<p>Neither run recorded timings (a photo run keeps them in its --json lines only; an "
        "eval item and a clip's summary keep them).</p>\n";
  } else {
    page +=
        "<table><thead><tr><th class=name>run</th><th>A: library fps</th><th>B: library "
        "fps</th><th>B / A</th><th class=name>threads, machine</th></tr></thead><tbody>\n";
    for (const std::string& name : timed) {
      const auto a = timingsA.find(name), b = timingsB.find(name);
      json entry = {{"name", EscapeBytes(name, false)}};
      std::string ratio, note;
      if (a != timingsA.end()) entry["a"] = TimingJson(a->second);
      if (b != timingsB.end()) entry["b"] = TimingJson(b->second);
      if (a == timingsA.end() || b == timingsB.end()) {
        note = "only one run has timings";
      } else if (a->second.threads != b->second.threads || a->second.machine != b->second.machine ||
                 a->second.threads.empty() || a->second.machine.empty()) {
        note = "not compared: A ran with " + (a->second.threads.empty() ? "?" : a->second.threads) +
               " threads on " + a->second.machine + ", B with " +
               (b->second.threads.empty() ? "?" : b->second.threads) + " on " + b->second.machine;
      } else if (a->second.libraryFps > 0) {
        ratio = Fixed(b->second.libraryFps / a->second.libraryFps, 3);
        entry["speed_b_over_a"] = b->second.libraryFps / a->second.libraryFps;
        note = a->second.threads + " threads, " + a->second.machine;
      }
      entry["compared"] = !ratio.empty();
      if (ratio.empty()) entry["why"] = EscapeBytes(note, false);
      timingJson.push_back(entry);
      page += "<tr><td class=name>" + HtmlText(EscapeBytes(name, false)) + "</td><td>" +
              (a != timingsA.end() ? Fixed(a->second.libraryFps, 1) : "") + "</td><td>" +
              (b != timingsB.end() ? Fixed(b->second.libraryFps, 1) : "") + "</td><td>" + ratio +
              "</td><td class=name>" + HtmlText(EscapeBytes(note, false)) + "</td></tr>\n";
    }
    page += "</tbody></table>\n";
  }
  summary["timings"] = timingJson;
  page += SortScript() + "</body></html>\n";
  if (!WriteFileAtomically(args.out + "/compare.json", JsonText(summary), &error) ||
      !WriteFileAtomically(args.out + "/compare.html", page, &error)) {
    Say(error);
    return 1;
  }
  printf(
      "%zu of %zu frames differ%s; %s/compare.html\n",
      differing.size() + onlyA.size() + onlyB.size(), total,
      args.tolerance == 0.0 ? "" : (" beyond a tolerance of " + Fixed(args.tolerance, 4)).c_str(),
      EscapeBytes(args.out, false).c_str());
  return passed ? 0 : 1;
}

}  // namespace tool
}  // namespace vmx
