// velmorandix-seg eval: every photo and clip of a corpus (a folder or a manifest) segmented, each
// in a process of its own, a bounded number at a time, resumable, in shards that merge into one
// index.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vmx {
namespace tool {

struct CorpusItem {
  enum class Kind { kPhoto, kClip };
  std::string id;     // a relative path of clean components; EscapeBytes'd, so valid UTF-8
  std::string input;  // the file, as the file system names it
  std::string truth;  // the truth for --truth (a folder, or a mask clip); empty when none
  Kind kind = Kind::kPhoto;
  std::vector<std::string> options;  // the manifest's for this item
};

// A relative path without empty, "." or ".." components: it stays inside the folder it is put in.
bool CleanRelativePath(const std::string& path);

// Every photo and clip under |dir| (folders named "truth" and the relative path |skip| are not
// entered), sorted by id. A file's truth sits beside it in a folder named "truth": NAME.png for a
// photo NAME.EXT; for a clip NAME.EXT, a folder NAME of NNNN.png or a mask clip NAME.* there.
// Files that are neither photos nor clips are counted in |ignored|.
std::vector<CorpusItem> FindCorpusItems(const std::string& dir, const std::string& skip,
                                        int* ignored);

// The items a manifest lists: {"items": [{"input": PATH, "truth": PATH, "options": [...],
// "id": NAME}, ...]}, paths relative to the manifest's folder; "id" defaults to "input" and is
// needed where that is not a clean relative path. False with the fault in |error|.
bool ReadManifest(const std::string& path, std::vector<CorpusItem>* items, std::string* error);

// The subcommand: argv[0] is "eval"; |self| is this program, started once an item;
// |defaultModel| is the model when --model is not given ("" for none).
int RunEval(int argc, const char* const* argv, const std::string& self,
            const std::string& defaultModel);
const char* EvalUsage();

}  // namespace tool
}  // namespace vmx
