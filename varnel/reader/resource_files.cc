// Resource files: reading and indexing them, merging the document-level ones
// into the document scope, page scopes and the scoped lookups.

#include "internal/base/file/file.h"
#include "internal/platform/format.h"
#include "internal/platform/io.h"
#include "internal/platform/path.h"
#include "internal/platform/strings.h"
#include "varnel/reader/document_scan.h"
#include "varnel/reader/entry_read.h"
#include "varnel/reader/reader.h"
#include "varnel/reader/reader_internal.h"

namespace varnel {

using platform::Error;
using platform::Result;
namespace xml = platform::xml;

namespace {

// The draw-parameter and composite-unit entries of a resource file, decoded
// by the page-content model.
struct drawParamEntry {
  std::shared_ptr<DrawParam> record;
  Error UnmarshalXML(xml::Decoder& d, const xml::StartElement& s) {
    auto v = std::make_shared<DrawParam>();
    if (Error e = d.DecodeElement(*v, s)) return e;
    record = std::move(v);
    return {};
  }
};

struct compositeEntry {
  std::shared_ptr<CompositeGraphicUnit> record;
  Error UnmarshalXML(xml::Decoder& d, const xml::StartElement& s) {
    auto v = std::make_shared<CompositeGraphicUnit>();
    if (Error e = d.DecodeElement(*v, s)) return e;
    record = std::move(v);
    return {};
  }
};

using readerRes = ResOf<drawParamEntry, compositeEntry>;

}  // namespace

// ---- copies ----

std::shared_ptr<parsedRes> parsedRes::cloneWith(cloneMemos& memos) const {
  auto out = std::make_shared<parsedRes>();
  out->path = path;
  out->colorSpaces =
      cloneResourceIndexPtr(&colorSpaces, memos.colorSpaces, [](const ColorSpace& c) { return cloneColorSpacePtr(c); });
  out->fonts = cloneResourceIndexPtr(&fonts, memos.fonts, [](const Font& f) { return cloneFontPtr(f); });
  out->medias = medias.clone();
  out->resPaths = resPaths.clone();
  out->drawParams = cloneResourceIndexPtr(&drawParams, memos.drawParams,
                                         [](const DrawParam& p) { return cloneDrawParamPtr(p); });
  out->composites = cloneResourceIndexPtr(&composites, memos.composites,
                                          [](const CompositeGraphicUnit& u) { return cloneCompositeUnitPtr(u); });
  return out;
}

// ---- the largest-identifier cache ----

std::optional<uint64_t> archiveMaxIDCache::get(uint64_t archiveID, const void* encrypted) const {
  if (archiveID == 0 && encrypted == nullptr) return std::nullopt;
  std::shared_lock<std::shared_mutex> lock(mu_);
  if (!ready_ || archiveID_ != archiveID || encrypted_ != encrypted) return std::nullopt;
  return maxID_;
}

void archiveMaxIDCache::put(uint64_t archiveID, const void* encrypted, uint64_t maxID) {
  if (archiveID == 0 && encrypted == nullptr) return;
  std::unique_lock<std::shared_mutex> lock(mu_);
  archiveID_ = archiveID;
  encrypted_ = encrypted;
  maxID_ = maxID;
  ready_ = true;
}

// ---- references ----

std::string Reader::ResPath(std::string_view reference) {
  if (reference.empty()) return "";
  const std::string ref = platform::path::ToSlash(platform::TrimSpace(reference));
  if (ref.empty()) return "";
  if (ref.front() == '/') return cleanPackagePath(ref);
  if (rootDir.empty()) {
    // Without a known root, references resolve from the package root.
    auto root = DocumentRootContext(platform::Context());
    if (root.ok()) rootDir = platform::path::Dir(*root);
  }
  std::string dir = platform::path::ToSlash(rootDir);
  if (!dir.empty() && dir.front() == '/') dir.erase(0, 1);
  if (dir.empty()) return cleanPackagePath(ref);
  return cleanPackagePath(dir + "/" + ref);
}

std::string Reader::resourceLocation(std::string_view resPath, std::string_view base, std::string_view reference) {
  std::string p = resolveResourcePath(resPath, base, reference);
  if (p.empty()) return "";
  if (compatibility.IgnorePathCase) p = resolvePackagePath(p);
  const std::string dir = rootDir.empty() ? std::string(".") : cleanPackagePath(platform::path::ToSlash(rootDir));
  if (dir != "." && p.size() > dir.size() && p.compare(0, dir.size(), dir) == 0 && p[dir.size()] == '/') {
    return p.substr(dir.size() + 1);
  }
  return "/" + p;
}

// ---- reading one file ----

Result<std::shared_ptr<parsedRes>> Reader::parseResFileContext(const platform::Context& ctx, std::string_view path) {
  if (Error e = ctx.Err()) return e;
  if (path.empty()) return std::shared_ptr<parsedRes>();
  const std::string clean = cleanPackagePath(path);
  if (clean.empty() || clean == ".") return std::shared_ptr<parsedRes>();
  if (auto it = resFileCache.find(clean); it != resFileCache.end()) return it->second;

  auto view = readFileViewPooledContext(ctx, clean);
  if (!view.ok()) {
    if (platform::Is(view.error(), file::ErrNotExist())) {
      if (Error e = ctx.Err()) return e;
      return std::shared_ptr<parsedRes>();
    }
    return platform::Errorf("failed to read resource %s: %w", clean, view.error());
  }
  readerRes res;
  {
    platform::BytesReader bytes(view->data());
    platform::ContextReader guarded(ctx, bytes);
    xml::Decoder d(guarded, partDecoderOptions(view->data().size()));
    Error e = d.Decode(res);
    view->release();
    if (e) return platform::Errorf("failed to unmarshal resource %s: %w", clean, e);
  }

  auto out = std::make_shared<parsedRes>();
  out->path = clean;
  for (const ColorSpace& c : res.ColorSpaces.ColorSpace) {
    if (Error e = ctx.Err()) return e;
    auto copy = std::make_shared<ColorSpace>(c);
    if (!copy->Profile.empty()) copy->Profile = resourceLocation(clean, res.BaseLoc, copy->Profile);
    const std::string id = copy->ID;
    out->colorSpaces.put(id, std::move(copy));
  }
  for (const MultiMedia& m : res.MultiMedias.MultiMedia) {
    if (Error e = ctx.Err()) return e;
    if (m.MediaFile.empty()) continue;
    std::string loc = resourceLocation(clean, res.BaseLoc, m.MediaFile);
    if (loc.empty()) continue;
    MultiMedia copy = m;
    copy.MediaFile = loc;
    out->resPaths.put(m.ID, loc);
    out->medias.put(m.ID, std::move(copy));
  }
  for (const Font& f : res.Fonts.Font) {
    if (Error e = ctx.Err()) return e;
    auto copy = std::make_shared<Font>(f);
    if (!copy->FontFile.empty()) copy->FontFile = resourceLocation(clean, res.BaseLoc, copy->FontFile);
    const std::string id = copy->ID;
    out->fonts.put(id, std::move(copy));
  }
  for (drawParamEntry& p : res.DrawParams.DrawParam) {
    if (Error e = ctx.Err()) return e;
    if (p.record) {
      const std::string id = p.record->ID;
      out->drawParams.put(id, std::move(p.record));
    }
  }
  for (compositeEntry& c : res.CompositeGraphicUnits.CompositeGraphicUnit) {
    if (Error e = ctx.Err()) return e;
    if (c.record) {
      const std::string id = c.record->ID;
      out->composites.put(id, std::move(c.record));
    }
  }
  if (Error e = ctx.Err()) return e;
  resFileCache.insert_or_assign(clean, out);
  return out;
}

// ---- the document scope ----

namespace {

// The kinds recorded in resourceFilesByKind, in the order a kind-less
// lookup tries them.
constexpr std::string_view kKindFont = "Font";
constexpr std::string_view kKindMultiMedia = "MultiMedia";
constexpr std::string_view kKindColorSpace = "ColorSpace";
constexpr std::string_view kKindDrawParam = "DrawParam";
constexpr std::string_view kKindComposite = "CompositeGraphicUnit";

template <class V>
void mergeResourceFilesByKind(stringMap<resourceIDMap<std::string>>& byKind, std::string_view kind,
                              const resourceIndex<V>& file, const std::string& path, resourceOverrideState& state) {
  if (file.empty()) return;
  auto [kit, kindNew] = byKind.try_emplace(std::string(kind));
  resourceIDMap<std::string>& kindMap = kit->second;
  if (kindNew) kindMap.reserve(file.exact().size());
  auto [sit, stateNew] = state.filesByKind.try_emplace(std::string(kind));
  resourceIDMap<std::string>& seen = sit->second;
  if (stateNew) {
    seen.reserve(kindMap.size() + file.exact().size());
    for (const auto& [key, value] : kindMap) {
      const std::string_view c = canonicalIDView(key);
      if (!c.empty()) seen[std::string(c)] = key;
    }
  }
  for (const auto& [key, value] : file.exact()) {
    const std::string_view c = canonicalIDView(key);
    if (!c.empty()) {
      auto [it, inserted] = seen.try_emplace(std::string(c), key);
      if (!inserted && it->second != key) {
        kindMap.erase(it->second);
        it->second = key;
      }
    }
    kindMap.insert_or_assign(key, path);
  }
}

}  // namespace

void Reader::applyParsedRes(const std::shared_ptr<parsedRes>& res, resourceOverrideState& state) {
  resFileCache.insert_or_assign(res->path, res);
  mergeResourceIndexOverride(docColorSpaces, res->colorSpaces);
  mergeMapResourceOverride(colorSpaceCache, res->colorSpaces.exact(), state.colorSpaces);
  mergeResourceFilesByKind(resourceFilesByKind, kKindColorSpace, res->colorSpaces, res->path, state);

  mergeResourceIndexOverride(docMedias, res->medias);
  mergeMapResourceOverride(mediaCache, res->medias.exact(), state.medias);
  mergeResourceFilesByKind(resourceFilesByKind, kKindMultiMedia, res->medias, res->path, state);

  mergeResourceIndexOverride(docResPaths, res->resPaths);
  mergeMapResourceOverride(resMap, res->resPaths.exact(), state.resPaths);

  mergeResourceIndexOverride(docFonts, res->fonts);
  mergeMapResourceOverride(fontCache, res->fonts.exact(), state.fonts);
  mergeResourceFilesByKind(resourceFilesByKind, kKindFont, res->fonts, res->path, state);

  mergeResourceIndexOverride(docDrawParams, res->drawParams);
  mergeMapResourceOverride(drawParamCache, res->drawParams.exact(), state.drawParams);
  mergeResourceFilesByKind(resourceFilesByKind, kKindDrawParam, res->drawParams, res->path, state);

  mergeResourceIndexOverride(docComposites, res->composites);
  mergeMapResourceOverride(compositeGraphicUnitCache, res->composites.exact(), state.composites);
  mergeResourceFilesByKind(resourceFilesByKind, kKindComposite, res->composites, res->path, state);

  resourcesRead.insert(res->path);
}

Error Reader::loadResContext(const platform::Context& ctx, std::string_view reference, resourceOverrideState& state) {
  if (Error e = ctx.Err()) return e;
  if (reference.empty()) return {};
  const std::string path = ResPath(reference);
  if (resourcesRead.count(path) != 0) return {};
  auto res = parseResFileContext(ctx, path);
  if (!res.ok()) return res.error();
  if (!*res) return {};
  applyParsedRes(*res, state);
  return ctx.Err();
}

void Reader::resetResourceScope() {
  resourcesRead.clear();
  resourceFilesByKind.clear();
  docColorSpaces = {};
  docMedias = {};
  docResPaths = {};
  docFonts = {};
  docDrawParams = {};
  docComposites = {};
  colorSpaceCache.clear();
  mediaCache.clear();
  resMap.clear();
  fontCache.clear();
  drawParamCache.clear();
  compositeGraphicUnitCache.clear();
  // Font faces, colour profiles, the image catalogue and the resource
  // information cache are emptied here as those stages join the Reader.
}

Error Reader::reloadDocumentResourcesContext(const platform::Context& ctx, const Document& d) {
  if (Error e = ctx.Err()) return e;
  resetResourceScope();
  resourceOverrideState state;
  for (const std::string& ref : d.CommonData.PublicRes) VARNEL_RETURN_IF_ERROR(loadResContext(ctx, ref, state));
  for (const std::string& ref : d.CommonData.DocumentRes) VARNEL_RETURN_IF_ERROR(loadResContext(ctx, ref, state));
  return ctx.Err();
}

Result<std::vector<std::shared_ptr<parsedRes>>> Reader::collectPageResourcesContext(
    const platform::Context& ctx, std::string_view pagePath, std::span<const std::string> pageRes) {
  std::vector<std::shared_ptr<parsedRes>> out;
  for (const std::string& ref : pageRes) {
    const std::string path = resolveResourcePath(pagePath, "", ref);
    auto res = parseResFileContext(ctx, path);
    if (!res.ok()) return res.error();
    if (*res) out.push_back(std::move(res).value());
  }
  if (Error e = ctx.Err()) return e;
  return out;
}

std::optional<std::string> Reader::resourceFileByKind(std::string_view kind, std::string_view id) const {
  auto lookup = [&](std::string_view k) -> std::optional<std::string> {
    auto it = resourceFilesByKind.find(k);
    if (it == resourceFilesByKind.end()) return std::nullopt;
    const std::string* path = resourceValue(it->second, id);
    if (path == nullptr || path->empty()) return std::nullopt;
    return *path;
  };
  if (kind.empty()) {
    for (std::string_view k : {kKindFont, kKindMultiMedia, kKindColorSpace, kKindDrawParam, kKindComposite}) {
      if (auto p = lookup(k)) return p;
    }
    return std::nullopt;
  }
  if (kind == "Audio" || kind == "Image" || kind == "Video") kind = kKindMultiMedia;
  if (kind != kKindFont && kind != kKindMultiMedia && kind != kKindColorSpace && kind != kKindDrawParam &&
      kind != kKindComposite) {
    return std::nullopt;
  }
  return lookup(kind);
}

// ---- scoped lookups ----

namespace {

// The first hit of: the page scope from its last file to its first, the
// document index, the flat map. `hit` says whether a found value counts.
template <class V, class FileIndex, class Hit>
const V* scopedLookup(const Reader* r, pageResourceScope scope, FileIndex fileIndex, const resourceIndex<V>* docIndex,
                      const resourceIDMap<V>* flat, std::string_view id, Hit hit) {
  for (size_t i = scope.size(); i-- > 0;) {
    if (!scope[i]) continue;
    if (const V* v = (scope[i].get()->*fileIndex).get(id); v != nullptr && hit(*v)) return v;
  }
  if (r == nullptr) return nullptr;
  if (const V* v = docIndex->get(id); v != nullptr && hit(*v)) return v;
  if (const V* v = resourceValue(*flat, id); v != nullptr && hit(*v)) return v;
  return nullptr;
}

template <class T>
std::shared_ptr<T> recordOrNull(const std::shared_ptr<T>* v) {
  return v != nullptr ? *v : nullptr;
}

const auto kPresent = [](const auto& p) { return p != nullptr; };

}  // namespace

std::shared_ptr<ColorSpace> resolveColorSpaceScoped(const Reader* r, pageResourceScope scope, std::string_view id) {
  return recordOrNull(scopedLookup(r, scope, &parsedRes::colorSpaces, r ? &readerInternal::state(*r).docColorSpaces : nullptr,
                                   r ? &readerInternal::state(*r).colorSpaceCache : nullptr, id, kPresent));
}

std::shared_ptr<Font> resolveFontScoped(const Reader* r, pageResourceScope scope, std::string_view id) {
  return recordOrNull(
      scopedLookup(r, scope, &parsedRes::fonts, r ? &readerInternal::state(*r).docFonts : nullptr, r ? &readerInternal::state(*r).fontCache : nullptr, id, kPresent));
}

std::shared_ptr<CompositeGraphicUnit> resolveCompositeScoped(const Reader* r, pageResourceScope scope,
                                                             std::string_view id) {
  return recordOrNull(scopedLookup(r, scope, &parsedRes::composites, r ? &readerInternal::state(*r).docComposites : nullptr,
                                   r ? &readerInternal::state(*r).compositeGraphicUnitCache : nullptr, id, kPresent));
}

std::shared_ptr<DrawParam> resolveDrawParamScoped(const Reader* r, pageResourceScope scope, std::string_view id) {
  return recordOrNull(scopedLookup(r, scope, &parsedRes::drawParams, r ? &readerInternal::state(*r).docDrawParams : nullptr,
                                   r ? &readerInternal::state(*r).drawParamCache : nullptr, id, kPresent));
}

std::string resolveResPathScoped(const Reader* r, pageResourceScope scope, std::string_view id) {
  const std::string* v = scopedLookup(r, scope, &parsedRes::resPaths, r ? &readerInternal::state(*r).docResPaths : nullptr,
                                      r ? &readerInternal::state(*r).resMap : nullptr, id, [](const std::string& s) { return !s.empty(); });
  return v != nullptr ? *v : std::string();
}

std::optional<MultiMedia> resolveMediaScoped(const Reader* r, pageResourceScope scope, std::string_view id) {
  const MultiMedia* v = scopedLookup(r, scope, &parsedRes::medias, r ? &readerInternal::state(*r).docMedias : nullptr,
                                     r ? &readerInternal::state(*r).mediaCache : nullptr, id, [](const MultiMedia&) { return true; });
  if (v == nullptr) return std::nullopt;
  return *v;
}

}  // namespace varnel
