#include "tolvey/geometry/markup.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/scanner.h"

namespace tolvey {
namespace {

const std::string kNS(kXPSFixedNamespace);

using Attrs = std::initializer_list<std::pair<std::string, std::string>>;

std::shared_ptr<geometryXMLElement> El(const std::string& local, Attrs attrs = {},
                                       std::initializer_list<std::shared_ptr<geometryXMLElement>> children = {},
                                       const std::string& space = kNS) {
  auto e = std::make_shared<geometryXMLElement>();
  e->Name = geometryXMLName{space, local};
  for (const auto& [k, v] : attrs) e->Attr.push_back(geometryXMLAttr{{"", k}, v});
  for (const auto& c : children) e->Children.push_back(c);
  return e;
}

std::string ParseError(const geometryXMLElement& e, bool inDictionary = false, const GeometryMatrixLookup& lookup = {},
                       const std::vector<GeometryFigure>* earlier = nullptr) {
  auto r = parseGeometryElementLimited(e, lookup, inDictionary, {}, earlier);
  return r.ok() ? "" : r.error().Text();
}

TEST(PathGeometryMarkup, FiguresAttributeAndChildren) {
  auto g = parseGeometryElementLimited(*El("PathGeometry", {{"Figures", "M 0,0 L 1,1"}, {"FillRule", "NonZero"}}),
                                       {}, false, {});
  ASSERT_TRUE(g.ok()) << g.error().Text();
  EXPECT_EQ((*g)->FillRule, GeometryFillRule::FillNonZero);
  ASSERT_EQ((*g)->Figures.size(), 1u);

  auto pg = El("PathGeometry", {},
               {El("PathGeometry.Transform", {}, {El("MatrixTransform", {{"Matrix", "2,0,0,2,1,1"}})}),
                El("PathFigure", {{"StartPoint", "1,2"}, {"IsClosed", " true\t"}},
                   {El("PolyLineSegment", {{"Points", "3,4 5,6"}}),
                    El("PolyBezierSegment", {{"Points", "1,1 2,2 3,3"}, {"IsStroked", "false"}}),
                    El("PolyQuadraticBezierSegment", {{"Points", "7,7 8,8"}}),
                    El("ArcSegment", {{"Point", "9,9"},
                                      {"Size", "+1,2"},
                                      {"RotationAngle", " 45 "},
                                      {"IsLargeArc", "true"},
                                      {"SweepDirection", "Clockwise"}})})});
  int figures = 0, segments = 0;
  g = parseGeometryElementLimited(*pg, {}, false, [&](int64_t f, int64_t s) -> platform::Error {
    figures += static_cast<int>(f);
    segments += static_cast<int>(s);
    return {};
  });
  ASSERT_TRUE(g.ok()) << g.error().Text();
  EXPECT_EQ(figures, 1);
  EXPECT_EQ(segments, 5);
  ASSERT_TRUE((*g)->Transform.has_value());
  EXPECT_EQ(*(*g)->Transform, (Matrix{2, 0, 0, 2, 1, 1}));
  const auto& f = (*g)->Figures[0];
  EXPECT_EQ(f.StartPoint, (Point{1, 2}));
  EXPECT_TRUE(f.IsClosed);
  EXPECT_TRUE(f.IsFilled);
  ASSERT_EQ(f.Segments.size(), 5u);
  EXPECT_EQ(f.Segments[1].Point, (Point{5, 6}));
  EXPECT_EQ(f.Segments[2].Kind, GeometrySegmentKind::SegmentCubic);
  EXPECT_FALSE(f.Segments[2].IsStroked);
  EXPECT_EQ(f.Segments[3].Control1, (Point{7, 7}));
  EXPECT_EQ(f.Segments[4].Kind, GeometrySegmentKind::SegmentArc);
  EXPECT_EQ(f.Segments[4].RadiusX, 1);
  EXPECT_EQ(f.Segments[4].RotationAngle, 45);
  EXPECT_TRUE(f.Segments[4].IsLargeArc);
  EXPECT_TRUE(f.Segments[4].SweepClockwise);
}

TEST(PathGeometryMarkup, Failures) {
  const std::string rk = kNS + "/resourcedictionary-key";
  auto keyed = El("PathGeometry", {{"Figures", "M 0,0 L 1,1"}});
  keyed->Attr.push_back(geometryXMLAttr{{rk, "Key"}, "g1"});
  EXPECT_EQ(ParseError(*keyed, true), "");
  EXPECT_EQ(ParseError(*keyed, false),
            "invalid document: unexpected attribute {" + rk + "}Key on PathGeometry");
  EXPECT_EQ(ParseError(*El("PathGeometry", {{"Figures", "M 0,0 L 1,1"}}), true),
            "invalid document: dictionary geometry requires a resource key");
  keyed->Attr.back().Value = "1g";
  EXPECT_EQ(ParseError(*keyed, true), "invalid document: invalid resource key \"1g\"");

  struct Case {
    std::shared_ptr<geometryXMLElement> element;
    std::string want;
  } const cases[] = {
      {El("PathGeometry", {{"Figures", "F1 M 0,0 L 1,1"}}), "invalid document: Figures cannot specify F0 or F1"},
      {El("PathGeometry", {{"Figures", "  F1 M 0,0"}}), "invalid document: Figures cannot specify F0 or F1"},
      {El("PathGeometry", {{"Figures", "M 0,0 X"}}), "Figures: geometry syntax at byte 6: unsupported XPS command 'X'"},
      {El("PathGeometry", {{"Figures", "M 0,0"}}, {El("PathFigure", {{"StartPoint", "0,0"}})}),
       "invalid document: Figures cannot be combined with child figures"},
      {El("PathGeometry", {{"Transform", "1,0,0,1,0,0"}},
          {El("PathGeometry.Transform", {}, {El("MatrixTransform", {{"Matrix", "1,0,0,1,0,0"}})})}),
       "invalid document: Transform must occur once before figures"},
      {El("PathGeometry", {},
          {El("PathFigure", {{"StartPoint", "0,0"}}, {El("PolyLineSegment", {{"Points", "1,1"}})}),
           El("PathGeometry.Transform", {}, {El("MatrixTransform", {{"Matrix", "1,0,0,1,0,0"}})})}),
       "invalid document: Transform must occur once before figures"},
      {El("PathGeometry", {}, {El("PathGeometry.Transform")}), "invalid document: Transform requires one MatrixTransform"},
      {El("PathGeometry", {}, {El("PathGeometry.Transform", {}, {El("MatrixTransform", {{"Matrix", "1,0,0,1,0,0"}}, {El("X")})})}),
       "invalid document: MatrixTransform cannot contain children"},
      {El("PathGeometry", {}, {El("PathGeometry.Transform", {}, {El("MatrixTransform", {{"Matrix", "1 0 0 1 0 0"}})})}),
       "Matrix: geometry syntax at byte 2: expected comma between coordinates"},
      {El("PathGeometry", {}, {El("PathGeometry.Transform", {}, {El("MatrixTransform")})}), "invalid document: missing Matrix"},
      {El("PathGeometry", {{"FillRule", "nonzero"}}), "invalid document: invalid FillRule \"nonzero\""},
      {El("PathGeometry", {{"Figures", "M 0,0"}}, {}, "urn:other"), "invalid document: invalid geometry element namespace"},
      {El("PathGeometry", {{"Bogus", "1"}}), "invalid document: unexpected attribute {}Bogus on PathGeometry"},
      {El("PathGeometry", {}, {El("PathFigure", {{"StartPoint", "0,0"}})}),
       "invalid document: PathFigure requires at least one segment"},
      {El("PathGeometry", {}, {El("PathFigure", {{"StartPoint", "0,0"}}, {El("Canvas")})}),
       "invalid document: unknown XPS segment Canvas"},
      {El("PathGeometry", {}, {El("PathFigure", {{"StartPoint", "0,0 1,1"}}, {El("PolyLineSegment", {{"Points", "1,1"}})})}),
       "StartPoint: geometry syntax at byte 4: expected exactly one point"},
      {El("PathGeometry", {}, {El("PathFigure", {}, {El("PolyLineSegment", {{"Points", "1,1"}})})}),
       "invalid document: missing StartPoint"},
      {El("PathGeometry", {}, {El("PathFigure", {{"StartPoint", "0,0"}, {"IsClosed", "True"}}, {El("PolyLineSegment", {{"Points", "1,1"}})})}),
       "invalid document: invalid IsClosed boolean \"True\""},
      {El("PathGeometry", {}, {El("PathFigure", {{"StartPoint", "0,0"}}, {El("PolyBezierSegment", {{"Points", "1,1 2,2 3,3 4,4"}})})}),
       "invalid document: PolyBezierSegment point count must be a multiple of 3"},
      {El("PathGeometry", {}, {El("PathFigure", {{"StartPoint", "0,0"}}, {El("PolyLineSegment", {{"Points", "0,0,1,1"}})})}),
       "Points: geometry syntax at byte 3: expected whitespace between points"},
      {El("PathGeometry", {}, {El("PathFigure", {{"StartPoint", "0,0"}}, {El("PolyLineSegment", {{"Points", " "}})})}),
       "Points: geometry syntax at byte 1: expected decimal number"},
      {El("PathGeometry", {}, {El("PathFigure", {{"StartPoint", "0,0"}}, {El("PolyLineSegment", {{"Points", "1,1"}}, {El("X")})})}),
       "invalid document: PolyLineSegment cannot contain children"},
      {El("PathGeometry", {}, {El("PathFigure", {{"StartPoint", "0,0"}},
                                  {El("ArcSegment", {{"Point", "1,1"}, {"Size", "-1,1"}, {"RotationAngle", "0"},
                                                     {"IsLargeArc", "false"}, {"SweepDirection", "Clockwise"}})})}),
       "Size: geometry syntax at byte 0: ST_PointGE0 does not allow a negative sign"},
      {El("PathGeometry", {}, {El("PathFigure", {{"StartPoint", "0,0"}},
                                  {El("ArcSegment", {{"Point", "1,1"}, {"Size", "1,1"}, {"RotationAngle", "0"},
                                                     {"IsLargeArc", "false"}, {"SweepDirection", "clockwise"}})})}),
       "invalid document: invalid SweepDirection \"clockwise\""},
      {El("PathGeometry", {}, {El("PathFigure", {{"StartPoint", "0,0"}},
                                  {El("ArcSegment", {{"Point", "1,1"}, {"Size", "1,1"}, {"RotationAngle", "1e"},
                                                     {"IsLargeArc", "false"}, {"SweepDirection", "Clockwise"}})})}),
       "RotationAngle: invalid document: invalid exponent in \"1e\""},
      {El("PathGeometry", {}, {El("PathFigure", {{"StartPoint", "0,0"}},
                                  {El("ArcSegment", {{"Point", "1,1"}, {"Size", "1,1"}, {"IsLargeArc", "false"}})})}),
       "invalid document: missing RotationAngle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ParseError(*c.element), c.want);
  }
  auto texty = El("PathGeometry", {{"Figures", "M 0,0"}});
  texty->Text = " x ";
  EXPECT_EQ(ParseError(*texty), "invalid document: unexpected text in PathGeometry");
  auto dup = El("PathGeometry", {{"Figures", "M 0,0"}, {"Figures", "M 1,1"}});
  EXPECT_EQ(ParseError(*dup), "invalid document: duplicate attribute Figures");
  auto decl = El("PathGeometry", {{"Figures", "M 0,0"}, {"xmlns", kNS}});
  decl->Attr.push_back(geometryXMLAttr{{"http://www.w3.org/2000/xmlns/", "x"}, "urn:x"});
  EXPECT_EQ(ParseError(*decl), "");
}

TEST(PathGeometryMarkup, TransformReferences) {
  std::string looked;
  const GeometryMatrixLookup lookup = [&](const std::string& key) -> platform::Result<Matrix> {
    looked = key;
    if (key == "bad") return Matrix{std::nan(""), 0, 0, 1, 0, 0};
    return Matrix{3, 0, 0, 3, 0, 0};
  };
  auto m = geometryXMLTransform(" {StaticResource m1} ", lookup);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(looked, "m1");
  EXPECT_EQ(m->A, 3);
  struct Case {
    const char* value;
    const char* want;
  } const cases[] = {
      {"{StaticResource}", "invalid document: missing matrix resource key"},
      {"{StaticResourcem1}", "invalid document: missing matrix resource key"},
      {"{StaticResource m1 }", "invalid document: invalid matrix resource key \"m1 \""},
      {"{Binding m1}", "invalid document: invalid matrix resource reference"},
      {"{StaticResource bad}", "invalid document: non-finite matrix resource \"bad\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto r = geometryXMLTransform(c.value, lookup);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.want);
  }
  auto scope = geometryXMLTransform("{StaticResource m1}");
  EXPECT_EQ(scope.error().Text(), "unsupported feature: matrix resource \"m1\" requires a resource scope");
  EXPECT_TRUE(platform::Is(scope.error(), ErrUnsupportedFeature()));
  const platform::Error refusal = platform::Error::New("lookup failed");
  auto failing = geometryXMLTransform("{StaticResource m1}", [&](const std::string&) -> platform::Result<Matrix> { return refusal; });
  EXPECT_TRUE(failing.error().SameAs(refusal));
  EXPECT_EQ(ParseError(*El("PathGeometry", {{"Transform", "{StaticResource m1}"}})),
            "Transform: unsupported feature: matrix resource \"m1\" requires a resource scope");
}

TEST(PathGeometryMarkup, EarlierFiguresSkipFigureParsing) {
  std::vector<GeometryFigure> earlier(1);
  earlier[0].StartPoint = Point{4, 4};
  auto broken = El("PathGeometry", {}, {El("PathFigure", {{"StartPoint", "nonsense"}})});
  auto g = parseGeometryElementLimited(*broken, {}, false, {}, &earlier);
  ASSERT_TRUE(g.ok()) << g.error().Text();
  ASSERT_EQ((*g)->Figures.size(), 1u);
  EXPECT_EQ((*g)->Figures[0].StartPoint, (Point{4, 4}));
  EXPECT_EQ(ParseError(*El("PathGeometry", {{"FillRule", "x"}}), false, {}, &earlier),
            "invalid document: invalid FillRule \"x\"");
  EXPECT_EQ(ParseError(*El("PathGeometry", {{"Transform", "1"}}), false, {}, &earlier),
            "Transform: geometry syntax at byte 1: expected comma between coordinates");
}

TEST(PathGeometryMarkup, ChargesComeBeforeTheWork) {
  const platform::Error refusal = platform::Error::New("budget");
  auto pg = El("PathGeometry", {}, {El("PathFigure", {{"StartPoint", "0,0"}}, {El("PolyLineSegment", {{"Points", "1,1 2,2 3,3"}})})});
  int segments = 0;
  auto r = parseGeometryElementLimited(*pg, {}, false, [&](int64_t, int64_t s) -> platform::Error {
    segments += static_cast<int>(s);
    return segments > 2 ? refusal : platform::Error();
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "Points: budget");
  EXPECT_TRUE(platform::Is(r.error(), refusal));
  EXPECT_EQ(segments, 3);
  r = parseGeometryElementLimited(*pg, {}, false, [&](int64_t f, int64_t) -> platform::Error {
    return f ? refusal : platform::Error();
  });
  EXPECT_TRUE(r.error().SameAs(refusal));
}

TEST(PathGeometryMarkup, ValueReaders) {
  EXPECT_EQ(*geometryXMLNumberValue(" 12 "), 12);
  EXPECT_EQ(*geometryXMLNumberValue("5."), 5);
  EXPECT_EQ(*geometryXMLNumberValue("+.5e-3"), 0.0005);
  EXPECT_EQ(*geometryXMLNumberValue("1e-400"), 0);
  EXPECT_EQ(geometryXMLNumberValue("-").error().Text(), "invalid document: invalid number \"-\"");
  EXPECT_EQ(geometryXMLNumberValue("+.").error().Text(), "invalid document: invalid number \"+.\"");
  EXPECT_EQ(geometryXMLNumberValue("e5").error().Text(), "invalid document: invalid number \"e5\"");
  EXPECT_EQ(geometryXMLNumberValue("1e+").error().Text(), "invalid document: invalid exponent in \"1e+\"");
  EXPECT_EQ(geometryXMLNumberValue("1e400").error().Text(), "invalid document: invalid number \"1e400\"");
  EXPECT_EQ(geometryXMLNumberValue("  ").error().Text(), "invalid document: empty number");
  EXPECT_TRUE(geometryNamePattern("_a"));
  EXPECT_TRUE(geometryNamePattern("a\xcc\x81"));  // a combining mark (Mn) after a letter
  EXPECT_TRUE(geometryNamePattern("\xe5\x90\x8d"));  // a CJK letter (Lo)
  EXPECT_FALSE(geometryNamePattern("1a"));
  EXPECT_FALSE(geometryNamePattern("a-b"));
  EXPECT_FALSE(geometryNamePattern("a.b"));
  EXPECT_FALSE(geometryNamePattern("\xca\xb0"));  // a modifier letter (Lm)
  EXPECT_FALSE(geometryNamePattern(""));
  EXPECT_FALSE(geometryNamePattern("a\xff"));
}

}  // namespace
}  // namespace tolvey
