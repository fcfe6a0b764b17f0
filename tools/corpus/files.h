// Files and names for compare and eval: JSON read and written whole through nlohmann-json, byte
// names kept valid UTF-8, folders made, walked, copied and removed.
#pragma once

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vmx {
namespace tool {

// |text| with every byte that is not part of a well-formed UTF-8 sequence written as %XX (and,
// when |reversible|, '%' itself as %25), so that any file name goes into JSON and HTML as text.
std::string EscapeBytes(const std::string& text, bool reversible);
// The bytes EscapeBytes(text, true) was made from.
std::string UnescapeBytes(const std::string& text);

// Reads |path| as one JSON value (a stray byte that is not UTF-8 becomes %XX first); false with a
// sentence in |error| when it is missing or not JSON.
bool ReadJsonFile(const std::string& path, nlohmann::json* value, std::string* error);
// The last line of the JSON lines file |path| that is an object with "summary": true.
bool ReadSummaryLine(const std::string& path, nlohmann::json* value, std::string* error);
// Writes |text| to |path| through a temporary file renamed over it, so that a reader (or a run
// that resumes after a crash) never finds half a file.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error);
// |value| as WriteFileAtomically writes it: keys sorted, one space of indent, a final newline.
std::string JsonText(const nlohmann::json& value);

bool ReadWholeFile(const std::string& path, std::string* text);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
// Makes |path| and its parents; false with the reason.
bool MakeFolders(const std::string& path, std::string* error);
// Removes |path| and everything under it (symbolic links are removed, never followed).
bool RemoveTree(const std::string& path, std::string* error);
// Copies the tree |from| to |to| (created), hard-linking each file where both are on one file
// system.
bool CopyTree(const std::string& from, const std::string& to, std::string* error);
// The regular files under |root|, as paths relative to it, sorted by their bytes. Folders whose
// name is in |skipNames| or whose relative path is in |skipPaths| are not entered, nor are
// symbolic links to folders.
std::vector<std::string> ListFiles(const std::string& root,
                                   const std::vector<std::string>& skipNames = {},
                                   const std::vector<std::string>& skipPaths = {});
// |path| made absolute against the current folder, without resolving links.
std::string AbsolutePath(const std::string& path);

}  // namespace tool
}  // namespace vmx
