// Glyph painting over a fake font: empty runs, missing fonts, one region
// per glyph with its own bounds, spaces, infinite glyph matrices, and
// emboldened glyphs that cover more.
#include "tolvey/render/glyphs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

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
  platform::Result<sceneGlyphRun> resolveGlyphRun(const Glyphs& g, int64_t, const std::function<platform::Error()>& step,
                                                  const std::function<platform::Result<double>(uint16_t)>&) override {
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
  platform::Result<std::shared_ptr<const Geometry>> glyphOutline(uint16_t gid) override {
    auto g = std::make_shared<Geometry>();
    g->FillRule = GeometryFillRule::FillNonZero;
    if (gid == 0) return std::shared_ptr<const Geometry>(g);
    GeometryFigure f;
    f.StartPoint = {0, 0};
    f.IsClosed = f.IsFilled = true;
    for (Point p : {Point{100, 0}, Point{100, 100}, Point{0, 100}}) {
      GeometrySegment s;
      s.Point = p;
      f.Segments.push_back(s);
    }
    g->Figures.push_back(f);
    return std::shared_ptr<const Geometry>(g);
  }
};

std::shared_ptr<Glyphs> GlyphRun(double em) {
  auto g = std::make_shared<Glyphs>();
  g->Part = "/p.fpage";
  g->FontRenderingEmSize = em;
  auto b = std::make_shared<Brush>();
  b->Kind = BrushKind::kSolidColor;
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
    auto img = renderScene(std::vector<ElementRef>{std::shared_ptr<const Glyphs>(GlyphRun(100))}, -5, -5, 40, 20, Matrix::Identity(),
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

// A bitmap-only font of one 10-ppem strike: glyph 1 is a full 4 × 4
// bitmap whose top sits 4 pixels above the baseline, glyph 0 a space,
// other glyphs are missing from the strike. Glyphs advance 6 pixels.
struct BitmapFont : sceneFontSource {
  std::vector<uint16_t> gids = {1, 0, 1};
  bool bold = false, found = true;
  double askedX = 0, askedY = 0;
  int decodes = 0;
  uint16_t unitsPerEm() const override { return 1000; }
  bool bitmapOnly() const override { return true; }
  int64_t tableLength(std::string_view tag) const override { return tag == "EBLC" ? 100 : 0; }
  platform::Result<int64_t> glyphRunCount(const Glyphs&, int64_t) const override {
    return static_cast<int64_t>(gids.size());
  }
  platform::Result<sceneGlyphRun> resolveGlyphRun(const Glyphs& g, int64_t, const std::function<platform::Error()>& step,
                                                  const std::function<platform::Result<double>(uint16_t)>& top) override {
    sceneGlyphRun run;
    run.bold = bold;
    const double s = g.FontRenderingEmSize / 1000;
    for (size_t i = 0; i < gids.size(); ++i) {
      if (auto err = step()) return err;
      if (top) {
        auto t = top(gids[i]);
        if (!t.ok()) return t.error();
      }
      scenePositionedGlyph p;
      p.gid = gids[i];
      p.origin = {2 + 6.0 * static_cast<double>(i), 10};
      p.matrix = Matrix{s, 0, 0, -s, p.origin.X, p.origin.Y};  // font units are y-up
      run.glyphs.push_back(p);
    }
    return run;
  }
  platform::Result<std::shared_ptr<const Geometry>> glyphOutline(uint16_t) override { return platform::Error::New("no outlines"); }
  platform::Result<std::pair<sceneBitmapStrikeChoice, bool>> selectBitmapStrikeNearest(
      bool, const std::function<platform::Error(uint64_t)>&, double x, double y) override {
    askedX = x;
    askedY = y;
    sceneBitmapStrikeChoice c;
    c.ppemX = c.ppemY = 10;
    return std::pair<sceneBitmapStrikeChoice, bool>{c, found};
  }
  struct Decoder : sceneBitmapDecoder {
    BitmapFont* font;
    std::map<uint16_t, sceneBitmapDecoded> cache;  // a decoded glyph costs nothing the second time
    platform::Result<std::pair<bool, sceneBitmapDecoded>> decode(uint16_t gid) override {
      if (auto it = cache.find(gid); it != cache.end()) return std::pair<bool, sceneBitmapDecoded>{true, it->second};
      ++font->decodes;
      sceneBitmapDecoded d;
      if (gid > 1) return std::pair<bool, sceneBitmapDecoded>{false, d};
      --steps;
      d.hasHorizontal = true;
      if (gid == 1) {
        auto m = std::make_shared<rasterMask>();
        m->Rect = {{0, 0}, {4, 4}};
        m->Stride = 4;
        m->Pix.assign(16, 255);
        d.mask = m;
        d.width = d.height = 4;
        d.horizontal.bearingY = 4;
        pixels -= 16;
      }
      cache[gid] = d;
      return std::pair<bool, sceneBitmapDecoded>{true, d};
    }
  };
  platform::Result<std::unique_ptr<sceneBitmapDecoder>> bitmapDecoder(const sceneBitmapStrikeChoice&, int64_t steps,
                                                                      int64_t pixels) override {
    auto d = std::make_unique<Decoder>();
    d->font = this;
    d->steps = steps;
    d->pixels = pixels;
    return std::unique_ptr<sceneBitmapDecoder>(std::move(d));
  }
};

sceneRenderOptions WithBitmapFont(std::shared_ptr<BitmapFont> font) {
  sceneRenderOptions o;
  o.background = {};
  o.samples = 1;
  o.font = [font](const Glyphs&) -> platform::Result<std::shared_ptr<sceneFontSource>> {
    return std::shared_ptr<sceneFontSource>(font);
  };
  return o;
}

TEST(GlyphPaint, BitmapStrikes) {
  auto font = std::make_shared<BitmapFont>();
  // The strike is asked for the device size, axes swapped when sideways.
  sceneRenderer r(WithBitmapFont(font));
  r.brushes = Brushes();
  auto g = GlyphRun(10);
  auto choice = glyphBitmapStrike(r, *font, *g, Matrix{2, 0, 0, 3, 0, 0});
  ASSERT_TRUE(choice.ok()) << choice.error().Text();
  EXPECT_EQ(font->askedX, 20);
  EXPECT_EQ(font->askedY, 30);
  g->IsSideways = true;
  ASSERT_TRUE(glyphBitmapStrike(r, *font, *g, Matrix{2, 0, 0, 3, 0, 0}).ok());
  EXPECT_EQ(font->askedX, 30);
  EXPECT_EQ(font->askedY, 20);
  EXPECT_EQ(errorOf(glyphBitmapStrike(r, *font, *g, Matrix{0, 0, 0, 3, 0, 0})).Text(),
            "unsupported feature: bitmap glyph requires positive finite device ppem");
  font->found = false;
  EXPECT_EQ(errorOf(glyphBitmapStrike(r, *font, *GlyphRun(10), Matrix::Identity())).Text(),
            "unsupported feature: no matching page bitmap strike");
  font->found = true;

  // Two 4 × 4 bitmaps at x 2 and 14 (the space between draws nothing),
  // their tops 4 pixels above the baseline at y 10.
  auto img = renderScene(std::vector<ElementRef>{std::shared_ptr<const Glyphs>(GlyphRun(10))}, 0, 0, 20, 12,
                         Matrix::Identity(), WithBitmapFont(font), Brushes());
  ASSERT_TRUE(img.ok()) << img.error().Text();
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 20; ++x) {
      const bool in = y >= 6 && y < 10 && ((x >= 2 && x < 6) || (x >= 14 && x < 18));
      EXPECT_EQ(img->Pix[static_cast<size_t>(y * 20 + x) * 4 + 3], in ? 255 : 0) << x << "," << y;
    }
  }

  // Decoded pixels are live while the paint may be sampled.
  sceneRenderer held(WithBitmapFont(font));
  held.brushes = Brushes();
  const auto paints = glyphPaint(held, *GlyphRun(10), false, 0, Matrix::Identity());
  ASSERT_TRUE(paints.ok());
  ASSERT_EQ(paints->size(), 1u);
  EXPECT_EQ((*paints)[0].regions.size(), 2u);
  EXPECT_EQ(held.live, 16);  // each glyph decoded once
  held.cleanup();
  EXPECT_EQ(held.live, 0);

  // A run of spaces gives no paint and its pixels back at once; a glyph the
  // strike lacks fails.
  font->gids = {0, 0};
  sceneRenderer spaces(WithBitmapFont(font));
  spaces.brushes = Brushes();
  auto none = glyphPaint(spaces, *GlyphRun(10), false, 0, Matrix::Identity());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(spaces.live, 0);
  font->gids = {1, 7};
  sceneRenderer missing(WithBitmapFont(font));
  missing.brushes = Brushes();
  EXPECT_EQ(errorOf(glyphPaint(missing, *GlyphRun(10), false, 0, Matrix::Identity())).Text(),
            "unsupported feature: selected page bitmap glyph 7 is absent");
  EXPECT_EQ(missing.live, 0);
}

}  // namespace
}  // namespace tolvey
