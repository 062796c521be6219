#include "tolvey/render/fontsource.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/font/part.h"
#include "tolvey/font/run.h"
#include "tolvey/font/sfnt/bitmap.h"
#include "tolvey/font/sfnt/face.h"

namespace tolvey {

namespace {

uint64_t budget(int64_t n) { return n > 0 ? static_cast<uint64_t>(n) : 0; }
int64_t signedBudget(uint64_t n) { return static_cast<int64_t>(std::min<uint64_t>(n, INT64_MAX)); }

// Decodes the glyphs of one strike. The reader's decoder keeps every glyph
// it decoded, so a second request costs neither steps nor pixels; the masks
// handed out are converted once and shared with the paint that samples them.
class readerBitmapDecoder final : public sceneBitmapDecoder {
 public:
  readerBitmapDecoder(fontSourceRef source, const fontBitmaps* bitmaps, const fontBitmapStrike* strike)
      : source_(std::move(source)) {
    decode_.bitmaps = bitmaps;
    decode_.strike = strike;
  }

  platform::Result<std::pair<bool, sceneBitmapDecoded>> decode(uint16_t gid) override {
    if (auto it = masks_.find(gid); it != masks_.end()) return std::pair<bool, sceneBitmapDecoded>{true, it->second};
    decode_.work = budget(steps);
    decode_.pixels = budget(pixels);
    auto got = decode_.decode(gid);
    steps = signedBudget(decode_.work);
    pixels = signedBudget(decode_.pixels);
    if (!got.ok()) return got.error();
    if (*got == nullptr) return std::pair<bool, sceneBitmapDecoded>{false, {}};
    const fontBitmapDecoded& d = **got;
    sceneBitmapDecoded out;
    out.width = d.metrics.width;
    out.height = d.metrics.height;
    out.horizontal = {d.metrics.horizontal.bearingX, d.metrics.horizontal.bearingY, d.metrics.horizontal.advance};
    out.vertical = {d.metrics.vertical.bearingX, d.metrics.vertical.bearingY, d.metrics.vertical.advance};
    out.hasHorizontal = d.metrics.hasHorizontal;
    out.hasVertical = d.metrics.hasVertical;
    if (d.mask.width > 0 && d.mask.height > 0) {
      auto mask = std::make_shared<rasterMask>();
      mask->Pix = d.mask.pixels;
      mask->Stride = d.mask.width;
      mask->Rect = rasterRect{{0, 0}, {d.mask.width, d.mask.height}};
      out.mask = std::move(mask);
    }
    masks_.emplace(gid, out);
    return std::pair<bool, sceneBitmapDecoded>{true, std::move(out)};
  }

 private:
  fontSourceRef source_;  // keeps the strike tables alive
  fontBitmapDecode decode_;
  std::map<uint16_t, sceneBitmapDecoded> masks_;
};

class readerFontSource final : public sceneFontSource {
 public:
  explicit readerFontSource(fontSourceRef source) : source_(std::move(source)) {}

  uint16_t unitsPerEm() const override { return source_->metrics().unitsPerEm; }
  bool bitmapOnly() const override { return fontIsBitmapOnly(&source_->face()); }

  platform::Result<int64_t> glyphRunCount(const Glyphs& g, int64_t limit) const override {
    const glyphRunElement run = glyphRunElementOf(g);
    return tolvey::glyphRunCount(&run, limit);
  }

  platform::Result<sceneGlyphRun> resolveGlyphRun(
      const Glyphs& g, int64_t limit, const std::function<platform::Error()>& step,
      const std::function<platform::Result<double>(uint16_t)>& top) override {
    const fontSource* src = source_.get();
    const glyphTopFunc tops = top ? glyphTopFunc(top) : glyphTopFunc([src](uint16_t gid) { return src->glyphYMax(gid); });
    VARNEL_ASSIGN_OR_RETURN(glyphRun run,
                            resolveGlyphRunWithStep(glyphRunElementOf(g), &src->metrics(),
                                                    [src](int32_t cp) { return src->glyphIndex(cp); }, tops, limit,
                                                    step));
    sceneGlyphRun out;
    out.rtl = run.rtl;
    out.sideways = run.sideways;
    out.bold = run.bold;
    out.italic = run.italic;
    out.boldRadius = run.boldRadius;
    out.glyphs.reserve(run.glyphs.size());
    for (const auto& pg : run.glyphs) out.glyphs.push_back({pg.gid, pg.origin, pg.matrix});
    return out;
  }

  int64_t tableLength(std::string_view tag) const override {
    if (tag.size() != 4) return 0;
    uint32_t t = 0;
    for (char c : tag) t = (t << 8) | static_cast<uint8_t>(c);
    const fontTable* table = source_->face().find(t);
    return table ? table->length : 0;
  }

  platform::Result<std::pair<sceneBitmapStrikeChoice, bool>> selectBitmapStrikeNearest(
      bool sideways, const std::function<platform::Error(uint64_t)>& charge, double ppemX, double ppemY) override {
    VARNEL_ASSIGN_OR_RETURN(std::optional<fontBitmapSelection> sel,
                            source_->selectBitmapStrikeNearest(sideways, charge, ppemX, ppemY));
    if (!sel) return std::pair<sceneBitmapStrikeChoice, bool>{{}, false};
    return std::pair<sceneBitmapStrikeChoice, bool>{{sel->strike, sel->ppemX, sel->ppemY, sel->scaleX, sel->scaleY},
                                                    true};
  }

  platform::Result<std::unique_ptr<sceneBitmapDecoder>> bitmapDecoder(const sceneBitmapStrikeChoice& choice,
                                                                      int64_t steps, int64_t pixels) override {
    // The strike was chosen from these tables, which are loaded by then.
    const fontBitmaps* b = source_->bitmaps();
    if (!b || choice.strike < 0 || static_cast<size_t>(choice.strike) >= b->strikes.size()) {
      return platform::Errorf("%w: page bitmap strike %d", ErrInvalidDocument(), choice.strike);
    }
    auto d = std::make_unique<readerBitmapDecoder>(source_, b, &b->strikes[static_cast<size_t>(choice.strike)]);
    d->steps = steps;
    d->pixels = pixels;
    return std::unique_ptr<sceneBitmapDecoder>(std::move(d));
  }

  platform::Result<std::shared_ptr<const Geometry>> glyphOutline(uint16_t gid) override {
    return source_->glyphOutlineCached(gid);
  }

 private:
  fontSourceRef source_;
};

// One render's faces. Glyph painting runs on the preparing thread, but the
// loader is copied into every nested render's settings, so the cache locks.
struct renderFontCache {
  std::mutex mu;
  fontCache cache;
  platform::Context ctx;
  renderFontCache(std::shared_ptr<const packageReader> pkg, const platform::Context& c, int64_t bytes, int64_t fonts)
      : cache(std::move(pkg), bytes, fonts), ctx(c) {}
};

}  // namespace

std::shared_ptr<sceneFontSource> newSceneFontSource(fontSourceRef source) {
  if (!source) return nullptr;
  return std::make_shared<readerFontSource>(std::move(source));
}

sceneFontLoader newSceneFontLoader(const packageReader* pkg, const platform::Context& ctx, int64_t fontBytes,
                                   int64_t fonts) {
  if (!pkg) return {};
  // The cache reads through the package without owning it: a render never
  // outlives the reader it renders from.
  std::shared_ptr<const packageReader> view(std::shared_ptr<const packageReader>{}, pkg);
  auto cache = std::make_shared<renderFontCache>(std::move(view), ctx, fontBytes, fonts);
  return [cache](const Glyphs& g) -> platform::Result<std::shared_ptr<sceneFontSource>> {
    if (g.FontPart.empty()) return std::shared_ptr<sceneFontSource>();
    std::lock_guard<std::mutex> lock(cache->mu);
    VARNEL_ASSIGN_OR_RETURN(fontSourceRef source, cache->cache.load(cache->ctx, g.FontPart, g.CollectionIndex));
    return newSceneFontSource(std::move(source));
  };
}

}  // namespace tolvey
