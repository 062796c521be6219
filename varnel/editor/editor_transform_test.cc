#include "varnel/editor/editor_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/platform/format.h"

namespace varnel {
namespace {

GraphicObject pathObject(std::string boundary, std::string ctm = "") {
  auto p = makeRef<PathObject>();
  p->Boundary.set(std::move(boundary));
  p->CTM.set(std::move(ctm));
  p->AbbreviatedData = "M 0 0 L 1 1";
  GraphicObject g;
  g.Kind = ObjectKind::Path;
  g.PathObject = p;
  return g;
}

Ref<Clips> rectClip(double x, double y, double w, double h, std::optional<bool> transFlag = std::nullopt) {
  auto clips = makeRef<Clips>();
  clips->TransFlag = transFlag;
  ClipArea area;
  PathObject p;
  p.Boundary.set(editorBoxString(x, y, w, h));
  p.AbbreviatedData = "M 0 0 L " + platform::Sprintf("%v", w) + " 0 L " + platform::Sprintf("%v", w) + " " +
                      platform::Sprintf("%v", h) + " L 0 " + platform::Sprintf("%v", h) + " C";
  area.Path.push_back(p);
  clips->Clip.push_back(Clip{{area}});
  return clips;
}

TEST(CloneEditorObjectTest, IndependentNewObject) {
  auto t = makeRef<TextObject>();
  t->ID = "5";
  t->TextCode.push_back(TextCode{"1", "2", "", "", "", "ab"});
  GraphicObject g;
  g.Kind = ObjectKind::Text;
  g.TextObject = t;
  g.pageBlocks = PooledList<std::string>{"9"};
  auto c = cloneEditorObject(g);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->Kind, ObjectKind::Text);
  EXPECT_EQ(c->TextObject->ID, "5");
  EXPECT_TRUE(c->pageBlocks.empty());
  c->TextObject->TextCode[0].Value = "changed";
  EXPECT_EQ(t->TextCode[0].Value, "ab");

  GraphicObject empty;
  empty.Kind = ObjectKind::Image;
  auto e = cloneEditorObject(empty);
  ASSERT_TRUE(e.ok());
  ASSERT_TRUE(e->ImageObject);
  EXPECT_EQ(e->Kind, ObjectKind::Image);
}

TEST(ScaleTextNumbersTest, Table) {
  struct Case {
    std::string text;
    double factor;
    std::string want, err;
  };
  const Case cases[] = {
      {"", 2, "", ""},
      {"1", 2, "2", ""},
      {"g 3 2", 2, "g 3 4", ""},
      {" 1\t2.5  g 2 0.1 ", 10, "10 25 g 2 1", ""},
      {"g 0 5", 2, "", "invalid delta repetition"},
      {"g x 5", 2, "", "invalid delta repetition"},
      {"1 g 2", 2, "", "incomplete delta repetition"},
      {"x", 2, "", "invalid scaled text position"},
      {"1e308", 10, "", "invalid scaled text position"},
      {"1", std::numeric_limits<double>::quiet_NaN(), "", "invalid scaled text position"},
  };
  for (const Case& c : cases) {
    auto got = scaleTextNumbers(c.text, c.factor);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().Text(), c.err) << c.text;
    }
  }
}

TEST(TransformEditorObjectTest, PathsAndImages) {
  auto moved = transformEditorObject(pathObject("10 20 30 40"), 5, 5, 1);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->PathObject->Boundary.text(), "15 25 30 40");
  EXPECT_EQ(moved->PathObject->CTM.text(), "");

  auto scaled = transformEditorObject(pathObject("10 20 30 40"), 5, 5, 2);
  ASSERT_TRUE(scaled.ok());
  EXPECT_EQ(scaled->PathObject->Boundary.text(), "25 45 60 80");
  EXPECT_EQ(scaled->PathObject->CTM.text(), "2 0 0 2 0 0");

  auto withCTM = transformEditorObject(pathObject("0 0 1 1", "1 0 0 1 3 4"), 0, 0, 0.5);
  ASSERT_TRUE(withCTM.ok());
  EXPECT_EQ(withCTM->PathObject->CTM.text(), "0.5 0 0 0.5 1.5 2");

  GraphicObject img;
  img.Kind = ObjectKind::Image;
  img.ImageObject = makeRef<ImageObject>();
  img.ImageObject->Boundary.set("0 0 30 40");
  auto half = transformEditorObject(img, 0, 0, 0.5);
  ASSERT_TRUE(half.ok());
  EXPECT_EQ(half->ImageObject->CTM.text(), "15 0 0 20 0 0");
  EXPECT_EQ(half->ImageObject->Boundary.text(), "0 0 15 20");

  // Clips that follow the CTM are carried by it; others are scaled.
  GraphicObject clipped = pathObject("0 0 10 10");
  clipped.PathObject->Clips = rectClip(0, 0, 5, 5, true);
  const Ref<Clips> following = clipped.PathObject->Clips;
  auto r = transformEditorObject(clipped, 0, 0, 2);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->PathObject->Clips.get(), following.get());
  EXPECT_EQ(r->PathObject->CTM.text(), "2 0 0 2 0 0");
  GraphicObject own = pathObject("0 0 10 10");
  own.PathObject->Clips = rectClip(0, 0, 5, 5);
  const Ref<Clips> before = own.PathObject->Clips;
  auto r2 = transformEditorObject(own, 0, 0, 2);
  ASSERT_TRUE(r2.ok());
  ASSERT_NE(r2->PathObject->Clips.get(), before.get());
  EXPECT_EQ(r2->PathObject->Clips->Clip[0].Area[0].CTM, "2 0 0 2 0 0");
  EXPECT_EQ(before->Clip[0].Area[0].CTM, "");

  auto badBox = transformEditorObject(pathObject("1 2 3"), 0, 0, 2);
  ASSERT_FALSE(badBox.ok());
  EXPECT_EQ(badBox.error().Text(), "invalid box: 1 2 3");
}

TEST(TransformEditorObjectTest, Text) {
  auto t = makeRef<TextObject>();
  t->Boundary.set("0 0 10 10");
  t->Size = 3.5;
  t->Stroke = true;
  t->DashPattern = "1 2";
  t->DashOffset = 0.5;
  t->TextCode.push_back(TextCode{"1", "", "g 3 2", "", "", "abcd"});
  const PooledList<TextCode> shared = t->TextCode;
  GraphicObject g;
  g.Kind = ObjectKind::Text;
  g.TextObject = t;
  auto r = transformEditorObject(g, 1, 1, 2);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  const TextObject& out = *r->TextObject;
  EXPECT_EQ(out.Size, 7);
  EXPECT_EQ(out.LineWidth, 0.706);
  EXPECT_EQ(out.DashPattern, "2 4");
  EXPECT_EQ(*out.DashOffset, 1);
  EXPECT_EQ(out.TextCode[0].X, "2");
  EXPECT_EQ(out.TextCode[0].DeltaX, "g 3 4");
  EXPECT_EQ(out.Boundary.text(), "1 1 20 20");
  EXPECT_EQ(out.CTM.text(), "");  // text keeps no CTM: its own numbers carry the scale
  EXPECT_EQ(shared[0].X, "1");  // another holder of the codes sees no change

  auto bad = makeRef<TextObject>();
  bad->Boundary.set("0 0 1 1");
  bad->TextCode.push_back(TextCode{"1", "", "g 0 5", "", "", "ab"});
  GraphicObject gb;
  gb.Kind = ObjectKind::Text;
  gb.TextObject = bad;
  auto err = transformEditorObject(gb, 0, 0, 2);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().Text(), "invalid delta repetition");
}

TEST(TransformEditorObjectTest, CompositesGoThroughTheMatrixTransform) {
  auto c = makeRef<CompositeObject>();
  c->Boundary.set("1 2 3 4");
  c->CTM.set("1 0 0 1 0 0");
  GraphicObject g;
  g.Kind = ObjectKind::Composite;
  g.CompositeObject = c;
  auto r = transformEditorObject(g, 0, 0, 2);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(c->Boundary.text(), "2 4 6 8");
  EXPECT_EQ(c->CTM.text(), "2 0 0 2 0 0");
  EXPECT_EQ(c->CTM.matrix(), (Matrix{2, 0, 0, 2, 0, 0}));  // the numbers follow the new text
}

TEST(TransformMatrixTest, ClipBoundsAndPruning) {
  // Rotating a path whose clip is a rectangle smaller than its boundary:
  // the new boundary is the rotated clip rectangle's box.
  GraphicObject g = pathObject("0 0 10 10");
  g.PathObject->Clips = rectClip(2, 2, 4, 4);
  const Matrix quarter{0, 1, -1, 0, 0, 0};
  const double s = std::sqrt(0.5);
  const Matrix rot45{s, s, -s, s, 0, 0};
  GraphicObject r = transformEditorMatrixResolved(false, false, rot45, Box{}, g);
  const Box got = r.PathObject->Boundary.box().value();
  const Box want = rot45.TransformBox(Box{2, 2, 4, 4});
  EXPECT_NEAR(got.X, want.X, 1e-9);
  EXPECT_NEAR(got.W, want.W, 1e-9);
  EXPECT_NEAR(got.H, want.H, 1e-9);
  // Its corners lie on the new boundary's edges, not at its corners: it
  // still clips.
  EXPECT_TRUE(r.PathObject->Clips);

  // A clip that coincides with the boundary after the transform is dropped.
  GraphicObject whole = pathObject("1 1 10 10");
  whole.PathObject->Clips = rectClip(0, 0, 10, 10);
  GraphicObject pruned = transformEditorMatrixResolved(false, false, Matrix{1, 0, 0, 1, 3, 3}, Box{}, whole);
  EXPECT_EQ(pruned.PathObject->Boundary.text(), "4 4 10 10");
  EXPECT_FALSE(pruned.PathObject->Clips);

  // A quarter turn keeps the axes: the transformed boundary is tight.
  GraphicObject q = transformEditorMatrixResolved(false, false, quarter, Box{}, pathObject("0 0 10 20"));
  EXPECT_EQ(q.PathObject->Boundary.text(), "-20 0 20 10");

  // Image without CTM: a pure move keeps it implicit; a scale writes it.
  GraphicObject img;
  img.Kind = ObjectKind::Image;
  img.ImageObject = makeRef<ImageObject>();
  img.ImageObject->Boundary.set("0 0 3 4");
  GraphicObject movedImg = transformEditorMatrixResolved(false, false, Matrix{1, 0, 0, 1, 5, 6}, Box{}, img);
  EXPECT_EQ(movedImg.ImageObject->Boundary.text(), "5 6 3 4");
  EXPECT_EQ(movedImg.ImageObject->CTM.text(), "");
  GraphicObject scaledImg = transformEditorMatrixResolved(false, false, Matrix{2, 0, 0, 2, 0, 0}, Box{}, img);
  EXPECT_EQ(scaledImg.ImageObject->CTM.text(), "6 0 0 8 0 0");
}

TEST(TransformMatrixTest, ClipRectanglesAndShadings) {
  Clip clip = rectClip(0, 0, 10, 5)->Clip[0];
  auto corners = clipRectCorners(clip, false, IdentityMatrix());
  ASSERT_TRUE(corners);
  EXPECT_TRUE(cornersMatchBox(10, 5, *corners));
  Clip written10 = clip;
  written10.Area[0].Path[0].AbbreviatedData = "M 0 0 L 10.0 0 L 10.0 5 L 0 5 C";
  EXPECT_FALSE(clipRectCorners(written10, false, IdentityMatrix()));
  Clip reordered = clip;
  reordered.Area[0].Path[0].AbbreviatedData = "M 0 0 L 0 5 L 10 5 L 10 0 C";
  EXPECT_FALSE(clipRectCorners(reordered, false, IdentityMatrix()));

  FillColor radial;
  radial.RadialShd.emplace();
  radial.RadialShd->StartPoint = "1 0";
  radial.RadialShd->EndPoint = "2 0";
  radial.RadialShd->StartRadius = 1;
  radial.RadialShd->EndRadius = 2;
  radial.RadialShd->Eccentricity = 0.5;
  radial.RadialShd->Angle = 10;
  FillColor stretched = radial;
  transformColorShading(&stretched, Matrix{2, 0, 0, 1, 0, 0});
  EXPECT_EQ(stretched, radial);
  FillColor turned = radial;
  transformColorShading(&turned, Matrix{0, 1, -1, 0, 0, 0});
  EXPECT_EQ(turned.RadialShd->StartPoint, "0 1");
  EXPECT_EQ(turned.RadialShd->EndPoint, "0 2");
  EXPECT_EQ(turned.RadialShd->StartRadius, 1);
  EXPECT_EQ(turned.RadialShd->Angle, 100);

  FillColor axial;
  axial.AxialShd.emplace();
  axial.AxialShd->StartPoint = "0 0";
  axial.AxialShd->EndPoint = "1 0";
  axial.AxialShd->MapUnit = 1;
  transformColorShading(&axial, Matrix{3, 0, 0, 3, 1, 1});
  EXPECT_EQ(axial.AxialShd->StartPoint, "1 1");
  EXPECT_EQ(axial.AxialShd->EndPoint, "4 1");
  EXPECT_EQ(axial.AxialShd->MapUnit, 3);

  EXPECT_FALSE(editorMatrixSimilarity(Matrix{2, 0, 0, 1, 0, 0}));
  EXPECT_EQ(*editorMatrixSimilarity(Matrix{0, 2, -2, 0, 7, 7}), 2);
}

PathObject strokedPath(std::string data, std::string boundary, double width, std::string cap = "Butt") {
  PathObject p;
  p.AbbreviatedData = std::move(data);
  p.Boundary.set(std::move(boundary));
  p.LineWidth = width;
  p.LineWidthSet = true;
  p.Cap = LineCapAttr::parse(cap);
  return p;
}

TEST(PathIntrinsicBoundsTest, GeometryStrokeAndFit) {
  struct Case {
    const char* name;
    PathObject path;
    Matrix ctm;
    bool ok, overflow;
    Box want;
  };
  PathObject unstroked = strokedPath("M 1 1 L 9 1 L 9 9", "0 0 10 10", 1);
  unstroked.Stroke = false;
  PathObject unstrokedLine = unstroked;
  unstrokedLine.AbbreviatedData = "M 1 1 L 9 1";
  const Matrix id = IdentityMatrix();
  const Case cases[] = {
      // A horizontal line 1 mm wide: zero-height geometry forces the exact
      // outline, 1 mm high and as long as the line.
      {"line", strokedPath("M 0 5 L 10 5", "0 0 10 10", 1), id, true, false, {0, 4.5, 10, 1}},
      {"square caps grow the ends", strokedPath("M 2 5 L 8 5", "0 0 10 10", 1, "Square"), id, true, false,
       {1.5, 4.5, 7, 1}},
      {"geometry outside the boundary", strokedPath("M 0 5 L 20 5", "0 0 10 10", 1), id, true, true, {}},
      {"stroke outside the boundary", strokedPath("M 0 0 L 10 0 L 10 5", "0 0 10 5", 1), id, true, true, {}},
      // A rectangle's stroke sticks out, yet a rectangle is trusted to fit.
      {"rectangle", strokedPath("M 0 0 L 10 0 L 10 5 L 0 5 C", "0 0 10 5", 1), id, true, false,
       {-0.5, -0.5, 11, 6}},
      {"not stroked", unstroked, id, true, false, {1, 1, 8, 8}},
      {"not stroked, no area", unstrokedLine, id, false, false, {}},
      {"bad data", strokedPath("M 0 0 L x 1", "0 0 10 10", 1), id, false, false, {}},
      // Through the CTM: geometry in path space, the fit in boundary space.
      {"scaled", strokedPath("M 0 2.5 L 5 2.5", "0 0 10 10", 1), Matrix{2, 0, 0, 2, 0, 0}, true, false,
       {0, 2, 5, 1}},
  };
  for (const Case& c : cases) {
    const pathBoundsResult r = pathIntrinsicBounds(c.path, 10, c.path.Boundary.text() == "0 0 10 5" ? 5 : 10, c.ctm);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.overflow, c.overflow) << c.name;
    if (c.ok && !c.overflow) {
      EXPECT_NEAR(r.box.X, c.want.X, 1e-9) << c.name;
      EXPECT_NEAR(r.box.Y, c.want.Y, 1e-9) << c.name;
      EXPECT_NEAR(r.box.W, c.want.W, 1e-9) << c.name;
      EXPECT_NEAR(r.box.H, c.want.H, 1e-9) << c.name;
    }
  }
}

TEST(PathIntrinsicBoundsTest, StrokeOptions) {
  PathObject p;
  auto s = pathStrokeOptions(p, IdentityMatrix());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->width, 0.353);
  EXPECT_EQ(s->cap, "Butt");
  EXPECT_EQ(s->join, "Miter");
  EXPECT_EQ(s->miterLimit, 4.234);
  EXPECT_EQ(s->tolerance, 0.005);
  // A hairline is one pixel at 96 dpi in device space.
  p.LineWidthSet = true;
  p.Join = LineJoin::Round;
  p.MiterLimit = 10;
  auto hair = pathStrokeOptions(p, Matrix{2, 0, 0, 2, 0, 0});
  ASSERT_TRUE(hair);
  EXPECT_DOUBLE_EQ(hair->width, 0.26458333333333334 / 2);
  EXPECT_EQ(hair->join, "Round");
  EXPECT_EQ(hair->miterLimit, 10);
  EXPECT_EQ(pathStrokeOptions(p, Matrix{0, 0, 0, 0, 0, 0})->width, 0.26458333333333334);
  p.LineWidth = 20;
  EXPECT_EQ(pathStrokeOptions(p, IdentityMatrix())->tolerance, 0.02);
  // A miter limit set to 0 stays 0.
  p.MiterLimit = 0;
  p.MiterLimitSet = true;
  EXPECT_EQ(pathStrokeOptions(p, IdentityMatrix())->miterLimit, 0);
  p.LineWidth = -1;
  EXPECT_FALSE(pathStrokeOptions(p, IdentityMatrix()));
  p.LineWidth = 1;
  p.Stroke = false;
  EXPECT_FALSE(pathStrokeOptions(p, IdentityMatrix()));
}

TEST(TransformMatrixTest, PathBoundsFollowTheDrawing) {
  // A line across a 10 × 10 boundary rotated by 45 degrees: the new
  // boundary encloses the rotated stroke (0, 4.5)–(10, 5.5), not the
  // rotated boundary square.
  auto p = makeRef<PathObject>(strokedPath("M 0 5 L 10 5", "0 0 10 10", 1));
  GraphicObject g;
  g.Kind = ObjectKind::Path;
  g.PathObject = p;
  const double s = std::sqrt(0.5);
  GraphicObject r = transformEditorMatrixResolved(false, false, Matrix{s, s, -s, s, 0, 0}, Box{}, g);
  const Box got = r.PathObject->Boundary.box().value();
  EXPECT_NEAR(got.X, -5.5 * s, 1e-9);
  EXPECT_NEAR(got.Y, 4.5 * s, 1e-9);
  EXPECT_NEAR(got.W, 11 * s, 1e-9);
  EXPECT_NEAR(got.H, 11 * s, 1e-9);
  // The stroke's middle still lands at the same place on the page.
  const Matrix ctm = r.PathObject->CTM.matrix();
  const Point mid{ctm.a * 5 + ctm.c * 5 + ctm.e + got.X, ctm.b * 5 + ctm.d * 5 + ctm.f + got.Y};
  EXPECT_NEAR(mid.X, 0, 1e-9);
  EXPECT_NEAR(mid.Y, 10 * s, 1e-9);
  // With derivation off the rotated boundary stands.
  GraphicObject fresh;
  fresh.Kind = ObjectKind::Path;
  fresh.PathObject = makeRef<PathObject>(strokedPath("M 0 5 L 10 5", "0 0 10 10", 1));
  GraphicObject plain = transformEditorMatrixResolved(true, false, Matrix{s, s, -s, s, 0, 0}, Box{}, fresh);
  EXPECT_NEAR(plain.PathObject->Boundary.box().value().W, 20 * s, 1e-9);
}

TEST(TextFrameTest, InverseCTM) {
  struct Case {
    const char* boundary;
    const char* ctm;
    std::string err;
    Box want;
  };
  const Case cases[] = {
      {"1 2 10 5", "", "", {0, 0, 10, 5}},
      {"1 2 10 5", "2 0 0 2 7 7", "", {-3.5, -3.5, 5, 2.5}},
      {"0 0 10 5", "0 1 -1 0 0 0", "", {0, -10, 5, 10}},
      {"0 0 10 5", "0 0 0 0 0 0", "text transform is not invertible", {}},
      {"0 0 0 5", "", "boundary dimensions must be positive", {}},
      {"0 0 10 5", "1 0 0 1", "expected 6 numbers", {}},
      {"0 0 10 5", "1 0 0 1 0 0x1", "invalid number \"0x1\"", {}},
      {"0 0 1e300 5", "1e-300 0 0 1 0 0", "text frame exceeds finite range", {}},
  };
  for (const Case& c : cases) {
    TextObject t;
    t.Boundary.set(c.boundary);
    t.CTM.set(c.ctm);
    auto f = textFrame(t);
    if (!c.err.empty()) {
      ASSERT_FALSE(f.ok()) << c.ctm;
      EXPECT_EQ(f.error().Text(), c.err) << c.ctm;
      continue;
    }
    ASSERT_TRUE(f.ok()) << c.ctm << ": " << f.error().Text();
    EXPECT_NEAR(f->X, c.want.X, 1e-12) << c.ctm;
    EXPECT_NEAR(f->Y, c.want.Y, 1e-12) << c.ctm;
    EXPECT_NEAR(f->W, c.want.W, 1e-12) << c.ctm;
    EXPECT_NEAR(f->H, c.want.H, 1e-12) << c.ctm;
  }
}

}  // namespace
}  // namespace varnel
