// The reader's caches, shared by every thread that reads it: fonts (each
// font part loaded and parsed once, its bytes kept within a budget), named
// link pages (each page indexed once for named links) and image extents.
// Each cache has its own lock, taken after the reader's and never held
// while a part is read or parsed; loads are single-flight per key.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "internal/platform/sync.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/font/part.h"
#include "tolvey/package/opc.h"

namespace tolvey {

// ---- fonts ----

// Faces, glyph sources, font parts and their de-obfuscation come from the
// font layer.

struct readerFontKey {
  std::string part;
  uint32_t index = 0;
  bool lenient = false;
  bool operator<(const readerFontKey& o) const {
    return std::tie(part, index, lenient) < std::tie(o.part, o.index, o.lenient);
  }
};

class readerFontCache {
 public:
  readerFontCache(int64_t maxBytes, WarningFunc warning) : maxBytes_(maxBytes), warning_(std::move(warning)) {}

  struct Loaded {
    fontSourceRef source;
    bool obfuscated = false;
  };
  // The face of a font part, loaded once per key while other requesters
  // wait. `budget` (negative: none) bounds the font's bytes for this caller.
  platform::Result<Loaded> load(const platform::Context& ctx, const packageReader& pkg, const std::string& partName,
                                uint32_t index, int64_t budget, bool lenient);
  void clear();
  int64_t usedBytes() const;
  // Loads of font data so far (not cache hits).
  int64_t loadsForTesting() const { return loads_.load(); }

 private:
  struct Call {
    platform::Signal done;
    fontSourceRef source;
    bool obfuscated = false;
    platform::Error err;
  };
  struct Data {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    bool obfuscated = false;
  };
  void storeLocked(const std::string& dataKey, const readerFontKey& key, const fontSourceRef& src,
                   const std::shared_ptr<const std::vector<uint8_t>>& bytes, bool obfuscated);

  mutable std::shared_mutex mu_;
  int64_t maxBytes_;
  int64_t usedBytes_ = 0;
  WarningFunc warning_;
  std::map<std::string, Data> data_;
  std::deque<std::string> dataOrder_;
  std::map<readerFontKey, fontSourceRef> faces_;
  std::map<std::string, std::vector<readerFontKey>> partFaces_;
  std::map<readerFontKey, std::shared_ptr<Call>> inflight_;
  bool closed_ = false;
  std::atomic<int64_t> loads_{0};
};

// ---- named links ----

struct namedLinkPageEntry {
  std::string part;
  std::string pageName;
  double pageWidth = 0, pageHeight = 0;
  std::vector<std::string> anchors;  // names found on the page
  platform::Error walkErr;
};
using namedLinkPageEntryRef = std::shared_ptr<const namedLinkPageEntry>;

class readerLinkCache {
 public:
  struct Call {
    platform::Signal done;
    namedLinkPageEntryRef entry;
    platform::Error err;
  };
  mutable std::shared_mutex mu;
  std::map<int64_t, namedLinkPageEntryRef> pages;
  std::map<int64_t, std::shared_ptr<Call>> inflight;
  bool closed = false;

  void clear();
};

// ---- image extents ----

struct walkImageExtent {
  double width = 0, height = 0;
  bool ok = false;
};

class readerImageExtentCache {
 public:
  std::pair<walkImageExtent, bool> get(const std::string& part) const;
  void set(const std::string& part, walkImageExtent extent);
  void clear();

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, walkImageExtent> entries_;
  bool closed_ = false;
};

}  // namespace tolvey
