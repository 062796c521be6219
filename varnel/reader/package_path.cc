#include "varnel/reader/package_path.h"

#include <algorithm>

#include "internal/platform/path.h"
#include "internal/platform/strings.h"

namespace varnel {

namespace {

std::string_view stripLeadingSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

}  // namespace

bool isCleanValidPackagePath(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  size_t segStart = 0;
  for (size_t i = 0; i <= name.size(); i++) {
    const char c = i < name.size() ? name[i] : '/';
    if (c == '\0' || c == ':' || c == '\\') return false;
    if (c != '/') continue;
    const size_t len = i - segStart;
    if (len == 0) return false;  // "//"
    if (len == 1 && name[segStart] == '.') return false;
    if (len == 2 && name[segStart] == '.' && name[segStart + 1] == '.') return false;
    segStart = i + 1;
  }
  return true;
}

std::string cleanPackagePath(std::string_view name) {
  if (isCleanValidPackagePath(name)) return std::string(name);
  const std::string s = platform::path::ToSlash(name);
  return platform::path::Clean(stripLeadingSlashes(s));
}

bool validPackagePath(std::string_view path) {
  if (path.empty() || path == "." || path == "..") return false;
  if (path.starts_with("../") || path.starts_with("/")) return false;
  return path.find(':') == std::string_view::npos && path.find('\0') == std::string_view::npos;
}

bool isZipDirEntry(const platform::zip::File& f) {
  return (!f.name.empty() && f.name.back() == '/') || (f.Mode() & platform::zip::kModeDir) != 0;
}

std::string resolveResourcePath(std::string_view owner, std::string_view base, std::string_view reference) {
  const std::string_view trimmedRef = platform::TrimSpace(reference);
  if (trimmedRef.empty()) return "";
  const std::string ref = platform::path::ToSlash(trimmedRef);
  if (ref.front() == '/') return cleanPackagePath(ref);

  const std::string ownerPath = platform::path::ToSlash(platform::TrimSpace(owner));
  const std::string_view ownerRel = stripLeadingSlashes(ownerPath);
  const size_t slash = ownerRel.rfind('/');
  std::string folder = slash == std::string_view::npos ? "." : std::string(ownerRel.substr(0, slash));

  const std::string baseLoc = platform::path::ToSlash(platform::TrimSpace(base));
  if (!baseLoc.empty() && baseLoc.front() == '/') {
    folder = cleanPackagePath(baseLoc);
  } else if (!baseLoc.empty()) {
    folder = platform::path::Join(folder, baseLoc);
  }
  const std::string joined = platform::path::Join(folder, ref);
  return std::string(stripLeadingSlashes(joined));
}

void recordLowerPath(stringMap<std::string>& lower, std::string_view path) {
  std::string key = platform::ToLower(path);
  auto it = lower.find(key);
  if (it == lower.end()) {
    lower.emplace(std::move(key), std::string(path));
  } else if (it->second != path) {
    it->second = std::string(kAmbiguousLowerPath);
  }
}

}  // namespace varnel
