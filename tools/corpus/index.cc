#include "tools/corpus/index.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <set>

#include "tools/corpus/corpus.h"
#include "tools/corpus/files.h"
#include "tools/corpus/html.h"

namespace vmx {
namespace tool {

namespace {

using nlohmann::json;

void Say(const std::string& line) { fprintf(stderr, "velmorandix-seg: %s\n", line.c_str()); }

bool Has(const json& object, const char* key) {
  return object.contains(key) && object[key].is_number();
}

std::string Fixed(double value, int decimals) {
  char text[48];
  snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

// A table cell of the number |key| of |object| with |decimals| (scaled by |scale|), empty when
// it has none.
std::string NumberCell(const json& object, const char* key, int decimals, double scale = 1.0) {
  if (!Has(object, key)) return "<td data-v=\"\"></td>";
  const double value = object[key].get<double>() * scale;
  return "<td data-v=\"" + Fixed(value, 6) + "\">" + Fixed(value, decimals) + "</td>";
}

json Totals(const std::vector<json>& records) {
  int ok = 0, failed = 0, pending = 0, scored = 0, clips = 0, flickerClips = 0;
  int64_t frames = 0;
  double shareFrames = 0, j = 0, f = 0, jf = 0, flicker = 0;
  for (const json& r : records) {
    const std::string status = r.value("status", "");
    ok += status == "ok";
    pending += status == "pending";
    failed += status != "ok" && status != "pending";
    if (Has(r, "frames")) {
      frames += r["frames"].get<int64_t>();
      if (Has(r, "person_share"))
        shareFrames += r["frames"].get<double>() * r["person_share"].get<double>();
    }
    if (Has(r, "jf_mean")) {
      ++scored;
      jf += r["jf_mean"].get<double>();
      if (Has(r, "j_mean")) j += r["j_mean"].get<double>();
      if (Has(r, "f_mean")) f += r["f_mean"].get<double>();
    }
    if (r.value("kind", "") == "clip") ++clips;
    if (Has(r, "flicker_per_second")) {
      ++flickerClips;
      flicker += r["flicker_per_second"].get<double>();
    }
  }
  json totals = {{"items", records.size()}, {"ok", ok},       {"failed", failed},
                 {"pending", pending},      {"clips", clips}, {"frames", frames},
                 {"scored", scored}};
  if (frames > 0) totals["person_share"] = shareFrames / static_cast<double>(frames);
  // The corpus's J and F as the benchmark averages them: each item counts once.
  if (scored > 0) {
    totals["j_mean"] = j / scored;
    totals["f_mean"] = f / scored;
    totals["jf_mean"] = jf / scored;
  }
  if (flickerClips > 0) totals["flicker_per_second"] = flicker / flickerClips;
  return totals;
}

std::string IndexPage(const std::vector<json>& records, const json& totals, const json& timings,
                      const json& shard) {
  std::string page = PageStart("corpus index");
  page += "<h1>Corpus: " + std::to_string(records.size()) + " item(s)";
  if (!shard.is_null()) {
    page += ", shard " + shard["k"].dump() + " of " + shard["n"].dump() + " (" +
            shard["corpus_items"].dump() + " in the corpus)";
  }
  page += "</h1>\n<p>" + totals["ok"].dump() + " succeeded, " + totals["failed"].dump() +
          " failed, " + totals["pending"].dump() +
          " not run to their end. Click a column's "
          "header to sort by it.</p>\n";
  page +=
      "<table class=sortable id=items><thead><tr><th class=name>item</th><th>kind</th>"
      "<th>status</th><th>frames</th><th>person %</th><th>J&amp;F</th><th>J</th><th>F</th>"
      "<th>flicker / s</th><th>library fps</th><th class=name>note</th></tr></thead><tbody>\n";
  for (const json& r : records) {
    const std::string id = r["id"].get<std::string>();
    const std::string status = r.value("status", "");
    const json timing = timings.value(id, json::object());
    std::string name = HtmlText(id);
    if (r.contains("report") && r["report"].is_string()) {
      name = "<a href=\"" + UrlPath("items/" + id + "/" + r["report"].get<std::string>()) + "\">" +
             name + "</a>";
    }
    page += std::string("<tr") + (status == "ok" ? "" : " class=failed") + "><td class=name>" +
            name + "</td><td>" + HtmlText(r.value("kind", "")) + "</td><td>" + HtmlText(status) +
            "</td>" + NumberCell(r, "frames", 0) + NumberCell(r, "person_share", 1, 100.0) +
            NumberCell(r, "jf_mean", 3) + NumberCell(r, "j_mean", 3) + NumberCell(r, "f_mean", 3) +
            NumberCell(r, "flicker_per_second", 2) + NumberCell(timing, "library_fps", 1) +
            "<td class=name>" + HtmlText(r.value("error", "")) + "</td></tr>\n";
  }
  page += "</tbody><tfoot><tr class=total><td class=name>all</td><td></td><td>" +
          totals["ok"].dump() + " ok</td>" + NumberCell(totals, "frames", 0) +
          NumberCell(totals, "person_share", 1, 100.0) + NumberCell(totals, "jf_mean", 3) +
          NumberCell(totals, "j_mean", 3) + NumberCell(totals, "f_mean", 3) +
          NumberCell(totals, "flicker_per_second", 2) +
          NumberCell(timings.value("", json::object()), "library_fps", 1) +
          "<td class=name>person % over all frames; J, F and flicker over the items that have "
          "them</td></tr></tfoot></table>\n";
  page += SortScript() + "</body></html>\n";
  return page;
}

}  // namespace

json IndexEntry(const json& record) {
  json entry = record;
  entry.erase("key");
  entry.erase("timing");
  return entry;
}

bool WriteIndex(const std::string& out, std::vector<json> records, const json& shard,
                std::string* error) {
  std::sort(records.begin(), records.end(), [](const json& a, const json& b) {
    return a["id"].get<std::string>() < b["id"].get<std::string>();
  });
  json items = json::array(), timingItems = json::object();
  double frames = 0, libraryMs = 0;
  for (const json& r : records) {
    items.push_back(IndexEntry(r));
    if (!r.contains("timing")) continue;
    const json& t = r["timing"];
    timingItems[r["id"].get<std::string>()] = t;
    if (Has(t, "library_fps") && t["library_fps"].get<double>() > 0 && Has(r, "frames")) {
      frames += r["frames"].get<double>();
      libraryMs += r["frames"].get<double>() * 1000.0 / t["library_fps"].get<double>();
    }
  }
  const json totals = Totals(records);
  json index = {{"items", items}, {"totals", totals}};
  if (!shard.is_null()) index["shard"] = shard;
  json timingTotals = json::object();
  if (libraryMs > 0) timingTotals["library_fps"] = frames * 1000.0 / libraryMs;
  const json timings = {{"items", timingItems}, {"totals", timingTotals}};
  json byId = timingItems;
  byId[""] = timingTotals;  // the table's totals row
  return WriteFileAtomically(out + "/index.json", JsonText(index), error) &&
         WriteFileAtomically(out + "/timings.json", JsonText(timings), error) &&
         WriteFileAtomically(out + "/index.html", IndexPage(records, totals, byId, shard), error);
}

int RunMerge(const std::vector<std::string>& dirs, const std::string& out) {
  std::string error;
  if (!MakeFolders(out + "/items", &error)) {
    Say(error);
    return 1;
  }
  std::map<std::string, std::pair<json, std::string>> merged;  // by id: the record, its folder
  std::map<int, std::set<int>> shards;                         // by N: the shards given
  std::set<size_t> corpusSizes;
  bool ok = true;
  for (const std::string& dir : dirs) {
    json index;
    if (!ReadJsonFile(dir + "/index.json", &index, &error) || !index.is_object() ||
        !index.contains("items") || !index["items"].is_array()) {
      Say(error.empty() ? EscapeBytes(dir, false) + "/index.json: not an eval index" : error);
      ok = false;
      continue;
    }
    if (index.contains("shard") && index["shard"].is_object()) {
      shards[index["shard"].value("n", 0)].insert(index["shard"].value("k", 0));
      corpusSizes.insert(index["shard"].value("corpus_items", size_t{0}));
    }
    for (const json& entry : index["items"]) {
      if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) continue;
      const std::string id = entry["id"].get<std::string>();
      // The id names a folder under both DIR and --out: it may lead out of neither.
      if (!CleanRelativePath(UnescapeBytes(id))) {
        Say(EscapeBytes(dir, false) + "/index.json: the item \"" + EscapeBytes(id, false) +
            "\" names no folder inside it");
        ok = false;
        continue;
      }
      json record = entry;
      if (entry.value("status", "") != "pending") {
        const std::string path = dir + "/items/" + UnescapeBytes(id) + "/item.json";
        if (!ReadJsonFile(path, &record, &error)) {
          Say(error);
          ok = false;
          continue;
        }
      }
      const auto found = merged.find(id);
      if (found != merged.end() && found->second.first.value("status", "") != "pending") continue;
      merged[id] = {record, dir};
    }
  }
  std::vector<json> records;
  for (const auto& entry : merged) {
    records.push_back(entry.second.first);
    if (entry.second.first.value("status", "") == "pending") continue;
    const std::string from = entry.second.second + "/items/" + UnescapeBytes(entry.first);
    const std::string to = out + "/items/" + UnescapeBytes(entry.first);
    char source[PATH_MAX], target[PATH_MAX];
    if (realpath(from.c_str(), source) != nullptr && realpath(to.c_str(), target) != nullptr &&
        std::string(source) == target)
      continue;  // the folder is already where the index points
    if (!RemoveTree(to, &error) || !CopyTree(from, to, &error)) {
      Say(error);
      ok = false;
    }
  }
  for (const auto& shard : shards) {
    std::string missing;
    for (int k = 1; k <= shard.first; ++k) {
      if (shard.second.count(k) == 0)
        missing +=
            (missing.empty() ? "" : ", ") + std::to_string(k) + "/" + std::to_string(shard.first);
    }
    if (!missing.empty()) {
      Say("shards not given: " + missing);
      ok = false;
    }
  }
  if (corpusSizes.size() > 1) {
    Say("the shards come from corpora of different sizes");
    ok = false;
  } else if (corpusSizes.size() == 1 && *corpusSizes.begin() != merged.size()) {
    Say(std::to_string(merged.size()) + " item(s) merged of the corpus's " +
        std::to_string(*corpusSizes.begin()));
    ok = false;
  }
  if (!WriteIndex(out, records, nullptr, &error)) {
    Say(error);
    return 1;
  }
  int failed = 0;
  for (const json& r : records) failed += r.value("status", "") != "ok";
  printf("%zu item(s) from %zu folder(s), %d not ok; %s/index.html\n", records.size(), dirs.size(),
         failed, EscapeBytes(out, false).c_str());
  return ok && failed == 0 ? 0 : 1;
}

}  // namespace tool
}  // namespace vmx
