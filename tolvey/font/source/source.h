// A glyph source: one font face as the rest of the XPS library reads it.
// It maps characters to glyphs, gives outlines in design units (y up),
// emboldened outlines for bold simulation, design boxes, and the embedded
// bitmap strikes chosen for a size. The character map, the outline tables
// and the bitmap tables load lazily, each once; outlines and bold outlines
// are kept in two bounded caches. A source is shared by every thread that
// reads a package.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/font/cmap/cmap.h"
#include "tolvey/font/sfnt/bitmap.h"
#include "tolvey/font/sfnt/cff.h"
#include "tolvey/font/sfnt/face.h"
#include "tolvey/font/sfnt/metrics.h"
#include "tolvey/font/sfnt/truetype.h"
#include "tolvey/geometry/fill.h"
#include "tolvey/geometry/path.h"

namespace tolvey {

inline constexpr size_t kFontOutlineCacheEntries = 4096;
inline constexpr size_t kFontBoldCacheEntries = 2048;
inline constexpr int64_t kFontOutlineCacheBytes = 8388608;

// The library's geometry record of a font outline (NonZero fill).
Geometry fontOutlineGeometry(const fontOutline& outline);
// Transforms an outline in place; on an error it is left partly transformed.
platform::Error fontTransformOutline(Geometry& g, const Matrix& m);
int64_t fontOutlineCacheSize(const Geometry* g);

// Outlines by glyph, evicted in insertion order within 4,096 entries and 8 MiB.
class fontOutlineCache {
 public:
  std::shared_ptr<const Geometry> get(uint16_t gid) const;
  void put(uint16_t gid, std::shared_ptr<const Geometry> g);
  size_t sizeForTesting() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<uint16_t, std::pair<std::shared_ptr<const Geometry>, int64_t>> items_;
  std::deque<uint16_t> order_;
  int64_t bytes_ = 0;
};

struct boldOutlineCacheKey {
  uint16_t gid = 0;
  uint64_t radiusBits = 0;
  uint64_t toleranceBits = 0;
  bool sorted = false;
  auto operator<=>(const boldOutlineCacheKey&) const = default;
};

struct cachedBoldResult {
  std::shared_ptr<const Geometry> geom;  // null for a cached failure
  platform::Error err;
};

class fontBoldOutlineCache {
 public:
  std::optional<cachedBoldResult> get(const boldOutlineCacheKey& key) const;
  void put(const boldOutlineCacheKey& key, cachedBoldResult value);

 private:
  mutable std::shared_mutex mu_;
  std::map<boldOutlineCacheKey, std::pair<cachedBoldResult, int64_t>> items_;
  std::deque<boldOutlineCacheKey> order_;
  int64_t bytes_ = 0;
};

// The budgets of an emboldening, threaded through a glyph run or a page.
struct fontBoldBudgets {
  int64_t* edges = nullptr;   // start 1,048,576 when absent
  uint64_t* work = nullptr;   // start 1,073,741,824 when absent
  int64_t* exact = nullptr;   // start 65,536 when absent
};

// An emboldening: the directed boundary edges of the outline grown by
// `strength`, in outline units, flattened within `tolerance`, charged to the
// budgets. The element rasteriser's bold simulation does it; tests may put
// a stand-in in its place.
struct fontBoldRequest {
  const platform::Context* ctx = nullptr;
  const Geometry* outline = nullptr;
  double strength = 0;
  double tolerance = 0;
  int64_t edges = 0;
  uint64_t work = 0;
  int64_t exact = 0;
};
using fontBoldFunc = std::function<platform::Result<std::vector<geometryEdge>>(fontBoldRequest&)>;
// Replaces the rasteriser's bold simulation; empty restores it.
void setFontBoldSimulationForTesting(fontBoldFunc f);

// The parsed EBSC table.
struct fontBitmapScale {
  int8_t horizontalAscender = 0, horizontalDescender = 0, verticalAscender = 0, verticalDescender = 0;
  uint8_t ppemX = 0, ppemY = 0, substitutePpemX = 0, substitutePpemY = 0;
};
struct fontBitmapScaleTarget {
  size_t record = 0;
  bool ambiguous = false;
};
struct fontBitmapScales {
  std::vector<fontBitmapScale> records;
  std::map<std::pair<uint8_t, uint8_t>, fontBitmapScaleTarget> targets;
};
platform::Result<std::optional<fontBitmapScales>> parseFontBitmapScalesWithWork(const fontFace* face,
                                                                                const fontWorkFunc& work);

struct fontBitmapSelection {
  int strike = -1;
  uint8_t ppemX = 0, ppemY = 0;
  double scaleX = 1, scaleY = 1;
};
// (strike or -1, candidates) among strikes of exactly that size.
std::pair<int, int> findStrike(const fontBitmaps& b, int ppemX, int ppemY, uint8_t mask);
// nullopt without an error: nothing found.
platform::Result<std::optional<fontBitmapSelection>> selectStrike(const fontBitmaps& b, const fontBitmapScales* scales,
                                                                  int ppemX, int ppemY, bool vertical);
// True for budget exhaustion and cancellation: failures that a later call retries.
bool fontBitmapRetry(const platform::Error& err);

class fontSource {
 public:
  // `owner` keeps the face's bytes alive for the source's life; without one
  // the bytes must outlive the source.
  static platform::Result<std::shared_ptr<fontSource>> newFontSourceWithWarning(
      fontFace face, std::string part, WarningFunc warning, std::shared_ptr<const void> owner = nullptr);

  const fontFace& face() const { return face_; }
  const fontMetrics& metrics() const { return metrics_; }
  const std::string& part() const { return part_; }
  // Set by loaders before the source is shared.
  void setLenientCmap(bool lenient, bool defer) {
    lenientCmap_ = lenient;
    deferCmapWarn_ = defer;
  }

  platform::Result<uint16_t> glyphIndex(int32_t codePoint) const;
  void flushCmapWarnings() const;
  // The parsed character map, or its error.
  platform::Result<const fontCmap*> cmap() const;

  platform::Result<std::shared_ptr<const Geometry>> glyphOutlineCached(uint16_t gid) const;
  platform::Result<Geometry> glyphOutline(uint16_t gid) const;
  platform::Result<std::shared_ptr<const Geometry>> glyphBoldOutlineCached(const platform::Context* ctx, uint16_t gid,
                                                                          fontBoldBudgets budgets, bool sorted,
                                                                          double strength, double tolerance) const;
  struct DesignBox {
    bool has = false;
    Rect box;
  };
  platform::Result<DesignBox> glyphDesignBox(uint16_t gid) const;
  platform::Result<double> glyphYMax(uint16_t gid) const;
  platform::Result<double> trueTypeOriginShift(const trueTypeGlyph& g) const;

  // Outline tables: exactly one of them after a successful load.
  const trueTypeFont* trueTypeForTesting() const;
  const cffFont* cffForTesting() const;

  // Bitmap strikes.
  platform::Error loadBitmaps(const fontWorkFunc& work) const;
  const fontBitmaps* bitmaps() const;  // null before a successful load or without strikes
  platform::Result<const fontBitmapScales*> loadBitmapScales(const fontWorkFunc& work) const;
  platform::Result<std::optional<fontBitmapSelection>> selectBitmapStrikeWithWork(int ppemX, int ppemY, bool vertical,
                                                                                  const fontWorkFunc& work) const;
  platform::Result<std::optional<fontBitmapSelection>> selectBitmapStrikeNearest(bool vertical,
                                                                                 const fontWorkFunc& work,
                                                                                 double ppemX, double ppemY) const;
  platform::Result<fontBitmapSelection> selectBitmapOutlineStrike(double ppem, bool vertical) const;
  platform::Result<double> bitmapGlyphYMax(uint16_t gid) const;
  platform::Result<double> bitmapGlyphTop(const fontBitmapSelection& selection, const fontBitmapMetrics& m) const;

  size_t outlineCacheSizeForTesting() const { return outlineCache_.sizeForTesting(); }

 private:
  fontSource() = default;
  void loadCmap() const;
  void loadOutline() const;
  platform::Result<std::shared_ptr<const Geometry>> computeOutline(uint16_t gid) const;

  std::shared_ptr<const void> owner_;
  fontFace face_;
  fontMetrics metrics_;
  std::string part_;
  WarningFunc warning_;
  bool lenientCmap_ = false;
  bool deferCmapWarn_ = false;

  mutable std::once_flag cmapOnce_;
  mutable std::atomic<bool> cmapReady_{false};
  mutable std::once_flag cmapWarnOnce_;
  mutable std::vector<Diagnostic> cmapDiags_;
  mutable std::optional<fontCmap> cmap_;
  mutable platform::Error cmapErr_;

  mutable std::once_flag outlineOnce_;
  mutable std::optional<trueTypeFont> trueType_;
  mutable std::optional<cffFont> cff_;
  mutable platform::Error outlineErr_;
  mutable fontOutlineCache outlineCache_;
  mutable fontBoldOutlineCache boldCache_;

  mutable std::mutex bitmapMu_;
  mutable bool bitmapLoaded_ = false;
  mutable std::optional<fontBitmaps> bitmaps_;
  mutable platform::Error bitmapErr_;
  mutable std::mutex scaleMu_;
  mutable bool scaleLoaded_ = false;
  mutable std::optional<fontBitmapScales> scales_;
  mutable platform::Error scaleErr_;
};

using fontSourceRef = std::shared_ptr<const fontSource>;

}  // namespace tolvey
