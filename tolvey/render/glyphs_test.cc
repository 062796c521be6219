// Glyph painting over a fake font: empty runs, missing fonts, one region
// per glyph with its own bounds, spaces, infinite glyph matrices, and
// emboldened glyphs that cover more.
#include "tolvey/render/glyphs.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tolvey/base/vocabulary.h"
#include "tolvey/render/renderer.h"

namespace tolvey {
namespace {

// Glyph 1 is a 100-unit square, glyph 0 (space) has no outline; each glyph
// sits 200 units right of the previous one; units per em 1000.
struct SquareFont : sceneFontSource {
  int64_t glyphs = 3;
  bool bold = false;
  double infiniteAt = -1;
  uint16_t unitsPerEm() const override { return 1000; }
  bool bitmapOnly() const override { return false; }
  platform::Result<int64_t> glyphRunCount(const Glyphs&, int64_t limit) const override {
    if (glyphs > limit) return platform::WrapDetail(ErrResourceLimitExceeded(), "glyph count");
    return glyphs;
  }
  platform::Result<sceneGlyphRun> resolveGlyphRun(const Glyphs& g, int64_t,
                                                  const std::function<platform::Error()>& step) override {
    sceneGlyphRun run;
    run.bold = bold;
    run.boldRadius = 10;
    const double s = g.FontRenderingEmSize / 1000;
    for (int64_t i = 0; i < glyphs; ++i) {
      if (auto err = step()) return err;
      scenePositionedGlyph p;
      p.gid = (i == 1 && glyphs == 3) ? 0 : 1;
      p.matrix = Matrix{s, 0, 0, s, 200 * s * static_cast<double>(i), 0};
      if (i == infiniteAt) p.matrix.A = INFINITY;
      run.glyphs.push_back(p);
    }
    return run;
  }
  platform::Result<GeometryRef> glyphOutline(uint16_t gid) override {
    auto g = std::make_shared<Geometry>();
    g->FillRule = GeometryFillRule::FillNonZero;
    if (gid == 0) return g;
    GeometryFigure f;
    f.StartPoint = {0, 0};
    f.IsClosed = f.IsFilled = true;
    for (Point p : {Point{100, 0}, Point{100, 100}, Point{0, 100}}) {
      GeometrySegment s;
      s.Point = p;
      f.Segments.push_back(s);
    }
    g->Figures.push_back(f);
    return g;
  }
};

std::shared_ptr<Glyphs> GlyphRun(double em) {
  auto g = std::make_shared<Glyphs>();
  g->Part = "/p.fpage";
  g->FontRenderingEmSize = em;
  auto b = std::make_shared<Brush>();
  b->Kind = 1;
  b->Part = "#000000";
  g->Fill = b;
  return g;
}

sceneRenderOptions WithFont(std::shared_ptr<SquareFont> font) {
  sceneRenderOptions o;
  o.background = {};
  o.samples = 1;
  o.font = [font](const Glyphs&) -> platform::Result<std::shared_ptr<sceneFontSource>> {
    return std::shared_ptr<sceneFontSource>(font);
  };
  return o;
}

sceneBrushServices Brushes() {
  sceneBrushServices b;
  b.solidColor = [](const Brush& br) { return ParseColor(br.Part); };
  return b;
}

TEST(GlyphPaint, RegionsPerGlyph) {
  sceneRenderer bare{sceneRenderOptions{}};
  auto paints = glyphPaint(bare, *GlyphRun(0), false, 0, Matrix::Identity());
  ASSERT_TRUE(paints.ok());
  EXPECT_TRUE(paints->empty());
  EXPECT_EQ(errorOf(glyphPaint(bare, *GlyphRun(10), false, 0, Matrix::Identity())).Text(),
            "unsupported feature: scene font source is unavailable");

  auto font = std::make_shared<SquareFont>();
  sceneRenderer r(WithFont(font));
  r.brushes = Brushes();
  paints = glyphPaint(r, *GlyphRun(100), false, 0, Matrix::Identity());
  ASSERT_TRUE(paints.ok()) << paints.error().Text();
  ASSERT_EQ(paints->size(), 1u);
  EXPECT_EQ((*paints)[0].regions.size(), 2u);  // the space adds nothing
  EXPECT_EQ(r.glyphs, (int64_t{1} << 20) - 3);

  font->glyphs = 1;
  font->infiniteAt = 0;
  EXPECT_EQ(errorOf(glyphPaint(r, *GlyphRun(100), false, 0, Matrix::Identity())).Text(),
            "resource limit exceeded: scene glyph transform range");
}

TEST(GlyphPaint, RunsRenderAndBoldCoversMore) {
  auto font = std::make_shared<SquareFont>();
  font->glyphs = 2;
  auto count = [&](bool bold) {
    font->bold = bold;
    auto img = renderScene(std::vector<Element>{std::shared_ptr<const Glyphs>(GlyphRun(100))}, -5, -5, 40, 20, Matrix::Identity(),
                           WithFont(font), Brushes());
    EXPECT_TRUE(img.ok()) << img.error().Text();
    int covered = 0;
    for (size_t i = 3; i < img->Pix.size(); i += 4) covered += img->Pix[i] != 0;
    return covered;
  };
  // Two 10 × 10 squares at x 0 and 20.
  EXPECT_EQ(count(false), 200);
  // Grown by 1 pixel (10 font units at 1/10): 12 × 12 pixel centres each,
  // the corner centres lying within the round joins.
  EXPECT_EQ(count(true), 2 * 144);
}

}  // namespace
}  // namespace tolvey
