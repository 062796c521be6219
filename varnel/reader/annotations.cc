// The Reader's lazy annotation index: the index part read once, each page's
// annotation files decoded at first need, and page IDs matched by canonical
// ID when the index and Document.xml spell them differently.

#include <algorithm>

#include "internal/base/file/file.h"
#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "varnel/model/resource_id.h"
#include "varnel/reader/document_scan.h"
#include "varnel/reader/entry_read.h"
#include "varnel/reader/reader.h"

namespace varnel {

using platform::Error;
using platform::Result;
namespace xml = platform::xml;

namespace {

const annotationList& emptyAnnotations() {
  static const annotationList none = std::make_shared<const std::vector<Annotation>>();
  return none;
}

// Decodes a whole part from a stream that tests the context before every
// read.
template <class T>
Error decodeStream(const platform::Context& ctx, platform::Reader& s, T& out) {
  platform::ContextReader guarded(ctx, s);
  xml::Decoder d(guarded);
  return d.Decode(out);
}

// Enters `key` under its canonical ID unless a key that sorts first is
// there already.
void enterCanon(stringMap<std::string>& m, const std::string& key) {
  const std::string_view c = canonicalIDView(key);
  if (c.empty()) return;
  auto [it, inserted] = m.try_emplace(std::string(c), key);
  if (!inserted && key < it->second) it->second = key;
}

template <class Map>
stringMap<std::string> canonOfKeys(const Map& keys) {
  stringMap<std::string> m;
  m.reserve(keys.size());
  for (const auto& [k, v] : keys) enterCanon(m, k);
  return m;
}

}  // namespace

annotationList Reader::annotationsOf(std::string_view key) const {
  auto it = annots.find(key);
  return it != annots.end() && it->second ? it->second : emptyAnnotations();
}

void Reader::resetAnnotationState() {
  annotIndexLoaded = false;
  annots.clear();
  annotationFiles.clear();
  pageAnnotFiles.clear();
  pageAnnotsLoaded.clear();
  pageAnnotCanon.reset();
  annotCanon.reset();
  annotCanonLen = 0;
}

Result<Annotations> Reader::annotationIndexContext(const platform::Context& ctx, const Document& d) {
  if (Error e = ctx.Err()) return e;
  if (d.Annotations.empty()) return Annotations{};
  const std::string indexPath = ResPath(d.Annotations);
  auto s = openFile(indexPath);
  if (!s.ok()) return s.error();
  Annotations index;
  Error e = decodeStream(ctx, **s, index);
  platform::CloseAfterReading(**s);
  if (e) return e;

  stringMap<std::string> pageByCanon;
  for (const Page& p : d.Pages.Page) {
    if (Error ce = ctx.Err()) return ce;
    const std::string_view c = canonicalIDView(p.ID);
    if (!c.empty()) pageByCanon.insert_or_assign(std::string(c), p.ID);
  }
  stringMap<std::vector<std::string>> byFile, byPage;
  for (AnnPage& entry : index.Page) {
    if (Error ce = ctx.Err()) return ce;
    const std::string_view c = canonicalIDView(entry.PageID);
    if (!c.empty()) {
      if (auto it = pageByCanon.find(c); it != pageByCanon.end()) entry.PageID = it->second;
    }
    std::string file = resolveResourcePath(indexPath, "", entry.FileLoc);
    if (!file.empty()) file = resolvePackagePath(file);
    byFile[file].push_back(entry.PageID);
    byPage[entry.PageID].push_back(file);
  }
  if (Error ce = ctx.Err()) return ce;
  annotationFiles = std::move(byFile);
  pageAnnotFiles = std::move(byPage);
  pageAnnotCanon.reset();
  return index;
}

Error Reader::parseAnnotations(const platform::Context& ctx, const Document& d) {
  if (d.Annotations.empty()) return {};
  auto index = annotationIndexContext(ctx, d);
  if (!index.ok()) return index.error();
  return {};
}

Error Reader::ensureAnnotationIndexContext(const platform::Context& ctx) {
  if (Error e = ctx.Err()) return e;
  if (!ofd && !doc) return {};
  auto d = docStructureContext(ctx);
  if (!d.ok()) return d.error();
  if (annotIndexLoaded) return {};
  // The structure stays alive while the index is read.
  const std::shared_ptr<Document> keep = *d;
  Error e = parseAnnotations(ctx, *keep);
  if (e && !platform::Is(e, file::ErrNotExist())) return e;
  if (Error ce = ctx.Err()) return ce;
  annotIndexLoaded = true;
  return {};
}

std::optional<std::string> Reader::resolvePageAnnotFileByCanon(std::string_view canon) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!pageAnnotCanon) pageAnnotCanon = canonOfKeys(pageAnnotFiles);
    auto it = pageAnnotCanon->find(canon);
    if (it == pageAnnotCanon->end()) return std::nullopt;
    if (pageAnnotFiles.find(it->second) != pageAnnotFiles.end()) return it->second;
    // Stale: the map changed since the canonical map was built.
    pageAnnotCanon.reset();
  }
  return std::nullopt;
}

std::optional<std::string> Reader::resolveAnnotMapByCanon(std::string_view canon) {
  bool rebuilt = false;
  auto rebuild = [&] {
    annotCanon = canonOfKeys(annots);
    annotCanonLen = static_cast<int64_t>(annots.size());
    rebuilt = true;
  };
  if (!annotCanon || annotCanonLen != static_cast<int64_t>(annots.size())) rebuild();
  auto lookup = [&]() -> std::optional<std::string> {
    auto it = annotCanon->find(canon);
    if (it == annotCanon->end()) return std::nullopt;
    if (annots.find(it->second) == annots.end()) return std::string();  // stale
    return it->second;
  };
  auto hit = lookup();
  if (hit && !hit->empty()) return hit;
  const bool stale = hit.has_value();
  if (!rebuilt && (stale || !annots.empty())) {
    rebuild();
    hit = lookup();
    if (hit && !hit->empty()) return hit;
  }
  return std::nullopt;
}

std::string Reader::resolveAnnotPageID(std::string_view pageID) {
  if (pageAnnotFiles.find(pageID) != pageAnnotFiles.end() || annots.find(pageID) != annots.end())
    return std::string(pageID);
  const std::string_view canon = canonicalIDView(pageID);
  if (canon.empty()) return std::string(pageID);
  if (!pageAnnotFiles.empty()) {
    if (auto k = resolvePageAnnotFileByCanon(canon)) return *k;
  }
  if (!annots.empty()) {
    if (auto k = resolveAnnotMapByCanon(canon)) return *k;
  }
  if (auto k = resolveDocPageIDByCanon(canon)) return *k;
  return std::string(pageID);
}

Result<annotationList> Reader::pageAnnotationsContext(const platform::Context& ctx, std::string_view pageID) {
  if (Error e = ctx.Err()) return e;
  if (ofd || doc) {
    if (Error e = ensureAnnotationIndexContext(ctx)) return e;
  }
  const std::string key = resolveAnnotPageID(pageID);
  if (ofd || doc || !pageAnnotFiles.empty()) {
    if (pageAnnotsLoaded.count(key) != 0 || pageAnnotsLoaded.find(pageID) != pageAnnotsLoaded.end()) {
      pageAnnotsLoaded.insert(key);
      pageAnnotsLoaded.emplace(pageID);
      return annotationsOf(key);
    }
    std::vector<Annotation> loaded;
    if (auto files = pageAnnotFiles.find(key); files != pageAnnotFiles.end()) {
      // The list may be replaced while this page loads; read a copy.
      const std::vector<std::string> paths = files->second;
      for (const std::string& path : paths) {
        if (Error e = ctx.Err()) return e;
        if (path.empty()) continue;
        auto s = openFile(path);
        if (!s.ok()) {
          if (platform::Is(s.error(), file::ErrNotExist())) continue;
          return platform::Errorf("open page annotation %s: %w", path, s.error());
        }
        PageAnnot part;
        Error e = decodeStream(ctx, **s, part);
        platform::CloseAfterReading(**s);
        if (e) return platform::Errorf("parse page annotation %s: %w", path, e);
        for (Annotation& a : part.Annot) loaded.push_back(std::move(a));
      }
    }
    if (Error e = ctx.Err()) return e;
    if (!loaded.empty()) {
      // Filed lists are shared with forks and callers: a new list replaces
      // the old one instead of growing it.
      auto merged = std::make_shared<std::vector<Annotation>>();
      if (auto it = annots.find(key); it != annots.end() && it->second) *merged = *it->second;
      merged->insert(merged->end(), std::make_move_iterator(loaded.begin()), std::make_move_iterator(loaded.end()));
      annots.insert_or_assign(key, std::move(merged));
      if (annotCanon) {
        enterCanon(*annotCanon, key);
        annotCanonLen = static_cast<int64_t>(annots.size());
      }
    }
    pageAnnotsLoaded.insert(key);
    pageAnnotsLoaded.emplace(pageID);
  }
  return annotationsOf(key);
}

Error Reader::ensureAllAnnotationsContext(const platform::Context& ctx) {
  if (Error e = ensureAnnotationIndexContext(ctx)) return e;
  std::vector<std::string> keys;
  keys.reserve(pageAnnotFiles.size());
  for (const auto& [k, v] : pageAnnotFiles) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  for (const std::string& k : keys) {
    auto r = pageAnnotationsContext(ctx, k);
    if (!r.ok()) return r.error();
  }
  return ctx.Err();
}

}  // namespace varnel
