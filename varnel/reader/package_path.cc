#include "varnel/reader/package_path.h"

#include <algorithm>

#include "internal/platform/strings.h"

namespace varnel {

namespace {

// Lexical cleaning of a slash-separated path (the rules of Go's path.Clean):
// repeated "/" collapse, "." segments go, ".." removes the segment before it
// (and stays at the start of a relative path), a trailing "/" goes, and an
// empty result is ".".
std::string cleanSlashPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  const size_t n = p.size();
  std::string out;
  out.reserve(n);
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      r++;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      r++;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') w--;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && p[r] != '/'; r++) out.push_back(p[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string slashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string_view stripLeadingSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

std::string joinClean(std::string_view a, std::string_view b) {
  std::string joined;
  joined.reserve(a.size() + 1 + b.size());
  joined.append(a);
  joined.push_back('/');
  joined.append(b);
  return cleanSlashPath(joined);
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
  const std::string s = slashes(name);
  return cleanSlashPath(stripLeadingSlashes(s));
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
  const std::string ref = slashes(trimmedRef);
  if (ref.front() == '/') return cleanPackagePath(ref);

  const std::string ownerPath = slashes(platform::TrimSpace(owner));
  const std::string_view ownerRel = stripLeadingSlashes(ownerPath);
  const size_t slash = ownerRel.rfind('/');
  std::string folder = slash == std::string_view::npos ? "." : std::string(ownerRel.substr(0, slash));

  const std::string baseLoc = slashes(platform::TrimSpace(base));
  if (!baseLoc.empty() && baseLoc.front() == '/') {
    folder = cleanPackagePath(baseLoc);
  } else if (!baseLoc.empty()) {
    folder = joinClean(folder, baseLoc);
  }
  const std::string joined = joinClean(folder, ref);
  return std::string(stripLeadingSlashes(joined));
}

void recordLowerPath(stringMap<std::string>& lower, std::string_view path) {
  std::string key = platform::ToLower(path);
  auto it = lower.find(key);
  if (it == lower.end()) {
    lower.emplace(std::move(key), std::string(path));
  } else if (it->second != path) {
    it->second.assign(kAmbiguousLowerPath);
  }
}

}  // namespace varnel
