// The reader's scene source: gradients of mb08 against MuPDF's shadings,
// profiles, glyph outlines, and the refusals of a closed reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>

#include "tolvey/visitor/source/source.h"
#include "tolvey/visitor/testing/walk_testing.h"

namespace tolvey {
namespace {

namespace fs = std::filesystem;
const fs::path kMinBar = fs::path(VARNEL_SOURCE_DIR) / ".." / "shared" / "corpus" / "xps" / "SampleOpenXPS" /
                         "QualityLogicMinBar_oxps";

std::string run(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  if (pclose(f) != 0) out.clear();
  return out;
}

std::vector<double> numbers(const std::string& s) {
  std::istringstream in(s);
  std::vector<double> out;
  double v;
  while (in >> v) out.push_back(v);
  return out;
}

Point apply(const Matrix& m, Point p) { return Point{m.A * p.X + m.C * p.Y + m.E, m.B * p.X + m.D * p.Y + m.F}; }

// mb08 holds one linear and one radial gradient fill; MuPDF draws each as
// a shading (in points: XPS units × 0.75) whose end points, centres and
// rims must land where the resolved gradient puts them.
TEST(SceneSource, GradientGeometryMatchesMuPDF) {
  const fs::path file = kMinBar / "mb08.oxps";
  if (!fs::exists(file) || !fs::exists("/usr/bin/mutool")) GTEST_SKIP() << "mb08 or mutool missing";
  const std::string trace = run("/usr/bin/mutool draw -q -F trace -o - '" + file.string() + "' 2>/dev/null");
  ASSERT_FALSE(trace.empty());
  struct Shade {
    std::string type;
    Matrix m;
    std::vector<double> a, b;  // start/end, or inner/outer (x y r)
  };
  std::vector<Shade> shades;
  const std::regex re("<fill_shade [^>]*transform=\"([^\"]*)\"[^>]*type=\"(linear|radial)\"[^>]*"
                      "(?:start|inner)=\"([^\"]*)\" (?:end|outer)=\"([^\"]*)\"");
  for (std::sregex_iterator it(trace.begin(), trace.end(), re), end; it != end; ++it) {
    auto t = numbers((*it)[1]);
    ASSERT_EQ(t.size(), 6u);
    shades.push_back(Shade{(*it)[2], Matrix{t[0], t[1], t[2], t[3], t[4], t[5]}, numbers((*it)[3]),
                           numbers((*it)[4])});
  }
  ASSERT_EQ(shades.size(), 2u);

  auto r = walk_testing::OpenFile(file.string());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto source = NewSceneSource(**r);
  walk_testing::Recorder rec;
  SceneVisitor v = rec.Visitor();
  WalkOptions o;
  o.ExpandVisualBrush = true;
  ASSERT_EQ(Walk(**r, nullptr, 0, &v, &o).Text(), "");
  std::vector<ResolvedGradient> gradients;
  for (const WalkPathEvent& e : rec.paths) {
    if (!e.Fill || (e.Fill->Kind != BrushKind::kLinearGradient && e.Fill->Kind != BrushKind::kRadialGradient))
      continue;
    GradientResolveOptions go;
    go.ResampleScRGB = true;
    auto g = source->ResolveGradientStops(nullptr, *e.Fill, e.State.PagePart, e.State, &go);
    ASSERT_TRUE(g.ok()) << g.error().Text();
    gradients.push_back(*g);
  }
  ASSERT_EQ(gradients.size(), shades.size());
  auto near = [](Point ours, Point theirs) {
    EXPECT_NEAR(ours.X * 0.75, theirs.X, 1e-3);
    EXPECT_NEAR(ours.Y * 0.75, theirs.Y, 1e-3);
  };
  for (size_t i = 0; i < shades.size(); ++i) {
    const Shade& s = shades[i];
    const ResolvedGradient& g = gradients[i];
    ASSERT_EQ(s.type, g.Kind == BrushKind::kLinearGradient ? "linear" : "radial");
    if (s.type == "linear") {
      near(g.StartPoint, apply(s.m, Point{s.a[0], s.a[1]}));
      near(g.EndPoint, apply(s.m, Point{s.b[0], s.b[1]}));
    } else {
      near(apply(g.ShadingToPage, g.Center), apply(s.m, Point{s.b[0], s.b[1]}));
      near(apply(g.ShadingToPage, g.Focus), apply(s.m, Point{s.a[0], s.a[1]}));
      near(apply(g.ShadingToPage, Point{1, 0}), apply(s.m, Point{s.b[0] + s.b[2], s.b[1]}));
    }
    EXPECT_EQ(g.Stops.front().Offset, 0);
    EXPECT_EQ(g.Stops.back().Offset, 1);
  }
}

// Every solid and gradient fill of the MinBar pages resolves through the
// source, ContextColor profiles included (read under the reader's lock).
TEST(SceneSource, MinBarColoursResolve) {
  if (!fs::exists(kMinBar)) GTEST_SKIP() << "MinBar corpus missing";
  int contextColors = 0;
  for (const auto& entry : fs::directory_iterator(kMinBar)) {
    auto r = walk_testing::OpenFile(entry.path().string());
    ASSERT_TRUE(r.ok()) << r.error().Text();
    auto source = NewSceneSource(**r);
    for (int64_t page = 0; page < (*r)->PageCount(); ++page) {
      SceneVisitor v;
      platform::Error failure;
      v.Path = [&](const platform::Context&, const WalkPathEvent& e) -> platform::Error {
        for (const BrushRef& b : {e.Fill, e.Stroke}) {
          if (!b) continue;
          if (b->Kind == BrushKind::kSolidColor) {
            auto c = source->ResolveColor(nullptr, b->Part.empty() ? e.State.PagePart : b->Part, b->Color, nullptr);
            if (!c.ok()) return c.error();
            if (b->Color.Space == ColorSpace::kContextColor) ++contextColors;
          } else if (b->Kind == BrushKind::kLinearGradient || b->Kind == BrushKind::kRadialGradient) {
            auto g = source->ResolveGradientStops(nullptr, *b, e.State.PagePart, e.State, nullptr);
            if (!g.ok()) return g.error();
          }
        }
        return platform::Error();
      };
      WalkOptions o;
      o.ExpandVisualBrush = true;
      platform::Error e = Walk(**r, nullptr, page, &v, &o);
      EXPECT_FALSE(e) << entry.path() << " page " << page << ": " << e.Text();
    }
  }
  EXPECT_GT(contextColors, 0);
}

TEST(SceneSource, ServicesAndClosedReader) {
  const fs::path file = kMinBar / "mb01.oxps";
  if (!fs::exists(file)) GTEST_SKIP() << "mb01 missing";
  auto r = walk_testing::OpenFile(file.string());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto source = NewSceneSource(**r);
  EXPECT_EQ(source->Format(), Format::kOpenXPS);
  walk_testing::Recorder rec;
  SceneVisitor v = rec.Visitor();
  ASSERT_EQ(Walk(**r, nullptr, 0, &v, nullptr).Text(), "");
  ASSERT_FALSE(rec.glyphs.empty());
  // Outlines asked for afterwards are the walk's own, glyph by glyph.
  const WalkGlyphsEvent& e = rec.glyphs[0];
  auto outlines = source->ResolveGlyphsOutlines(nullptr, e);
  ASSERT_TRUE(outlines.ok()) << outlines.error().Text();
  ASSERT_EQ(outlines->size(), e.Glyphs.size());
  for (size_t i = 0; i < e.Glyphs.size(); ++i) {
    ASSERT_TRUE((*outlines)[i]);
    EXPECT_EQ((*outlines)[i]->Transform, e.Glyphs[i].Transform);
  }
  auto font = source->Font(nullptr, e.FontURI);
  ASSERT_TRUE(font.ok()) << font.error().Text();
  EXPECT_GT(font->UnitsPerEm, 0);
  // A solid path renders through the element road.
  for (const WalkPathEvent& p : rec.paths) {
    if (!p.Fill || p.Fill->Kind != BrushKind::kSolidColor || p.Stroke) continue;
    auto img = source->RenderElementMapped(nullptr, p.Element(), p.State, nullptr);
    ASSERT_TRUE(img.ok()) << img.error().Text();
    break;
  }
  // So does a glyph run, with its face from the reader: rasterising text
  // (text under an opacity mask, say) must not need a font service of the
  // caller's.
  {
    auto img = source->RenderElementMapped(nullptr, e.Element(), e.State, nullptr);
    ASSERT_TRUE(img.ok()) << img.error().Text();
    int inked = 0;
    for (size_t i = 3; i < img->Image.Pix.size(); i += 4) inked += img->Image.Pix[i] != 0;
    EXPECT_GT(inked, 10) << "the glyphs left no pixels";
  }
  // Brush tiles render through the brush samplers; an image brush without
  // an image is refused before anything is read.
  auto tile = source->RenderBrushTileWithState(nullptr, *NewBrush(BrushKind::kImage), "", WalkState{}, nullptr);
  ASSERT_FALSE(tile.ok());
  EXPECT_EQ(tile.error().Text(), "invalid document: image brush tile source");

  ASSERT_FALSE((*r)->Close());
  auto closed = source->ResolveGradientStops(nullptr, *NewBrush(BrushKind::kSolidColor), "", WalkState{}, nullptr);
  ASSERT_FALSE(closed.ok());
  EXPECT_TRUE(platform::Is(closed.error(), ErrReaderClosed()));
  EXPECT_TRUE(platform::Is(Walk(**r, nullptr, 0, &v, nullptr), ErrReaderClosed()));
  auto outlinesClosed = source->ResolveGlyphsOutlines(nullptr, e);
  ASSERT_FALSE(outlinesClosed.ok());
  EXPECT_TRUE(platform::Is(outlinesClosed.error(), ErrReaderClosed()));
}

}  // namespace
}  // namespace tolvey
