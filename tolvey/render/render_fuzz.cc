// Scenes from bytes: nested canvases with opacity, clips and edge modes
// holding filled and stroked polygons and glyph runs, rendered over a small
// rectangle with one or several workers. The runs draw from an outline font
// whose glyph contours come from the input, or from a font of embedded
// bitmaps only, with bold, italic and sideways simulations. Every failure
// must be a clean error.
#include <cstdint>

#include "tolvey/color/syntax.h"
#include "tolvey/font/source/source.h"
#include "tolvey/font/testing/font_testing.h"
#include "tolvey/render/fontsource.h"
#include "tolvey/render/renderer.h"

namespace {

using namespace tolvey;

struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t next() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  double coord() { return static_cast<int8_t>(next()) / 4.0; }
};

GeometryRef Polygon(Input& b) {
  auto g = std::make_shared<Geometry>();
  g->FillRule = static_cast<GeometryFillRule>(b.next() & 1);
  GeometryFigure f;
  f.IsClosed = f.IsFilled = true;
  f.StartPoint = {b.coord(), b.coord()};
  const int k = 2 + b.next() % 6;
  for (int i = 0; i < k; ++i) {
    GeometrySegment s;
    s.Kind = static_cast<GeometrySegmentKind>(b.next() % 3);
    s.IsStroked = b.next() % 4 != 0;
    s.Point = {b.coord(), b.coord()};
    s.Control1 = {b.coord(), b.coord()};
    s.Control2 = {b.coord(), b.coord()};
    f.Segments.push_back(s);
  }
  g->Figures.push_back(f);
  return g;
}

BrushRef Brushy(Input& b) {
  static const char* colors[] = {"#FF0000", "#8000FF00", "#000000", "#10FFFFFF"};
  auto br = std::make_shared<Brush>();
  br->Kind = (b.next() % 8 == 0) ? BrushKind::kUnknown : BrushKind::kSolidColor;
  br->Opacity = (b.next() % 5) / 4.0;
  br->Part = colors[b.next() % 4];
  return br;
}

using tolvey::font_testing::Bytes;

std::shared_ptr<sceneFontSource> SourceOf(Bytes data) {
  auto kept = std::make_shared<const Bytes>(std::move(data));
  auto face = parseFontFace(*kept, 0);
  if (!face.ok()) return nullptr;
  auto src = fontSource::newFontSourceWithWarning(*face, "/f.ttf", {}, kept);
  return src.ok() ? newSceneFontSource(*src) : nullptr;
}

// Characters 'A' to 'D' map to glyphs 1 to 4.
Bytes Cmap() {
  using namespace tolvey::font_testing;
  return cmapTable({{3, 1, cmapFormat4({{'A', 'D', -64, {}}})}});
}

// Glyph 1 and 2 are contours of the input, 3 a fixed square, 4 empty.
std::shared_ptr<sceneFontSource> OutlineFont(Input& b) {
  using namespace tolvey::font_testing;
  std::vector<Bytes> glyphs = {Bytes{}};
  for (int g = 0; g < 2; ++g) {
    std::vector<std::vector<GlyfPoint>> contours(1 + b.next() % 2);
    for (auto& c : contours) {
      const int n = 1 + b.next() % 8;
      for (int i = 0; i < n; ++i) c.push_back({static_cast<int8_t>(b.next()) * 8, static_cast<int8_t>(b.next()) * 8, (b.next() & 1) != 0});
    }
    glyphs.push_back(glyfSimple(contours));
  }
  glyphs.push_back(glyfSimple({{{0, 0, true}, {500, 0, true}, {500, 500, true}, {0, 500, true}}}));
  glyphs.push_back(Bytes{});
  return SourceOf(trueTypeFontBytes(glyphs, {{600, 0}, {600, 0}, {600, 0}, {600, 0}, {600, 0}}, {{"cmap", Cmap()}}));
}

// One 12-ppem strike: glyph 1 a 2 × 3 bitmap, 2 a 1 × 1 bitmap, 3 blank;
// glyph 4 is missing from the strike.
std::shared_ptr<sceneFontSource> BitmapFont() {
  using namespace tolvey::font_testing;
  StrikeSpec strike{1, 1, 12, 0,
                    {{{1, 1, smallBitmap(2, 3, {0xC0, 0x40, 0x80})}, {2, 1, smallBitmap(1, 1, {0x80})}, {3, 1, Bytes{}}}}};
  auto [eblc, ebdt] = bitmapTables({strike});
  Bytes hmtx = hmtxTable({{600, 0}, {600, 0}, {600, 0}, {600, 0}, {600, 0}}, 5);
  return SourceOf(buildSfnt({{"head", headTable(1200)},
                             {"maxp", maxpTable(5, false)},
                             {"hhea", hheaTable(960, -240, 5)},
                             {"hmtx", hmtx},
                             {"cmap", Cmap()},
                             {"EBLC", eblc},
                             {"EBDT", ebdt}}));
}

ElementRef Run(Input& b) {
  static const char* styles[] = {"None", "BoldSimulation", "ItalicSimulation", "BoldItalicSimulation"};
  auto g = std::make_shared<Glyphs>();
  g->FontPart = (b.next() & 1) ? "/bitmap.ttf" : "/outline.ttf";
  const int n = b.next() % 6;
  for (int i = 0; i < n; ++i) g->Text += static_cast<char>('A' + (b.next() % 8 == 7 ? 3 : b.next() % 3));
  if (g->Text.empty()) g->Text = "A";
  g->FontRenderingEmSize = b.next() / 4.0;
  g->Origin = {b.coord(), b.coord()};
  g->StyleSimulations = styles[b.next() % 4];
  g->IsSideways = b.next() % 4 == 0;
  g->BidiLevel = b.next() % 3;
  g->Fill = Brushy(b);
  if (b.next() % 5 == 0) g->RenderTransform = Matrix{b.coord(), b.coord(), b.coord(), b.coord(), b.coord(), b.coord()};
  return std::shared_ptr<const Glyphs>(g);
}

ElementRef Node(Input& b, int depth) {
  const uint8_t kind = b.next();
  if (kind % 5 == 1) return Run(b);
  if (depth < 6 && kind % 3 == 0) {
    auto c = std::make_shared<Canvas>();
    c->Opacity = (b.next() % 5) / 4.0;
    if (b.next() % 3 == 0) c->Clip = Polygon(b);
    if (b.next() % 5 == 0) c->EdgeMode = "Aliased";
    if (b.next() % 7 == 0) c->RenderTransform = Matrix{b.coord(), b.coord(), b.coord(), b.coord(), b.coord(), b.coord()};
    const int n = b.next() % 4;
    for (int i = 0; i < n; ++i) c->Elements.push_back(Node(b, depth + 1));
    return std::shared_ptr<const Canvas>(c);
  }
  auto p = std::make_shared<Path>();
  p->Data = Polygon(b);
  if (b.next() & 1) p->Fill = Brushy(b);
  if (b.next() % 3 == 0) {
    p->Stroke = Brushy(b);
    p->StrokeThickness = b.next() / 32.0;
    p->StrokeStartLineCap = p->StrokeEndLineCap = p->StrokeDashCap = (b.next() & 1) ? "Round" : "Flat";
    p->StrokeLineJoin = (b.next() & 1) ? "Round" : "Miter";
    p->StrokeMiterLimit = 1 + b.next() % 10;
  }
  if (b.next() % 4 == 0) p->Clip = Polygon(b);
  return std::shared_ptr<const Path>(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input b{data, size};
  sceneRenderOptions o;
  static const std::shared_ptr<sceneFontSource> bitmap = BitmapFont();
  const std::shared_ptr<sceneFontSource> outline = OutlineFont(b);
  o.font = [outline](const Glyphs& g) -> platform::Result<std::shared_ptr<sceneFontSource>> {
    return g.FontPart == "/bitmap.ttf" ? bitmap : outline;
  };
  o.samples = 1 << (b.next() % 4);
  o.workers = b.next() % 3;
  o.background = {};
  o.work = 1 << 22;
  o.edges = 1 << 14;
  o.pixels = 1 << 20;
  std::vector<ElementRef> scene;
  const int n = 1 + b.next() % 4;
  for (int i = 0; i < n; ++i) scene.push_back(Node(b, 0));
  sceneBrushServices brushes;
  brushes.solidColor = [](const Brush& br) { return ParseColor(br.Part); };
  renderScene(scene, -8, -8, 40, 40, Matrix{1, 0, 0, 1, 0, 0}, o, brushes).Ignore();
  return 0;
}
