// An eval item's record (item.json): its resume key's file identities, and what its run's exit
// status, standard error and --json summary say.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/corpus/corpus.h"

namespace vmx {
namespace tool {

// What identifies a file's content cheaply: its size and modification time (a folder: a hash of
// the names, sizes and times of every file in it); null when it is missing.
nlohmann::json FileIdentity(const std::string& path);

// The record of |item|, run in |folder| with the resume |key|, |threads| adapter threads and
// |seconds| of wall time, that ended with the wait |status|.
nlohmann::json ItemRecord(const CorpusItem& item, const std::string& folder,
                          const nlohmann::json& key, int status, int threads, double seconds);

}  // namespace tool
}  // namespace vmx
