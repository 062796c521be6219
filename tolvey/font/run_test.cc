#include "tolvey/font/run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "tolvey/font/testing/font_testing.h"

namespace tolvey {
namespace {

using namespace font_testing;

// A font of 100 glyphs, unitsPerEm 1000, advance 500 + glyph; glyph g is
// reached by code point 0x40 + g.
struct Font {
  Bytes data;
  std::shared_ptr<fontSource> source;
};
const Font& testFont() {
  static Font* f = [] {
    auto* font = new Font;
    std::vector<Bytes> glyphs(100, glyfSimple({{{0, 0, true}, {100, 0, true}, {100, 700, true}}}));
    std::vector<std::pair<uint16_t, int16_t>> hmtx;
    for (int g = 0; g < 100; ++g) hmtx.push_back({uint16_t(500 + g), 0});
    font->data = trueTypeFontBytes(glyphs, hmtx, {{"cmap", cmapTable({{3, 1, cmapFormat4({{0x40, 0x40 + 99, int16_t(-0x40), {}}})}})}});
    auto face = parseFontFace(font->data, 0);
    font->source = *fontSource::newFontSourceWithWarning(*face, "/f.ttf", {});
    return font;
  }();
  return *f;
}

// Keeps the glyph lists of the clusters alive.
struct Element {
  glyphRunElement g;
  std::vector<std::unique_ptr<std::vector<GlyphIndex>>> lists;
  Element(std::string text, double em = 10) {
    g.Text = std::move(text);
    g.FontRenderingEmSize = em;
    g.Origin = {100, 200};
  }
  Element& cluster(int64_t units, std::vector<GlyphIndex> glyphs, bool mapping = false, bool count = false) {
    lists.push_back(std::make_unique<std::vector<GlyphIndex>>(std::move(glyphs)));
    GlyphCluster c;
    c.CodeUnitCount = units;
    c.Glyphs = *lists.back();
    c.HasMapping = mapping;
    c.HasGlyphCount = count;
    g.Indices.push_back(c);
    return *this;
  }
};

GlyphIndex idx(uint16_t i) {
  GlyphIndex e;
  e.Index = i;
  e.HasIndex = true;
  return e;
}
GlyphIndex plain() { return GlyphIndex{}; }

Element ab() { return Element("AB"); }

platform::Result<glyphRun> resolve(const glyphRunElement& g, int64_t limit = 1 << 20) {
  const fontSource& s = *testFont().source;
  return resolveGlyphRunWithStep(
      g, &s.metrics(), [&](int32_t cp) { return s.glyphIndex(cp); }, [&](uint16_t gid) { return s.glyphYMax(gid); },
      limit, {});
}

std::string errorOf(const glyphRunElement& g, int64_t limit = 1 << 20) {
  auto r = resolve(g, limit);
  return r.ok() ? "" : r.error().Text();
}

TEST(GlyphRuns, Refusals) {
  struct Case {
    const char* name;
    std::function<void(Element&)> edit;
    const char* error;
  } cases[] = {
      {"bidi 61", [](Element& e) { e.g.BidiLevel = 61; }, ""},
      {"bidi 62", [](Element& e) { e.g.BidiLevel = 62; }, "invalid document: invalid glyph run parameters"},
      {"bidi -1", [](Element& e) { e.g.BidiLevel = -1; }, "invalid document: invalid glyph run parameters"},
      {"sideways rtl", [](Element& e) { e.g.IsSideways = true; e.g.BidiLevel = 1; },
       "invalid document: invalid glyph run parameters"},
      {"negative em", [](Element& e) { e.g.FontRenderingEmSize = -1; }, "invalid document: invalid glyph run parameters"},
      {"not UTF-8", [](Element& e) { e.g.Text = "A\xFF"; }, "invalid document: glyph text is not UTF-8"},
      {"lower-case bold", [](Element& e) { e.g.StyleSimulations = "bold"; },
       "invalid document: unknown glyph style simulation"},
      {"nothing", [](Element& e) { e.g.Text.clear(); }, "invalid document: glyph run has neither text nor glyph indices"},
      {"emoji alone", [](Element& e) { e.g.Text = "\xF0\x9F\x98\x80"; },
       "invalid document: supplementary character lacks an explicit cluster"},
      {"emoji split", [](Element& e) { e.g.Text = "\xF0\x9F\x98\x80"; e.cluster(1, {idx(1)}, true, false); },
       "invalid document: supplementary character requires an unsplit explicit cluster"},
      {"cluster past text", [](Element& e) { e.g.Text = "A"; e.cluster(2, {idx(1)}, true); },
       "invalid document: glyph cluster exceeds UTF16 text"},
      {"two characters one lookup", [](Element& e) { e.cluster(2, {plain()}, true); },
       "invalid document: cluster glyph index requires a single Unicode scalar"},
      {"unmapped two glyphs", [](Element& e) { e.cluster(1, {idx(1), idx(2)}, false); },
       "invalid document: invalid glyph cluster structure"},
      {"glyph count", [](Element& e) { e.cluster(1, {idx(100)}); }, "invalid document: glyph index 100 exceeds font glyph count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Element e("AB");
    c.edit(e);
    EXPECT_EQ(errorOf(e.g), c.error);
  }
  Element four("ABCD");
  EXPECT_EQ(errorOf(four.g, 3), "resource limit exceeded: glyph run exceeds 3 glyphs");
  EXPECT_EQ(errorOf(four.g, 4), "");
  EXPECT_EQ(errorOf(four.g, 0), "resource limit exceeded: glyph run limit must be positive");
}

TEST(GlyphRuns, Clusters) {
  // No Indices: one glyph a character, from the character map, default advances.
  Element ab("AB");
  auto run = resolve(ab.g);
  ASSERT_TRUE(run.ok()) << run.error().Text();
  ASSERT_EQ(run->glyphs.size(), 2u);
  EXPECT_EQ(run->glyphs[0].gid, 1);
  EXPECT_EQ(run->glyphs[1].gid, 2);
  EXPECT_EQ(run->glyphs[1].cluster, 1);
  EXPECT_EQ(run->glyphs[1].clusterStart, 1);
  EXPECT_EQ(run->glyphs[1].clusterEnd, 2);
  EXPECT_DOUBLE_EQ(run->glyphs[0].advance, 501 * 0.01);
  EXPECT_DOUBLE_EQ(run->glyphs[1].nominal.X, 100 + 5.01);

  // One code unit drawn by two explicit glyphs.
  Element two("A");
  two.cluster(1, {idx(3), idx(4)}, true, true);
  run = resolve(two.g);
  ASSERT_TRUE(run.ok()) << run.error().Text();
  ASSERT_EQ(run->glyphs.size(), 2u);
  EXPECT_EQ(run->glyphs[1].cluster, 0);
  EXPECT_EQ(run->glyphs[1].clusterStart, 0);
  EXPECT_EQ(run->glyphs[1].clusterEnd, 1);

  // U+1F600 in an explicit two-unit cluster; a missing code point gives glyph 0.
  Element emoji("\xF0\x9F\x98\x80!");
  emoji.cluster(2, {idx(9)}, true);
  run = resolve(emoji.g);
  ASSERT_TRUE(run.ok()) << run.error().Text();
  EXPECT_EQ(run->glyphs[0].clusterEnd, 2);
  EXPECT_EQ(run->glyphs[1].gid, 0) << "U+0021 is not in the map";
  EXPECT_EQ(run->glyphs[1].clusterStart, 2);
}

TEST(GlyphRuns, Placement) {
  // Right to left: the first glyph's advance point sits on the origin.
  Element rtl("A", 10);
  rtl.g.BidiLevel = 1;
  rtl.cluster(1, {idx(0)});
  rtl.g.Text = "AA";
  auto run = resolve(rtl.g);
  ASSERT_TRUE(run.ok()) << run.error().Text();
  EXPECT_EQ(run->glyphs[0].nominal, (Point{100, 200}));
  EXPECT_DOUBLE_EQ(run->glyphs[0].matrix.E, 100 - 5);
  EXPECT_DOUBLE_EQ(run->glyphs[1].nominal.X, 100 - 5);

  // Bold: 2·s on default advances only; italic shear tan 20°.
  Element bold("AB", 10);
  bold.g.StyleSimulations = "BoldItalicSimulation";
  GlyphIndex given = idx(1);
  given.HasAdvanceWidth = true;
  given.AdvanceWidth = 40;
  bold.cluster(1, {given});
  run = resolve(bold.g);
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->bold && run->italic);
  EXPECT_EQ(run->boldRadius, 10);
  EXPECT_DOUBLE_EQ(run->glyphs[0].advance, 4);
  EXPECT_DOUBLE_EQ(run->glyphs[1].advance, 502 * 0.01 + 0.2);
  EXPECT_NEAR(run->glyphs[0].matrix.C, 0.36397023426620234 * 0.01, 1e-17);

  // A UOffset of 10 on a right-to-left glyph moves it left by 0.1 em.
  Element offset("A", 10);
  offset.g.BidiLevel = 1;
  GlyphIndex shifted = idx(1);
  shifted.HasUOffset = true;
  shifted.UOffset = 10;
  offset.cluster(1, {shifted});
  run = resolve(offset.g);
  EXPECT_DOUBLE_EQ(run->glyphs[0].origin.X, 100 - 1);

  // Em size 0: every glyph on the origin with no advance.
  Element zero("AB", 0);
  run = resolve(zero.g);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->glyphs[1].nominal, (Point{100, 200}));
  EXPECT_EQ(run->glyphs[1].advance, 0);

  // Sideways without vertical metrics: turned a quarter, the vertical origin
  // (half the advance, the ascender 800) on the pen, default advance 1000 units.
  Element side("A", 10);
  side.g.IsSideways = true;
  run = resolve(side.g);
  ASSERT_TRUE(run.ok()) << run.error().Text();
  const positionedGlyph& p = run->glyphs[0];
  EXPECT_DOUBLE_EQ(p.verticalOrigin.X, 501 / 2.0 * 0.01);
  EXPECT_DOUBLE_EQ(p.verticalOrigin.Y, 8);
  EXPECT_DOUBLE_EQ(p.advance, 10);
  // The vertical origin maps onto the pen.
  double vx = 250.5, vy = 800;
  EXPECT_NEAR(p.matrix.A * vx + p.matrix.C * vy + p.matrix.E, 100, 1e-12);
  EXPECT_NEAR(p.matrix.B * vx + p.matrix.D * vy + p.matrix.F, 200, 1e-12);

  // A failing step stops the run.
  const fontSource& s = *testFont().source;
  Element plainAB = ab();
  auto stopped = resolveGlyphRunWithStep(plainAB.g, &s.metrics(), {}, {}, 10, [] { return platform::Canceled(); });
  EXPECT_TRUE(platform::Is(stopped.error(), platform::Canceled()));
  auto noLookup = resolveGlyphRunWithStep(plainAB.g, &s.metrics(), {}, {}, 10, {});
  EXPECT_EQ(noLookup.error().Text(), "unsupported feature: Unicode glyph lookup is unavailable");
}

}  // namespace
}  // namespace tolvey
