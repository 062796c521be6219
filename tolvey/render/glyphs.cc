#include "tolvey/render/glyphs.h"

#include "tolvey/base/vocabulary.h"
#include "tolvey/render/renderer.h"

namespace tolvey {

platform::Result<std::vector<scenePaint>> glyphPaint(sceneRenderer& r, const Glyphs& g, bool aliased, int64_t depth,
                                                     const Matrix& m) {
  std::vector<scenePaint> out;
  if (!g.Fill || g.FontRenderingEmSize == 0) return out;
  if (!r.options.font) return platform::WrapDetail(ErrUnsupportedFeature(), "scene font source is unavailable");
  VARNEL_ASSIGN_OR_RETURN(std::shared_ptr<sceneFontSource> font, r.options.font(g));
  if (!font) return platform::WrapDetail(ErrInvalidDocument(), "missing scene font");
  VARNEL_ASSIGN_OR_RETURN(const int64_t count, font->glyphRunCount(g, r.glyphs));
  if (auto err = r.charge(static_cast<uint64_t>(count))) return err;
  if (font->bitmapOnly()) {
    // Bitmap strikes are drawn through the bitmap index once the font
    // reader decodes strikes; until then such runs fail naming it.
    return platform::WrapDetail(ErrUnsupportedFeature(), "bitmap glyph strikes are unavailable");
  }
  VARNEL_ASSIGN_OR_RETURN(sceneGlyphRun run, font->resolveGlyphRun(g, r.glyphs, [&r] { return r.charge(1); }));
  r.glyphs -= count;
  VARNEL_ASSIGN_OR_RETURN(sceneSample sample, r.brushMode(g.Fill.get(), aliased, depth, false, m));
  scenePaint paint;
  paint.sample = std::move(sample);
  paint.sampleCached = r.brushMeta.sampleCached;
  paint.solid = r.brushMeta.solid;
  paint.solidColor = r.brushMeta.solidColor;
  paint.gradient = r.brushMeta.gradient;
  paint.image = r.brushMeta.image;
  paint.visual = r.brushMeta.visual;
  paint.aliased = aliased;
  for (const auto& glyph : run.glyphs) {
    if (auto err = r.charge(0)) return err;
    VARNEL_ASSIGN_OR_RETURN(GeometryRef outline, font->glyphOutline(glyph.gid));
    const Matrix M = strokePathCompose(m, glyph.matrix);
    if (!M.finite()) return platform::WrapDetail(ErrResourceLimitExceeded(), "scene glyph transform range");
    if (run.bold) {
      VARNEL_ASSIGN_OR_RETURN(auto edges, r.bold(outline.get(), aliased, run.boldRadius, M));
      if (!edges.empty()) paint.regions.push_back(rasterRegion{std::move(edges), GeometryFillRule::FillNonZero});
    } else {
      VARNEL_ASSIGN_OR_RETURN(rasterRegion region, r.fill(outline.get(), aliased, M));
      if (!region.edges.empty()) paint.regions.push_back(std::move(region));
    }
  }
  if (!paint.regions.empty()) out.push_back(std::move(paint));
  return out;
}

}  // namespace tolvey
