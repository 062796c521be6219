// Scenes from bytes: nested canvases with opacity, clips and edge modes
// holding filled and stroked polygons, rendered over a small rectangle with
// one or several workers. Every failure must be a clean error.
#include <cstdint>

#include "tolvey/color/syntax.h"
#include "tolvey/render/renderer.h"

namespace {

using namespace tolvey;

struct Bytes {
  const uint8_t* p;
  size_t n;
  uint8_t next() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  double coord() { return static_cast<int8_t>(next()) / 4.0; }
};

GeometryRef Polygon(Bytes& b) {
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

BrushRef Brushy(Bytes& b) {
  static const char* colors[] = {"#FF0000", "#8000FF00", "#000000", "#10FFFFFF"};
  auto br = std::make_shared<Brush>();
  br->Kind = (b.next() % 8 == 0) ? BrushKind::kUnknown : BrushKind::kSolidColor;
  br->Opacity = (b.next() % 5) / 4.0;
  br->Part = colors[b.next() % 4];
  return br;
}

ElementRef Node(Bytes& b, int depth) {
  const uint8_t kind = b.next();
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
  Bytes b{data, size};
  sceneRenderOptions o;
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
