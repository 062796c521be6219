// Decoded resource files and the scoped lookup of resources by identifier.
//
// A document lists public resource files (PublicRes) and document resource
// files (DocumentRes) in its CommonData; each page may list its own page
// resource files (PageRes). Each file is decoded once per Reader into a
// parsedRes whose indexes answer by exact identifier text first and then by
// canonical identifier (resource_id.h). The document-level files are merged
// into one document scope in the order PublicRes then DocumentRes, a later
// file overriding every earlier entry of the same canonical identifier; a
// page's lookup searches its own files (the last one first) before the
// document scope.
//
// Draw parameters and composite graphic units are page content: their records
// and decoders come from the page-content model.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "internal/platform/xml/xml.h"
#include "varnel/model/res.h"
#include "varnel/model/resource_index.h"
#include "varnel/page/page_model.h"
#include "varnel/reader/package_path.h"

namespace varnel {

// One decoded resource file. Built once, never changed afterwards: page
// scopes, document indexes and flat maps share its records.
struct parsedRes {
  std::string path;  // clean package path of the file
  // Each colour space with Profile replaced by its location.
  resourceIndex<std::shared_ptr<ColorSpace>> colorSpaces;
  // Each multimedia entry whose MediaFile resolved, MediaFile replaced by
  // its location; entries without a usable MediaFile are dropped.
  resourceIndex<MultiMedia> medias;
  // Multimedia ID to location.
  resourceIndex<std::string> resPaths;
  // Each font with FontFile replaced by its location.
  resourceIndex<std::shared_ptr<Font>> fonts;
  resourceIndex<std::shared_ptr<DrawParam>> drawParams;
  resourceIndex<std::shared_ptr<CompositeGraphicUnit>> composites;

  // The copy memos of one copy of reader state: every record is copied
  // once, however many indexes, files and caches refer to it.
  struct cloneMemos {
    resourceCloneMemo<ColorSpace> colorSpaces;
    resourceCloneMemo<Font> fonts;
    resourceCloneMemo<DrawParam> drawParams;
    resourceCloneMemo<CompositeGraphicUnit> composites;
  };
  // A deep copy in which records met before through `memos` are reused.
  std::shared_ptr<parsedRes> cloneWith(cloneMemos& memos) const;
};

// A page's resource files, in PageRes order.
using pageResourceScope = std::span<const std::shared_ptr<parsedRes>>;

// The merge state of one pass over the document-level files: per flat map
// and per kind of resourceFilesByKind, the key last entered for each
// canonical identifier. Built at the first merge of its kind.
struct resourceOverrideState {
  std::optional<resourceIDMap<std::string>> colorSpaces, medias, resPaths, fonts, drawParams, composites;
  stringMap<resourceIDMap<std::string>> filesByKind;
};

// An entry of the file index replaces every entry of the document index
// with the same canonical identifier (entries without one replace only the
// same text).
template <class V>
void mergeResourceIndexOverride(resourceIndex<V>& doc, const resourceIndex<V>& file) {
  if (file.empty()) return;
  if (!doc.empty()) {
    for (const auto& [key, value] : file.exact()) doc.eraseCanonical(canonicalIDView(key));
  }
  for (const auto& [key, value] : file.exact()) doc.put(key, value);
}

// The flat-map form: the map keeps one key per canonical identifier, the
// one entered last.
template <class V>
void mergeMapResourceOverride(resourceIDMap<V>& flat, const resourceIDMap<V>& entries,
                              std::optional<resourceIDMap<std::string>>& state) {
  if (entries.empty()) return;
  if (!state) {
    state.emplace();
    state->reserve(flat.size() + entries.size());
    for (const auto& [key, value] : flat) {
      const std::string_view c = canonicalIDView(key);
      if (!c.empty()) (*state)[std::string(c)] = key;
    }
  }
  if (flat.empty()) flat.reserve(entries.size());
  for (const auto& [key, value] : entries) {
    const std::string_view c = canonicalIDView(key);
    if (!c.empty()) {
      auto [it, inserted] = state->try_emplace(std::string(c), key);
      if (!inserted && it->second != key) {
        flat.erase(it->second);
        it->second = key;
      }
    }
    flat.insert_or_assign(key, value);
  }
}

// The largest object identifier of an archive, shared by a Reader, its
// forks and its derived views, so that the editor scans a package once.
class archiveMaxIDCache {
 public:
  // Nothing is found (or stored) for archive 0 without an encrypted source.
  std::optional<uint64_t> get(uint64_t archiveID, const void* encrypted) const;
  void put(uint64_t archiveID, const void* encrypted, uint64_t maxID);

 private:
  mutable std::shared_mutex mu_;
  uint64_t archiveID_ = 0;
  const void* encrypted_ = nullptr;
  bool ready_ = false;
  uint64_t maxID_ = 0;
};

}  // namespace varnel
