#include "tools/corpus/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace vmx {
namespace tool {

namespace {

// Length of the well-formed UTF-8 sequence at |s|[i], or 0 when the byte there starts none.
size_t Utf8Length(const std::string& s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    length = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    length = 3;
    if (c == 0xe0) low = 0xa0;
    if (c == 0xed) high = 0x9f;  // no UTF-16 surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    length = 4;
    if (c == 0xf0) low = 0x90;
    if (c == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(s[i + k]);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf)) return 0;
  }
  return length;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string EscapeBytes(const std::string& text, bool reversible) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8Length(text, i);
    if (length == 0 || (reversible && text[i] == '%')) {
      char hex[4];
      snprintf(hex, sizeof(hex), "%%%02X", static_cast<unsigned char>(text[i]));
      out += hex;
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

std::string UnescapeBytes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool ReadWholeFile(const std::string& path, std::string* text) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  text->clear();
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) text->append(buffer, got);
  const bool ok = ferror(file) == 0;
  fclose(file);
  return ok;
}

bool ReadJsonFile(const std::string& path, nlohmann::json* value, std::string* error) {
  std::string text;
  if (!ReadWholeFile(path, &text)) {
    *error = EscapeBytes(path, false) + ": " + strerror(errno);
    return false;
  }
  *value = nlohmann::json::parse(EscapeBytes(text, false), nullptr, false);
  if (value->is_discarded()) {
    *error = EscapeBytes(path, false) + ": not JSON";
    return false;
  }
  return true;
}

bool ReadSummaryLine(const std::string& path, nlohmann::json* value, std::string* error) {
  std::string text;
  if (!ReadWholeFile(path, &text)) {
    *error = EscapeBytes(path, false) + ": " + strerror(errno);
    return false;
  }
  bool found = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    nlohmann::json line =
        nlohmann::json::parse(EscapeBytes(text.substr(start, end - start), false), nullptr, false);
    if (line.is_object() && line.value("summary", false) == true) {
      *value = std::move(line);
      found = true;
    }
    start = end + 1;
  }
  if (!found) *error = EscapeBytes(path, false) + ": no summary line";
  return found;
}

std::string JsonText(const nlohmann::json& value) {
  return value.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error) {
  const std::string temporary = path + ".partial";
  FILE* file = fopen(temporary.c_str(), "wb");
  bool ok = file != nullptr && fwrite(text.data(), 1, text.size(), file) == text.size();
  if (file != nullptr && fclose(file) != 0) ok = false;
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    *error = "cannot write " + EscapeBytes(path, false) + ": " + strerror(errno);
    remove(temporary.c_str());
  }
  return ok;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool MakeFolders(const std::string& path, std::string* error) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "cannot create " + EscapeBytes(part, false) + ": " + strerror(errno);
      return false;
    }
    if (slash == std::string::npos) break;
  }
  if (!IsDirectory(path)) {
    *error = EscapeBytes(path, false) + " is not a directory";
    return false;
  }
  return true;
}

namespace {

// The entries of |dir| but "." and "..", sorted by their bytes.
bool ListEntries(const std::string& dir, std::vector<std::string>* names) {
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return false;
  while (const dirent* entry = readdir(handle)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      names->push_back(entry->d_name);
  }
  closedir(handle);
  std::sort(names->begin(), names->end());
  return true;
}

void Walk(const std::string& root, const std::string& relative,
          const std::vector<std::string>& skipNames, const std::vector<std::string>& skipPaths,
          std::vector<std::string>* files) {
  std::vector<std::string> names;
  if (!ListEntries(relative.empty() ? root : root + "/" + relative, &names)) return;
  for (const std::string& name : names) {
    const std::string path = relative.empty() ? name : relative + "/" + name;
    struct stat info;
    if (lstat((root + "/" + path).c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (std::find(skipNames.begin(), skipNames.end(), name) == skipNames.end() &&
          std::find(skipPaths.begin(), skipPaths.end(), path) == skipPaths.end())
        Walk(root, path, skipNames, skipPaths, files);
    } else if (S_ISREG(info.st_mode) ||
               (S_ISLNK(info.st_mode) && IsRegularFile(root + "/" + path))) {
      files->push_back(path);
    }
  }
}

}  // namespace

std::vector<std::string> ListFiles(const std::string& root,
                                   const std::vector<std::string>& skipNames,
                                   const std::vector<std::string>& skipPaths) {
  std::vector<std::string> files;
  Walk(root, "", skipNames, skipPaths, &files);
  return files;
}

bool RemoveTree(const std::string& path, std::string* error) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (S_ISDIR(info.st_mode)) {
    std::vector<std::string> names;
    ListEntries(path, &names);
    for (const std::string& name : names) {
      if (!RemoveTree(path + "/" + name, error)) return false;
    }
    if (rmdir(path.c_str()) != 0) {
      *error = "cannot remove " + EscapeBytes(path, false) + ": " + strerror(errno);
      return false;
    }
    return true;
  }
  if (unlink(path.c_str()) != 0) {
    *error = "cannot remove " + EscapeBytes(path, false) + ": " + strerror(errno);
    return false;
  }
  return true;
}

namespace {

bool CopyFile(const std::string& from, const std::string& to, std::string* error) {
  if (link(from.c_str(), to.c_str()) == 0) return true;
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = in < 0 ? -1 : open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = in >= 0 && out >= 0;
  char buffer[65536];
  while (ok) {
    const ssize_t got = read(in, buffer, sizeof(buffer));
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = write(out, buffer, static_cast<size_t>(got)) == got;
  }
  if (!ok) *error = "cannot copy " + EscapeBytes(from, false) + ": " + strerror(errno);
  if (in >= 0) close(in);
  if (out >= 0 && close(out) != 0 && ok) {
    *error = "cannot copy " + EscapeBytes(from, false) + ": " + strerror(errno);
    ok = false;
  }
  return ok;
}

}  // namespace

bool CopyTree(const std::string& from, const std::string& to, std::string* error) {
  if (!MakeFolders(to, error)) return false;
  std::vector<std::string> names;
  if (!ListEntries(from, &names)) {
    *error = "cannot read " + EscapeBytes(from, false) + ": " + strerror(errno);
    return false;
  }
  for (const std::string& name : names) {
    const std::string source = from + "/" + name, target = to + "/" + name;
    struct stat info;
    if (lstat(source.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (!CopyTree(source, target, error)) return false;
    } else if (S_ISREG(info.st_mode)) {
      if (!CopyFile(source, target, error)) return false;
    }
  }
  return true;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof(buffer)) == nullptr) return path;
  return std::string(buffer) + "/" + path;
}

}  // namespace tool
}  // namespace vmx
