// Glyph painting through the font reader: a DejaVu run against cairo filling
// the same outlines (read by fontTools), its bold form against cairo's
// round-joined stroke of the outline, a constructed bitmap-only font, and
// the render's font budgets through the element road.
#include "tolvey/render/fontsource.h"

#include <gtest/gtest.h>

#include <deque>

#include "tolvey/base/vocabulary.h"
#include "tolvey/color/syntax.h"
#include "tolvey/font/part.h"
#include "tolvey/font/testing/font_testing.h"
#include "tolvey/package/testing.h"
#include "tolvey/render/entry.h"
#include "tolvey/render/renderer.h"

namespace tolvey {
namespace {

using namespace font_testing;

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

BrushRef Black() {
  auto b = std::make_shared<Brush>();
  b->Kind = BrushKind::kSolidColor;
  b->Color = *ParseColor("#000000");
  return b;
}

sceneBrushServices Brushes() {
  sceneBrushServices s;
  s.solidColor = [](const Brush& b) -> platform::Result<Color> { return b.Color; };
  return s;
}

std::shared_ptr<Glyphs> GlyphRun(const std::string& text, double em, Point origin, const std::string& style = "None") {
  auto g = std::make_shared<Glyphs>();
  g->Part = "/p.fpage";
  g->FontPart = "/Fonts/A.ttf";
  g->Text = text;
  g->FontRenderingEmSize = em;
  g->Origin = origin;
  g->StyleSimulations = style;
  g->Fill = Black();
  return g;
}

// A loader that hands out one source for every run.
sceneFontLoader Fixed(std::shared_ptr<sceneFontSource> font) {
  return [font](const Glyphs&) -> platform::Result<std::shared_ptr<sceneFontSource>> { return font; };
}

std::shared_ptr<sceneFontSource> SourceOf(const Bytes& bytes) {
  static std::deque<Bytes> kept;  // the faces view their bytes
  const Bytes& data = kept.emplace_back(bytes);
  auto face = parseFontFace(data, 0);
  EXPECT_TRUE(face.ok()) << face.error().Text();
  auto src = fontSource::newFontSourceWithWarning(*face, "/Fonts/A.ttf", {});
  EXPECT_TRUE(src.ok()) << src.error().Text();
  return newSceneFontSource(*src);
}

platform::Result<platform::image::NRGBA> Render(const std::shared_ptr<Glyphs>& g, sceneFontLoader font, int64_t w,
                                                int64_t h) {
  sceneRenderOptions o;
  o.background = {};
  o.font = std::move(font);
  return renderScene({std::shared_ptr<const Glyphs>(g)}, 0, 0, w, h, Matrix::Identity(), o, Brushes());
}

// cairo fills the run's outlines (advances from hmtx, no kerning, as an XPS
// run without indices places them; a bold run widens each by 2r); a stroke of width 2r with round joins
// around the filled outline is the outline grown by r. Prints the alpha
// channel, one byte a pixel.
constexpr char kCairoRun[] = R"PY(
import sys, cairo
from fontTools.ttLib import TTFont
from fontTools.pens.basePen import BasePen
path, text, em, ox, oy, w, h, grow = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7]), float(sys.argv[8])
font = TTFont(path)
upem = font['head'].unitsPerEm
cmap = font.getBestCmap(); glyphs = font.getGlyphSet(); hmtx = font['hmtx']
surf = cairo.ImageSurface(cairo.FORMAT_A8, w, h)
cr = cairo.Context(surf)
cr.set_fill_rule(cairo.FILL_RULE_WINDING)
s = em / upem
class Pen(BasePen):
    def __init__(self, gs, x): BasePen.__init__(self, gs); self.x = x
    def p(self, pt): return (self.x + pt[0] * s, oy - pt[1] * s)
    def _moveTo(self, pt): cr.move_to(*self.p(pt))
    def _lineTo(self, pt): cr.line_to(*self.p(pt))
    def _curveToOne(self, a, b, c): cr.curve_to(*self.p(a), *self.p(b), *self.p(c))
    def _closePath(self): cr.close_path()
x = ox
for ch in text:
    name = cmap[ord(ch)]
    glyphs[name].draw(Pen(glyphs, x))
    x += hmtx[name][0] * s + 2 * grow
if grow > 0:
    cr.fill_preserve(); cr.set_line_width(2 * grow); cr.set_line_join(cairo.LINE_JOIN_ROUND); cr.stroke()
else:
    cr.fill()
surf.flush()
data, stride = surf.get_data(), surf.get_stride()
sys.stdout.buffer.write(b''.join(bytes(data[y * stride:y * stride + w]) for y in range(h)))
)PY";

struct diffStats {
  int worst = 0;
  double mean = 0;
  int64_t ink = 0, wantInk = 0;
};

diffStats Compare(const platform::image::NRGBA& img, const std::string& want) {
  diffStats d;
  const size_t n = want.size();
  EXPECT_EQ(img.Pix.size(), 4 * n);
  if (img.Pix.size() != 4 * n) return d;
  int64_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    const int ours = img.Pix[4 * i + 3], theirs = static_cast<uint8_t>(want[i]);
    d.worst = std::max(d.worst, std::abs(ours - theirs));
    total += std::abs(ours - theirs);
    d.ink += ours;
    d.wantInk += theirs;
  }
  d.mean = static_cast<double>(total) / static_cast<double>(n);
  return d;
}

TEST(FontSource, DejaVuRunMatchesCairoRegularAndBold) {
  auto bytes = readFile(kDejaVu);
  if (!bytes) GTEST_SKIP() << "no " << kDejaVu << " (fonts-dejavu-core)";
  if (!haveFontTools()) GTEST_SKIP() << "needs /usr/bin/python3 with fontTools";
  if (!runPython("import cairo", {})) GTEST_SKIP() << "needs /usr/bin/python3 with cairo";
  auto font = SourceOf(*bytes);
  const std::string text = "Hamburgefonstiv, QWERTY 0123!";
  const int64_t w = 560, h = 64;
  struct Case {
    const char* style;
    double em, grow;  // grow: the bold radius in pixels, em / 100
    double mean;      // mean difference allowed (a pixel's shift costs tens)
  } cases[] = {{"None", 40, 0, 1.0}, {"BoldSimulation", 40, 0.4, 2.0}, {"BoldItalicSimulation", 30, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    auto img = Render(GlyphRun(text, c.em, {3.25, 46.5}, c.style), Fixed(font), w, h);
    ASSERT_TRUE(img.ok()) << img.error().Text();
    if (std::string(c.style) == "BoldItalicSimulation") {
      // The oblique run has no cairo peer here; it must still draw, and more
      // than the upright regular run at its size.
      auto regular = Render(GlyphRun(text, c.em, {3.25, 46.5}), Fixed(font), w, h);
      ASSERT_TRUE(regular.ok());
      int64_t bold = 0, plain = 0;
      for (size_t i = 3; i < img->Pix.size(); i += 4) bold += img->Pix[i], plain += regular->Pix[i];
      EXPECT_GT(bold, plain + plain / 20);
      continue;
    }
    auto want = runPython(kCairoRun, {kDejaVu, text, std::to_string(c.em), "3.25", "46.5", std::to_string(w),
                                      std::to_string(h), std::to_string(c.grow)});
    ASSERT_TRUE(want.has_value());
    const diffStats d = Compare(*img, *want);
    // Both anti-alias the same geometry: edge pixels may differ by a few
    // coverage steps, never by a misplaced or missing glyph.
    EXPECT_LE(d.worst, 40);
    EXPECT_LE(d.mean, c.mean);
    EXPECT_NEAR(static_cast<double>(d.ink), static_cast<double>(d.wantInk), 0.01 * static_cast<double>(d.wantInk));
  }
}

TEST(FontSource, BoldRunIsTheSameOnEveryRender) {
  auto bytes = readFile(kDejaVu);
  if (!bytes) GTEST_SKIP() << "no " << kDejaVu << " (fonts-dejavu-core)";
  auto font = SourceOf(*bytes);
  // Glyphs with overlapping contours and many curves, each with an exact
  // budget of its own.
  auto first = Render(GlyphRun("@&%$B8gW", 53.7, {2.3, 51.1}, "BoldSimulation"), Fixed(font), 300, 70);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  for (int i = 0; i < 3; ++i) {
    auto again = Render(GlyphRun("@&%$B8gW", 53.7, {2.3, 51.1}, "BoldSimulation"), Fixed(font), 300, 70);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->Pix == first->Pix);
  }
}

// A bitmap-only font: one 12-ppem strike where 'A' (glyph 1) is a 2 × 3
// bitmap of full pixels sitting on the baseline, 'B' (glyph 2) has none.
Bytes BitmapOnlyFont() {
  StrikeSpec strike{1, 1, 12, 0, {{{1, 1, smallBitmap(2, 3, {0xC0, 0xC0, 0xC0})}, {2, 1, Bytes{}}}}};
  auto [eblc, ebdt] = bitmapTables({strike});
  std::map<std::string, Bytes> t = {{"head", headTable(1200)},
                                    {"maxp", maxpTable(3, false)},
                                    {"hhea", hheaTable(960, -240, 3)},
                                    {"hmtx", hmtxTable({{600, 0}, {600, 0}, {600, 0}}, 3)},
                                    {"cmap", cmapTable({{3, 1, cmapFormat4({{'A', 'B', -64, {}}})}})},
                                    {"EBLC", eblc},
                                    {"EBDT", ebdt}};
  return buildSfnt(t);
}

TEST(FontSource, BitmapOnlyFontDrawsItsStrike) {
  auto font = SourceOf(BitmapOnlyFont());
  ASSERT_TRUE(font->bitmapOnly());
  // At 12 pixels per em the strike is used as it is: 'A' at origin (4, 10)
  // covers x 4-5 and y 7-9; the blank 'B' advances 6 pixels and draws
  // nothing; the second 'A' starts at x 16.
  auto img = Render(GlyphRun("ABA", 12, {4, 10}), Fixed(font), 24, 14);
  ASSERT_TRUE(img.ok()) << img.error().Text();
  std::string got;
  for (int y = 0; y < 14; ++y) {
    for (int x = 0; x < 24; ++x) got += img->Pix[4 * (y * 24 + x) + 3] == 255 ? '#' : img->Pix[4 * (y * 24 + x) + 3] ? '?' : '.';
    got += '\n';
  }
  std::string want;
  for (int y = 0; y < 14; ++y) {
    for (int x = 0; x < 24; ++x) want += (y >= 7 && y < 10 && (x == 4 || x == 5 || x == 16 || x == 17)) ? '#' : '.';
    want += '\n';
  }
  EXPECT_EQ(got, want);

  // Far from its only strike the font is drawn from it, scaled with the run.
  auto big = Render(GlyphRun("A", 24, {4, 20}), Fixed(font), 24, 24);
  ASSERT_TRUE(big.ok()) << big.error().Text();
  int covered = 0;
  for (size_t i = 3; i < big->Pix.size(); i += 4) covered += big->Pix[i] == 255;
  EXPECT_EQ(covered, 24);
}

// Colour bitmaps (PNG strikes) are not read: a run of such a font fails the
// element as unsupported instead of drawing nothing.
TEST(FontSource, ColourBitmapFontIsRefusedCleanly) {
  const std::string path = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
  auto bytes = readFile(path);
  if (!bytes) GTEST_SKIP() << "no " << path << " (fonts-noto-color-emoji)";
  auto font = SourceOf(*bytes);
  ASSERT_TRUE(font->bitmapOnly());
  auto img = Render(GlyphRun("\xE2\x98\xBA", 20, {2, 20}), Fixed(font), 30, 30);
  ASSERT_FALSE(img.ok());
  EXPECT_EQ(img.error().Text(), "/p.fpage <Glyphs>: unsupported feature: no matching page bitmap strike");
}

std::shared_ptr<const packageReader> PackageOf(const std::vector<std::pair<std::string, std::string>>& fonts) {
  tolvey::testing::PackageSpec spec;
  spec.extraParts = fonts;
  spec.extraTypes = "<Default Extension=\"ttf\" ContentType=\"application/vnd.ms-opentype\"/>";
  tolvey::testing::ZipSpec zip;
  zip.entries = tolvey::testing::PackageEntries(spec);
  std::string bytes = tolvey::testing::BuildZip(zip);
  const size_t size = bytes.size();
  auto pkg = newPackageReaderWithWarning(platform::Context(), tolvey::testing::StringSource(std::move(bytes)),
                                         int64_t(size), {}, DefaultLimits());
  EXPECT_TRUE(pkg.ok()) << pkg.error().Text();
  return pkg.ok() ? *pkg : nullptr;
}

TEST(FontSource, ElementRoadReadsFontsWithinTheRenderBudgets) {
  auto bytes = readFile(kDejaVu);
  if (!bytes) GTEST_SKIP() << "no " << kDejaVu << " (fonts-dejavu-core)";
  const std::string font(bytes->begin(), bytes->end());
  auto pkg = PackageOf({{"Fonts/A.ttf", font}, {"Fonts/B.ttf", font}});
  ASSERT_TRUE(pkg);
  auto canvas = std::make_shared<Canvas>();
  canvas->Part = "/p.fpage";
  canvas->Opacity = 1;
  canvas->Elements.push_back(GlyphRun("Ab", 20, {2, 20}));
  auto second = GlyphRun("Ab", 20, {2, 40});
  second->FontPart = "/Fonts/B.ttf";
  canvas->Elements.push_back(second);
  renderWalkState state;
  state.PagePart = "/p.fpage";
  const platform::Context ctx;

  auto drawn = renderElementMapped(&ctx, {}, "", canvas, nullptr, state, Brushes(), pkg.get());
  ASSERT_TRUE(drawn.ok()) << drawn.error().Text();
  EXPECT_GT(drawn->Image.Rect.Dx(), 20);
  EXPECT_GT(drawn->Image.Rect.Dy(), 25);

  struct Case {
    int64_t fonts, fontBytes;
    const char* want;
  } cases[] = {
      {1, 0, "resource limit exceeded: font face budget"},
      {0, static_cast<int64_t>(font.size()) + 100, "resource limit exceeded: font byte budget"},
      {-1, 0, "invalid document: negative render resource limit"},
      {0, -1, "invalid document: negative render byte limit"},
  };
  for (const Case& c : cases) {
    RenderOptions o;
    o.Limits.MaxFonts = c.fonts;
    o.Limits.MaxFontBytes = c.fontBytes;
    auto r = renderElementMapped(&ctx, {}, "", canvas, &o, state, Brushes(), pkg.get());
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_NE(r.error().Text().find(c.want), std::string::npos) << r.error().Text();
  }
  // Without the package, a run cannot be drawn.
  auto none = renderElementMapped(&ctx, {}, "", canvas, nullptr, state, Brushes());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "/p.fpage <Glyphs>: unsupported feature: scene font source is unavailable");
}

}  // namespace
}  // namespace tolvey
