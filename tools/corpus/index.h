// The corpus index: index.json (what the masks say, the same for one run or merged shards),
// timings.json (what the clock says) and index.html (a sortable table of both).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vmx {
namespace tool {

// The part of an item's record (item.json) that goes into index.json: everything but its resume
// key and its timings.
nlohmann::json IndexEntry(const nlohmann::json& record);

// Writes index.json, timings.json and index.html into |out| for |records| (item.json objects,
// any order). |shard| is null or {"k", "n", "corpus_items"} for a shard's own index.
bool WriteIndex(const std::string& out, std::vector<nlohmann::json> records,
                const nlohmann::json& shard, std::string* error);

// eval --merge DIR... --out DIR: the items of shard outputs joined into one index (their folders
// copied into |out| unless it is one of them). Exit status: 0, or 1 when an item failed, shards
// are missing or a folder could not be read.
int RunMerge(const std::vector<std::string>& dirs, const std::string& out);

}  // namespace tool
}  // namespace vmx
