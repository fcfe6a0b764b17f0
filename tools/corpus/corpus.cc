#include "tools/corpus/corpus.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "tools/corpus/files.h"
#include "tools/photos/image_io.h"
#if VMX_HAVE_FFMPEG
#include "tools/clips/video_in.h"
#endif

namespace vmx {
namespace tool {

namespace {

using nlohmann::json;

std::string Stem(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool IsClip(const std::string& path) {
#if VMX_HAVE_FFMPEG
  return ProbeClip(path);
#else
  (void)path;
  return false;
#endif
}

// The truth beside |input| by name, or "" when there is none.
std::string TruthBeside(const std::string& input, CorpusItem::Kind kind) {
  const std::string folder = FolderOf(input) + "/truth";
  const std::string stem = Stem(BaseName(input));
  if (!IsDirectory(folder)) return "";
  if (kind == CorpusItem::Kind::kPhoto)
    return IsRegularFile(folder + "/" + stem + ".png") ? folder : "";
  if (IsDirectory(folder + "/" + stem)) return folder + "/" + stem;
  for (const std::string& file : ListFiles(folder, {}, {})) {
    if (file.find('/') == std::string::npos && Stem(file) == stem && IsClip(folder + "/" + file))
      return folder + "/" + file;
  }
  return "";
}

}  // namespace

bool CleanRelativePath(const std::string& path) {
  if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string part =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

std::vector<CorpusItem> FindCorpusItems(const std::string& dir, const std::string& skip,
                                        int* ignored) {
  std::vector<CorpusItem> items;
  *ignored = 0;
  for (const std::string& file : ListFiles(dir, {"truth"}, {skip})) {
    CorpusItem item;
    item.input = dir + "/" + file;
    const FileKind kind = SniffFile(item.input);
    if (kind == FileKind::kPng || kind == FileKind::kJpeg) {
      item.kind = CorpusItem::Kind::kPhoto;
    } else if (IsClip(item.input)) {
      item.kind = CorpusItem::Kind::kClip;
    } else {
      ++*ignored;
      continue;
    }
    item.id = EscapeBytes(file, true);
    item.truth = TruthBeside(item.input, item.kind);
    items.push_back(item);
  }
  std::sort(items.begin(), items.end(),
            [](const CorpusItem& a, const CorpusItem& b) { return a.id < b.id; });
  return items;
}

bool ReadManifest(const std::string& path, std::vector<CorpusItem>* items, std::string* error) {
  json manifest;
  if (!ReadJsonFile(path, &manifest, error)) return false;
  const std::string where = EscapeBytes(path, false);
  if (!manifest.is_object() || !manifest.contains("items") || !manifest["items"].is_array()) {
    *error = where + ": expected an object with an \"items\" array";
    return false;
  }
  const std::string base = FolderOf(path);
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < manifest["items"].size(); ++i) {
    const json& entry = manifest["items"][i];
    const std::string at = where + ": item " + std::to_string(i + 1);
    if (!entry.is_object() || !entry.contains("input") || !entry["input"].is_string()) {
      *error = at + " has no \"input\" path";
      return false;
    }
    CorpusItem item;
    const std::string input = UnescapeBytes(entry["input"].get<std::string>());
    item.input = !input.empty() && input[0] == '/' ? input : base + "/" + input;
    if (entry.contains("truth")) {
      if (!entry["truth"].is_string()) {
        *error = at + ": \"truth\" is not a path";
        return false;
      }
      const std::string truth = UnescapeBytes(entry["truth"].get<std::string>());
      item.truth = !truth.empty() && truth[0] == '/' ? truth : base + "/" + truth;
    }
    if (entry.contains("options")) {
      if (!entry["options"].is_array()) {
        *error = at + ": \"options\" is not a list of arguments";
        return false;
      }
      for (const json& option : entry["options"]) {
        if (!option.is_string()) {
          *error = at + ": \"options\" is not a list of arguments";
          return false;
        }
        const std::string text = option.get<std::string>();
        // The item's output folder and its --json lines are eval's to choose.
        if (text == "--out" || text.rfind("--out=", 0) == 0 || text == "--json" || text == "--") {
          *error = at + ": the option " + text + " is eval's own";
          return false;
        }
        item.options.push_back(text);
      }
    }
    const std::string id = entry.contains("id") && entry["id"].is_string()
                               ? UnescapeBytes(entry["id"].get<std::string>())
                               : input;
    // The id names the item's folder under --out: it may not lead out of it.
    if (!CleanRelativePath(id)) {
      *error = at + ": \"" + EscapeBytes(id, false) +
               "\" cannot name a folder inside --out (give the item an \"id\" such as "
               "\"clips/walk\")";
      return false;
    }
    item.id = EscapeBytes(id, true);
    if (seen.count(item.id) != 0) {
      *error =
          at + ": the id \"" + item.id + "\" is taken by item " + std::to_string(seen[item.id] + 1);
      return false;
    }
    seen[item.id] = i;
    const FileKind kind = SniffFile(item.input);
    if (kind == FileKind::kMissing) {
      const int fault = access(item.input.c_str(), R_OK) == 0 ? EIO : errno;
      *error = at + ": " + EscapeBytes(item.input, false) + ": " + strerror(fault);
      return false;
    }
    item.kind = kind == FileKind::kPng || kind == FileKind::kJpeg ? CorpusItem::Kind::kPhoto
                                                                  : CorpusItem::Kind::kClip;
    items->push_back(item);
  }
  std::sort(items->begin(), items->end(),
            [](const CorpusItem& a, const CorpusItem& b) { return a.id < b.id; });
  return true;
}

}  // namespace tool
}  // namespace vmx
