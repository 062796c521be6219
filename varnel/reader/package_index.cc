// The package index of a Reader and the resolution of names against it.

#include <optional>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "varnel/reader/reader.h"

namespace varnel {

using platform::Error;
namespace zip = platform::zip;

namespace {
// Cancellation is tested once per this many entries while indexing.
constexpr size_t kIndexCheckInterval = 4096;
}  // namespace

Error Reader::indexPackageContext(const platform::Context& ctx) {
  if (Error e = ctx.Err()) return e;
  const std::vector<zip::File>* entries = zip ? &zip->Files() : nullptr;
  const size_t n = entries != nullptr ? entries->size() : 0;
  auto index = std::make_shared<stringMap<const zip::File*>>();
  index->reserve(n);
  auto names = std::make_shared<stringSet>();
  names->reserve(n + files.size());
  std::shared_ptr<stringMap<std::string>> lower;
  if (compatibility.IgnorePathCase) lower = std::make_shared<stringMap<std::string>>();

  for (size_t i = 0; i < n; i++) {
    if (i % kIndexCheckInterval == 0)
      if (Error e = ctx.Err()) return e;
    const zip::File& f = (*entries)[i];
    if (isZipDirEntry(f)) continue;
    std::string clean = cleanPackagePath(f.name);
    if (!validPackagePath(clean)) return platform::Errorf("invalid package path: %q", f.name);
    auto [it, inserted] = index->emplace(clean, &f);
    if (!inserted) return platform::Errorf("ambiguous package paths: %q and %q", it->second->name, f.name);
    if (lower) recordLowerPath(*lower, clean);
    names->insert(std::move(clean));
  }

  size_t k = 0;
  for (const auto& [name, bytes] : files) {
    if (k++ % kIndexCheckInterval == 0)
      if (Error e = ctx.Err()) return e;
    if (!isCleanValidPackagePath(name)) {
      const std::string clean = cleanPackagePath(name);
      if (clean != name || !validPackagePath(clean)) return platform::Errorf("invalid package path: %q", name);
    }
    // Pending names stay out of the lower-case map: the case-insensitive
    // lookup scans them itself.
    names->insert(name);
  }
  // The entry names of an opened encrypted package join fileNames (and the
  // lower-case map) here.

  if (Error e = ctx.Err()) return e;
  fileIndex = std::move(index);
  fileNames = std::move(names);
  archiveLower = std::move(lower);
  return {};
}

void Reader::ensureArchiveLower() {
  if (archiveLower) return;
  if (!fileIndex || fileIndex->empty()) return;
  auto lower = std::make_shared<stringMap<std::string>>();
  lower->reserve(fileIndex->size());
  for (const auto& [name, entry] : *fileIndex) recordLowerPath(*lower, name);
  archiveLower = std::move(lower);
}

std::string Reader::resolvePackagePath(std::string_view name) const {
  std::string clean = cleanPackagePath(name);
  if (!validPackagePath(clean)) return clean;
  if (files.find(clean) != files.end()) return clean;
  if (fileIndex && fileIndex->find(clean) != fileIndex->end()) return clean;
  if ((fileNames && fileNames->find(clean) != fileNames->end()) || !compatibility.IgnorePathCase) return clean;

  // One existing part whose lower-case form matches, or nothing.
  const std::string lower = platform::ToLower(clean);
  std::optional<std::string_view> candidate;
  bool ambiguous = false;
  auto offer = [&](std::string_view path) {
    if (!candidate) {
      candidate = path;
    } else if (*candidate != path) {
      ambiguous = true;
    }
  };
  if (archiveLower) {
    auto it = archiveLower->find(lower);
    if (it != archiveLower->end()) {
      if (it->second == kAmbiguousLowerPath) return clean;
      offer(it->second);
    }
  } else if (fileIndex) {
    for (const auto& [path, entry] : *fileIndex) {
      if (platform::ToLower(path) != lower) continue;
      offer(path);
      if (ambiguous) return clean;
    }
  }
  for (const auto& [path, bytes] : files) {
    if (platform::ToLower(path) != lower) continue;
    offer(path);
    if (ambiguous) return clean;
  }
  return candidate ? std::string(*candidate) : clean;
}

std::function<std::string(std::string_view)> Reader::packagePathResolver() const {
  return [this](std::string_view name) { return resolvePackagePath(name); };
}

}  // namespace varnel
