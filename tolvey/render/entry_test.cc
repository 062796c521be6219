// The element road: walk-state checks, empty results, the pixel mapping,
// regions, forced transparency, walk clips and print colour settings.
#include "tolvey/render/entry.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tolvey/base/vocabulary.h"

namespace tolvey {
namespace {

sceneBrushServices Brushes() {
  sceneBrushServices b;
  b.solidColor = [](const Brush& br) { return ParseColor(br.Part); };
  return b;
}

GeometryRef Box(double x0, double y0, double x1, double y1) {
  auto g = std::make_shared<Geometry>();
  g->FillRule = GeometryFillRule::FillNonZero;
  GeometryFigure f;
  f.StartPoint = {x0, y0};
  f.IsClosed = f.IsFilled = true;
  for (Point p : {Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}) {
    GeometrySegment s;
    s.Point = p;
    s.IsStroked = true;
    f.Segments.push_back(s);
  }
  g->Figures.push_back(f);
  return g;
}

ElementRef RedBox(double x0, double y0, double x1, double y1) {
  auto p = std::make_shared<Path>();
  p->Data = Box(x0, y0, x1, y1);
  auto b = std::make_shared<Brush>();
  b->Kind = BrushKind::kSolidColor;
  b->Part = "#FF0000";  // the test brushes read their colour here
  p->Fill = b;
  return std::shared_ptr<const Path>(p);
}

platform::Result<RenderedElement> Render(const ElementRef& e, const renderWalkState& st, const RenderOptions* o = nullptr) {
  return renderElementMapped(nullptr, {}, "", e, o, st, Brushes());
}

TEST(ElementRender, WalkStateChecks) {
  struct Case {
    const char* name;
    renderWalkState st;
    const char* want;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto edit, const char* want) {
    renderWalkState st;
    edit(st);
    cases.push_back({name, st, want});
  };
  add("opacity 1.5", [](renderWalkState& s) { s.Opacity = 1.5; }, "invalid document: render element state");
  add("NaN matrix", [](renderWalkState& s) { s.Matrix.E = NAN; }, "invalid document: render element state");
  add("lower-case edge mode", [](renderWalkState& s) { s.EdgeMode = "aliased"; },
      "invalid document: render element edge mode");
  add("print mode 4", [](renderWalkState& s) { s.PrintColor.Mode = 4; },
      "invalid document: print output color mode 4");
  add("bits without mode", [](renderWalkState& s) { s.PrintColor.DeviceBitsPerPixel = 8; },
      "invalid document: unspecified print output color has bit depth");
  add("clip transform", [](renderWalkState& s) { s.Clip.push_back({Box(0, 0, 1, 1), Matrix{NAN, 0, 0, 1, 0, 0}}); },
      "invalid document: render element clip transform");
  add("bad part name", [](renderWalkState& s) { s.PagePart = "/a//b"; }, "");
  for (const auto& c : cases) {
    const auto r = Render(RedBox(0, 0, 4, 4), c.st);
    if (*c.want) {
      EXPECT_EQ(errorOf(r).Text(), c.want) << c.name;
    } else {
      EXPECT_FALSE(r.ok()) << c.name;
    }
  }
  RenderOptions o;
  o.Region = platform::image::Rectangle{{5, 5}, {4, 8}};
  EXPECT_EQ(errorOf(Render(RedBox(0, 0, 4, 4), renderWalkState{}, &o)).Text(),
            "invalid document: render element region");
}

TEST(ElementRender, EmptyResults) {
  renderWalkState zero;
  zero.Opacity = 0;
  renderWalkState singular;
  singular.Matrix = Matrix{1, 2, 2, 4, 0, 0};
  renderWalkState clipped;
  clipped.Clip.push_back({Box(0, 0, 1, 1), Matrix{0, 0, 0, 0, 0, 0}});
  RenderOptions away;
  away.Region = platform::image::Rectangle{{100, 100}, {110, 110}};
  for (const auto& [st, o] : {std::pair{zero, RenderOptions{}}, std::pair{singular, RenderOptions{}},
                              std::pair{clipped, RenderOptions{}}, std::pair{renderWalkState{}, away}}) {
    auto r = Render(RedBox(0, 0, 4, 4), st, &o);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->Image.Rect.Dx(), 0);
    EXPECT_EQ(r->PixelToPage, Matrix{});
    EXPECT_EQ(r->PageRect, Rect{});
  }
}

TEST(ElementRender, MappingAndTransparency) {
  RenderOptions o;
  o.DPI = 192;
  o.Background = platform::image::Color::NRGBA(0, 0, 255, 255);  // ignored: element renders are transparent
  renderWalkState st;
  st.Matrix = Matrix{1, 0, 0, 1, 3, 2};
  auto r = Render(RedBox(0, 0, 4.25, 4), st, &o);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // The box covers page (3, 2)-(7.25, 6), so pixels (6, 4)-(15, 12).
  EXPECT_EQ(r->PixelBounds, (platform::image::Rectangle{{6, 4}, {15, 12}}));
  EXPECT_EQ(r->Image.Rect, (platform::image::Rectangle{{0, 0}, {9, 8}}));
  EXPECT_EQ(r->PixelToPage, (Matrix{0.5, 0, 0, 0.5, 3, 2}));
  EXPECT_EQ(r->PageRect, (Rect{3, 2, 4.5, 4}));
  const uint8_t* full = r->Image.Pix.data() + r->Image.PixOffset(0, 0);
  EXPECT_EQ((std::array<uint8_t, 4>{full[0], full[1], full[2], full[3]}), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  const uint8_t* half = r->Image.Pix.data() + r->Image.PixOffset(8, 0);  // x 14.5 of 15: half covered
  EXPECT_EQ(half[3], 128);
  EXPECT_EQ(half[2], 0);  // no blue background shows through

  // Clips of the walk state, aliased or not, and a region.
  renderWalkState clip;
  clip.Clip.push_back({Box(0, 0, 2, 10), Matrix::Identity(), false});
  o = RenderOptions{};
  o.Region = platform::image::Rectangle{{0, 1}, {10, 3}};
  r = Render(RedBox(0, 0, 4, 4), clip, &o);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->PixelBounds, (platform::image::Rectangle{{0, 1}, {2, 3}}));

  // Luminance output for print colour mode 2: red becomes grey.
  renderWalkState grey;
  grey.PrintColor.Mode = 2;
  r = Render(RedBox(0, 0, 2, 2), grey);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  const uint8_t* g = r->Image.Pix.data();
  EXPECT_EQ(g[0], g[1]);
  EXPECT_EQ(g[1], g[2]);
  EXPECT_EQ(g[0], static_cast<uint8_t>(std::floor(255 * (1.055 * std::pow(0.2126, 1 / 2.4) - 0.055) + 0.5)));
}

TEST(ElementRender, HoldsTheReadLockThroughout) {
  std::shared_mutex mu;
  bool lockedDuringRender = false;
  sceneBrushServices b = Brushes();
  b.solidColor = [&](const Brush& br) {
    lockedDuringRender = !mu.try_lock();  // a writer is kept out while the render runs
    if (!lockedDuringRender) mu.unlock();
    return ParseColor(br.Part);
  };
  const renderReadLock lock = [&]() -> platform::Result<std::shared_lock<std::shared_mutex>> {
    return std::shared_lock<std::shared_mutex>(mu);
  };
  auto r = renderElementMapped(nullptr, lock, "", RedBox(0, 0, 2, 2), nullptr, renderWalkState{}, b);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(lockedDuringRender);
  EXPECT_TRUE(mu.try_lock());  // released afterwards
  mu.unlock();
  // A reader that refuses the lock ends the render before anything else.
  const renderReadLock closed = []() -> platform::Result<std::shared_lock<std::shared_mutex>> {
    return ErrReaderClosed();
  };
  EXPECT_EQ(errorOf(renderElementMapped(nullptr, closed, "", RedBox(0, 0, 2, 2), nullptr, renderWalkState{}, b)).Text(),
            "reader is closed");
}

TEST(ElementRender, IsolatedElementDefaults) {
  auto p = std::make_shared<Path>();
  p->Part = "/pages/1.fpage";
  p->Stroke = std::make_shared<Brush>();
  p->Clip = Box(0, 0, 1, 1);
  renderWalkState st;
  st.Opacity = 0.25;
  auto e = isolateElementNode(std::shared_ptr<const Path>(p), "/pages/1.fpage", st);
  ASSERT_TRUE(e.ok());
  ASSERT_NE(asPath(e->get()), nullptr);
  const Path& q = *asPath(e->get());
  EXPECT_EQ(q.StrokeStartLineCap, "Flat");
  EXPECT_EQ(q.StrokeDashCap, "Flat");
  EXPECT_EQ(q.StrokeLineJoin, "Miter");
  EXPECT_EQ(q.StrokeMiterLimit, 10);
  EXPECT_EQ(q.Stroke->Part, "/pages/1.fpage");
  EXPECT_EQ(q.Clip, nullptr);
  EXPECT_EQ(q.Opacity, 0.25);

  auto g = std::make_shared<Glyphs>();
  g->Part = "/Documents/1/Pages/1.fpage";
  g->FontURI = "  ../Resources/font.odttf#2 \n";
  e = isolateElementNode(std::shared_ptr<const Glyphs>(g), g->Part, st);
  ASSERT_TRUE(e.ok()) << e.error().Text();
  ASSERT_NE(asGlyphs(e->get()), nullptr);
  const Glyphs& h = *asGlyphs(e->get());
  EXPECT_EQ(h.FontPart, "/Documents/1/Resources/font.odttf");
  EXPECT_EQ(h.CollectionIndex, 2u);
  EXPECT_TRUE(h.HasCollectionIndex);
  // The index is read as the scene parser reads font URIs: percent-decoded.
  g->FontURI = "font.odttf#%31";
  e = isolateElementNode(std::shared_ptr<const Glyphs>(g), g->Part, st);
  ASSERT_TRUE(e.ok()) << e.error().Text();
  EXPECT_EQ(asGlyphs(e->get())->CollectionIndex, 1u);
  // A second "#" is no face index of a part named "font.odttf#1".
  g->FontURI = "font.odttf#1#2";
  EXPECT_EQ(errorOf(isolateElementNode(std::shared_ptr<const Glyphs>(g), g->Part, st)).Text(),
            "invalid document: invalid font URI: parse \"font.odttf#1#2\": invalid URI reference");
  EXPECT_EQ(errorOf(isolateElementNode(std::shared_ptr<const Canvas>(), "", st)).Text(),
            "invalid document: nil or unknown scene element");
}

}  // namespace
}  // namespace tolvey
