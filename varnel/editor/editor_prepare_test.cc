#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "internal/platform/format.h"
#include "varnel/editor/editor.h"
#include "varnel/editor/editor_internal.h"
#include "varnel/editor/test_images.h"

namespace varnel {
namespace {

namespace ti = testimages;

// Metrics of a font with ten glyphs that lacks the letter z.
class tenGlyphs final : public FontMetrics {
 public:
  int64_t GlyphIndex(char32_t r) const override { return r == U'z' ? 0 : 1; }
  int64_t NumGlyphs() const override { return 10; }
};

class testFonts final : public FontBackend {
 public:
  std::string_view Name() const override { return "test"; }
  platform::Result<std::shared_ptr<const FontMetrics>> OpenFont(std::string_view data) const override {
    if (data == "broken") return platform::Error::New("not a font program");
    return std::shared_ptr<const FontMetrics>(std::make_shared<tenGlyphs>());
  }
};

constexpr std::string_view kUnitXML =
    "<ofd:Res xmlns:ofd=\"http://www.ofdspec.org/2016\" BaseLoc=\".\"><ofd:CompositeGraphicUnits>"
    "<ofd:CompositeGraphicUnit ID=\"20\" Width=\"10\" Height=\"10\"><ofd:Content>"
    "<ofd:PathObject ID=\"21\" Boundary=\"0 0 5 5\"><ofd:AbbreviatedData>M 0 0 L 5 5</ofd:AbbreviatedData>"
    "</ofd:PathObject></ofd:Content></ofd:CompositeGraphicUnit>"
    // 22 places itself through 23.
    "<ofd:CompositeGraphicUnit ID=\"22\" Width=\"1\" Height=\"1\"><ofd:Content>"
    "<ofd:CompositeObject ID=\"24\" Boundary=\"0 0 1 1\" ResourceID=\"23\"/></ofd:Content></ofd:CompositeGraphicUnit>"
    "<ofd:CompositeGraphicUnit ID=\"23\" Width=\"1\" Height=\"1\"><ofd:Content>"
    "<ofd:CompositeObject ID=\"25\" Boundary=\"0 0 1 1\" ResourceID=\"22\"/></ofd:Content></ofd:CompositeGraphicUnit>"
    "<ofd:CompositeGraphicUnit ID=\"26\" Width=\"1\"><ofd:Content/></ofd:CompositeGraphicUnit>"
    "<ofd:CompositeGraphicUnit ID=\"27\" Width=\"1\" Height=\"1\"/>"
    "<ofd:CompositeGraphicUnit ID=\"28\" Width=\"1\" Height=\"1\"><ofd:Content>"
    "<ofd:PathObject ID=\"29\" Boundary=\"0 0 5 5\"><ofd:AbbreviatedData></ofd:AbbreviatedData></ofd:PathObject>"
    "</ofd:Content></ofd:CompositeGraphicUnit>"
    "</ofd:CompositeGraphicUnits></ofd:Res>";

// An editor with the resources objects refer to: image "1" (4 x 4), image
// "2" (4 x 4, a mask), image "3" (2 x 2), font "4" with a program, font "5"
// named only, font "6" that does not open, colour space "7" (gray, 8 bits),
// draw parameters "8" (valid), "9" (bad fill colour), "10" and "11" (each
// other's parent), "12" (bad join), and the vector units of kUnitXML.
struct fixture {
  std::unique_ptr<Editor> e = NewEditor();

  fixture() {
    RenderBackends b = defaultRenderBackends();
    b.Fonts = std::make_shared<const testFonts>();
    e->SetRenderBackends(b);
    EXPECT_EQ(e->AddImageContext(platform::Context(), ti::png(4, 4, 2, 1)).value(), "1");
    EXPECT_EQ(e->AddImageContext(platform::Context(), ti::png(4, 4, 0, 2)).value(), "2");
    EXPECT_EQ(e->AddImageContext(platform::Context(), ti::png(2, 2, 2, 3)).value(), "3");
    addFont("4", "Res/Fonts/font.ttf", "program");
    addFont("5", "", "");
    addFont("6", "Res/Fonts/bad.ttf", "broken");
    editorResource cs;
    cs.space = std::make_shared<ColorSpace>();
    cs.space->ID = "7";
    cs.space->Type = "GRAY";
    editorInternal::state(*e).resources.push_back(cs);
    addDrawParam("8", "", "0 0 0", "");
    addDrawParam("9", "", "1 2", "");
    addDrawParam("10", "11", "", "");
    addDrawParam("11", "10", "", "");
    addDrawParam("12", "", "", "miter");
    editorResource unit;
    unit.name = "Doc_0/Res/Composites/Composite_20.xml";
    unit.data = std::string(kUnitXML);
    for (const char* id : {"20", "22", "23", "26", "27", "28"}) {
      unit.composite = id;
      editorInternal::state(*e).resources.push_back(unit);
    }
    editorInternal::state(*e).maxID = 100;
  }

  void addFont(std::string id, std::string file, std::string data) {
    editorResource r;
    r.font = std::make_shared<Font>();
    r.font->ID = std::move(id);
    r.font->FontName = "Test";
    r.font->FontFile = std::move(file);
    r.data = std::move(data);
    editorInternal::state(*e).resources.push_back(r);
  }
  void addDrawParam(std::string id, std::string relative, std::string fill, std::string join) {
    editorResource r;
    r.draw = std::make_shared<DrawParam>();
    r.draw->ID = std::move(id);
    r.draw->Relative = std::move(relative);
    r.draw->Join = LineJoinAttr::parse(join);
    if (!fill.empty()) {
      r.draw->FillColor = makeRef<FillColor>();
      r.draw->FillColor->Value = std::move(fill);
    }
    editorInternal::state(*e).resources.push_back(r);
  }
};

GraphicObject pathOf(std::function<void(PathObject&)> edit = nullptr) {
  PathObject p;
  p.Boundary.set("0 0 10 10");
  p.AbbreviatedData = "M 0 0 L 1 1";
  if (edit) edit(p);
  GraphicObject g;
  g.Kind = ObjectKind::Path;
  g.PathObject = makeRef<PathObject>(p);
  return g;
}

GraphicObject textOf(std::function<void(TextObject&)> edit = nullptr) {
  TextObject t;
  t.Boundary.set("0 0 10 10");
  t.Font = "4";
  t.Size = 3;
  t.TextCode.push_back(TextCode{"1", "2", "", "", "", "ab"});
  if (edit) edit(t);
  GraphicObject g;
  g.Kind = ObjectKind::Text;
  g.TextObject = makeRef<TextObject>(t);
  return g;
}

GraphicObject imageOf(std::function<void(ImageObject&)> edit = nullptr) {
  ImageObject im;
  im.Boundary.set("10 20 30 40");
  im.ResourceID = "1";
  if (edit) edit(im);
  GraphicObject g;
  g.Kind = ObjectKind::Image;
  g.ImageObject = makeRef<ImageObject>(im);
  return g;
}

GraphicObject compositeOf(std::function<void(CompositeObject&)> edit = nullptr) {
  CompositeObject c;
  c.Boundary.set("0 0 10 10");
  c.ResourceID = "20";
  if (edit) edit(c);
  GraphicObject g;
  g.Kind = ObjectKind::Composite;
  g.CompositeObject = makeRef<CompositeObject>(c);
  return g;
}

Ref<Clips> clipsWith(std::function<void(ClipArea&)> edit) {
  auto clips = makeRef<Clips>();
  ClipArea area;
  PathObject p;
  p.Boundary.set("0 0 1 1");
  p.AbbreviatedData = "M 0 0 L 1 1";
  area.Path.push_back(p);
  if (edit) edit(area);
  clips->Clip.push_back(Clip{{area}});
  return clips;
}

Ref<FillColor> colour(std::string value, std::string space = "") {
  auto c = makeRef<FillColor>();
  c->Value = std::move(value);
  c->ColorSpace = std::move(space);
  return c;
}

Action clickURI() {
  Action a;
  a.Event = "CLICK";
  a.URI.emplace();
  a.URI->URI = "https://example.org";
  return a;
}

TEST(PrepareObjectTest, EveryRefusal) {
  struct Case {
    const char* name;
    GraphicObject obj;
    std::string err;
    std::string reason = "invalidObject";
  };
  const Case cases[] = {
      // Paths.
      {"empty path", pathOf([](PathObject& p) { p.AbbreviatedData = ""; }), "empty path"},
      {"blank path", pathOf([](PathObject& p) { p.AbbreviatedData = " \t"; }), "empty path"},
      {"path reader", pathOf([](PathObject& p) { p.AbbreviatedData = "L 1 1"; }), "path must start with M or S"},
      {"path number", pathOf([](PathObject& p) { p.AbbreviatedData = "M 0 0x1"; }), "invalid number \"0x1\""},
      {"fill rule", pathOf([](PathObject& p) { p.Rule = "EvenOdd"; }), "invalid fill rule \"EvenOdd\""},
      {"join", pathOf([](PathObject& p) { p.Join = LineJoinAttr::parse("miter"); }), "invalid line join \"miter\""},
      {"width", pathOf([](PathObject& p) { p.LineWidth = -1; }), "invalid path stroke dimensions"},
      {"miter", pathOf([](PathObject& p) { p.MiterLimit = std::numeric_limits<double>::infinity(); }),
       "invalid path stroke dimensions"},
      {"cap", pathOf([](PathObject& p) { p.Cap = LineCapAttr::parse("Flat"); }), "invalid line cap \"Flat\""},
      {"dash offset", pathOf([](PathObject& p) { p.DashOffset = std::numeric_limits<double>::quiet_NaN(); }),
       "invalid dash offset"},
      {"one dash", pathOf([](PathObject& p) { p.DashPattern = "3"; }), "dash pattern requires at least two lengths"},
      {"negative dash", pathOf([](PathObject& p) { p.DashPattern = "3 -1"; }), "dash lengths must not be negative"},
      {"zero dashes", pathOf([](PathObject& p) { p.DashPattern = "0 0"; }), "dash pattern must have a positive length"},
      {"dash period", pathOf([](PathObject& p) { p.DashPattern = "1e308 1e308 1e308"; }), "dash period overflow"},
      {"dash number", pathOf([](PathObject& p) { p.DashPattern = "1 x"; }), "invalid number \"x\""},
      // Common checks.
      {"boundary count", pathOf([](PathObject& p) { p.Boundary.set("0 0 10"); }), "expected 4 numbers"},
      {"boundary number", pathOf([](PathObject& p) { p.Boundary.set("0 0 1_0 10"); }), "invalid number \"1_0\""},
      {"boundary size", pathOf([](PathObject& p) { p.Boundary.set("0 0 0 10"); }), "boundary dimensions must be positive"},
      {"boundary finite", pathOf([](PathObject& p) { p.Boundary.set("1e308 0 1e308 1"); }),
       "boundary coordinates must be finite"},
      {"ctm count", pathOf([](PathObject& p) { p.CTM.set("1 0 0 1 0"); }), "invalid CTM: expected 6 numbers"},
      {"ctm number", pathOf([](PathObject& p) { p.CTM.set("1 0 0 1 0 NaN"); }), "invalid CTM: invalid number \"NaN\""},
      {"draw param missing", pathOf([](PathObject& p) { p.DrawParam = "99"; }),
       "invalid draw parameter reference \"99\"", "unsupportedStyle"},
      {"draw param cycle", pathOf([](PathObject& p) { p.DrawParam = "010"; }),
       "invalid draw parameter reference \"10\"", "unsupportedStyle"},
      {"draw param colour", pathOf([](PathObject& p) { p.DrawParam = "9"; }), "expected 3 color components",
       "unsupportedColor"},
      {"action event", pathOf([](PathObject& p) { p.Actions = {clickURI()}; p.Actions[0].Event = "DO"; }),
       "expected CLICK action event"},
      {"action target", pathOf([](PathObject& p) { p.Actions = {clickURI()}; p.Actions[0].URI.reset(); }),
       "specify one action target"},
      {"clips without clip", pathOf([](PathObject& p) { p.Clips = makeRef<Clips>(); }), "clips must contain a clip"},
      {"clip without area",
       pathOf([](PathObject& p) {
         p.Clips = makeRef<Clips>();
         p.Clips->Clip.emplace_back();
       }),
       "clip must contain an area"},
      {"clip area empty", pathOf([](PathObject& p) { p.Clips = clipsWith([](ClipArea& a) { a.Path.clear(); }); }),
       "clip area requires paths or text"},
      {"clip path id", pathOf([](PathObject& p) { p.Clips = clipsWith([](ClipArea& a) { a.Path[0].ID = "5"; }); }),
       "clip paths must not have object IDs or nested clips"},
      {"clip path clips",
       pathOf([](PathObject& p) { p.Clips = clipsWith([](ClipArea& a) { a.Path[0].Clips = makeRef<Clips>(); }); }),
       "clip paths must not have object IDs or nested clips"},
      {"clip text actions",
       pathOf([](PathObject& p) {
         p.Clips = clipsWith([](ClipArea& a) {
           a.Text.emplace_back();
           a.Text[0].Actions = {clickURI()};
         });
       }),
       "clip text must not have object IDs, actions or nested clips"},
      {"clip path invalid",
       pathOf([](PathObject& p) { p.Clips = clipsWith([](ClipArea& a) { a.Path[0].AbbreviatedData = ""; }); }),
       "empty path"},
      {"clip ctm", pathOf([](PathObject& p) { p.Clips = clipsWith([](ClipArea& a) { a.CTM = "1"; }); }),
       "expected 6 numbers"},
      {"clip draw param stroke",
       pathOf([](PathObject& p) { p.Clips = clipsWith([](ClipArea& a) { a.DrawParam = "12"; }); }),
       "invalid line join \"miter\""},
      {"alpha high", pathOf([](PathObject& p) { p.Alpha = 256; }), "alpha must be between 0 and 255"},
      {"alpha negative", pathOf([](PathObject& p) { p.Alpha = -1; }), "alpha must be between 0 and 255"},
      {"fill colour", pathOf([](PathObject& p) { p.FillColor = colour("1 2"); }), "expected 3 color components",
       "unsupportedColor"},
      {"stroke colour", pathOf([](PathObject& p) { p.StrokeColor = colour("300", "7"); }),
       "invalid color component \"300\"", "unsupportedColor"},
      {"colour space", pathOf([](PathObject& p) { p.FillColor = colour("1", "70"); }),
       "color space \"70\" not found", "unsupportedColor"},
      // Text.
      {"text size", textOf([](TextObject& t) { t.Size = 0; }), "text requires a positive finite size"},
      {"text codes", textOf([](TextObject& t) { t.TextCode.clear(); }), "text codes are empty"},
      {"text without characters", textOf([](TextObject& t) { t.TextCode[0].Value = ""; }), "text codes are empty"},
      {"glyph range", textOf([](TextObject& t) { t.CGTransform.push_back({1, 5, 1, "1"}); }),
       "invalid glyph character range"},
      {"glyph crossing",
       textOf([](TextObject& t) {
         t.TextCode.push_back(TextCode{"5", "", "", "", "", "cd"});
         t.CGTransform.push_back({1, 2, 1, "1"});
       }),
       "glyph mapping crosses text codes"},
      {"glyph count", textOf([](TextObject& t) { t.CGTransform.push_back({0, 2, 2, "1"}); }), "invalid glyph count"},
      {"glyph index", textOf([](TextObject& t) { t.CGTransform.push_back({0, 2, 1, "10"}); }),
       "invalid glyph index \"10\""},
      {"hscale", textOf([](TextObject& t) { t.HScale = -1; }), "invalid text dimensions"},
      {"weight", textOf([](TextObject& t) { t.Weight = 450; }), "invalid text weight"},
      {"weight negative", textOf([](TextObject& t) { t.Weight = -100; }), "invalid text weight"},
      {"read direction", textOf([](TextObject& t) { t.ReadDirection = 45; }), "invalid text direction 45"},
      {"char direction", textOf([](TextObject& t) { t.CharDirection = 360; }), "invalid text direction 360"},
      {"glyph index code", textOf([](TextObject& t) { t.TextCode[0].Index = "1 2"; }),
       "text requires Unicode character data"},
      {"invalid utf-8", textOf([](TextObject& t) { t.TextCode[0].Value = "a\xff"; }),
       "text requires Unicode character data"},
      {"first origin", textOf([](TextObject& t) { t.TextCode[0].X = ""; }), "invalid text origin: expected 1 numbers"},
      {"origin number", textOf([](TextObject& t) { t.TextCode[0].Y = "0x2"; }),
       "invalid text origin: invalid number \"0x2\""},
      {"delta", textOf([](TextObject& t) { t.TextCode[0].DeltaX = "1 x"; }),
       "invalid text delta: invalid number \"x\""},
      {"delta incomplete", textOf([](TextObject& t) { t.TextCode[0].DeltaY = "g 3"; }),
       "invalid text delta: incomplete delta repetition"},
      {"delta repetition", textOf([](TextObject& t) { t.TextCode[0].DeltaX = "g 0 1"; }),
       "invalid text delta: invalid delta repetition"},
      {"missing glyph", textOf([](TextObject& t) { t.TextCode[0].Value = "zaz"; }),
       "font \"4\" does not contain U+007A", "missingGlyphs"},
      {"font missing", textOf([](TextObject& t) { t.Font = "99"; }), "font \"99\" not found", "fontUnavailable"},
      {"font unreadable", textOf([](TextObject& t) { t.Font = "6"; }), "not a font program", "fontUnavailable"},
      {"text stroke", textOf([](TextObject& t) { t.Cap = LineCapAttr::parse("flat"); }), "invalid line cap \"flat\""},
      {"text colour", textOf([](TextObject& t) { t.StrokeColor = colour("1 2 3 4"); }),
       "expected 3 color components", "unsupportedColor"},
      // Images.
      {"image resource", imageOf([](ImageObject& im) { im.ResourceID = "99"; }), "image resource \"99\" not found"},
      {"image substitution", imageOf([](ImageObject& im) { im.Substitution = "98"; }),
       "image resource \"98\" not found"},
      {"image mask missing", imageOf([](ImageObject& im) { im.ImageMask = "97"; }),
       "image mask resource \"97\" not found"},
      {"image mask size", imageOf([](ImageObject& im) { im.ImageMask = "3"; }),
       "image mask dimensions differ from source"},
      {"image border", imageOf([](ImageObject& im) {
         im.Border = makeRef<ImageBorder>();
         im.Border->VerticalCornerRadius = -1;
       }),
       "image corner radius must be finite and nonnegative"},
      {"image border colour", imageOf([](ImageObject& im) {
         im.Border = makeRef<ImageBorder>();
         im.Border->BorderColor = colour("1");
       }),
       "expected 3 color components"},
      {"image stroke", imageOf([](ImageObject& im) { im.DashPattern = "1"; }),
       "dash pattern requires at least two lengths"},
      // Composites.
      {"composite resource", compositeOf([](CompositeObject& c) { c.ResourceID = ""; }),
       "composite requires a vector resource"},
      {"composite missing", compositeOf([](CompositeObject& c) { c.ResourceID = "90"; }),
       "composite resource \"90\" not found"},
      {"composite cycle", compositeOf([](CompositeObject& c) { c.ResourceID = "22"; }),
       "cyclic composite resource \"22\""},
      {"composite extent", compositeOf([](CompositeObject& c) { c.ResourceID = "26"; }), "invalid vector dimensions"},
      {"composite content", compositeOf([](CompositeObject& c) { c.ResourceID = "27"; }), "vector content is missing"},
      {"composite object", compositeOf([](CompositeObject& c) { c.ResourceID = "28"; }), "empty path"},
  };
  for (const Case& c : cases) {
    fixture f;
    editorValidation v(f.e.get());
    auto got = v.prepareObject("200", c.obj);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().Text(), c.err) << c.name;
    EXPECT_EQ(editReason(got.error()), c.reason) << c.name;
  }
}

TEST(PrepareObjectTest, AcceptedAndNormalised) {
  fixture f;
  editorValidation v(f.e.get());

  // Paths keep their data and get the new identifier; the caller's object
  // stays as it was.
  const GraphicObject path = pathOf([](PathObject& p) {
    p.ID = "old";
    p.Rule = "Even-Odd";
    p.DrawParam = "8";
    p.Alpha = 255;
    p.Actions = {clickURI()};
    p.Clips = clipsWith(nullptr);
    p.FillColor = colour("#ff 0 0");
  });
  auto pp = v.prepareObject("201", path);
  ASSERT_TRUE(pp.ok()) << pp.error().Text();
  EXPECT_EQ(pp->PathObject->ID, "201");
  EXPECT_EQ(path.PathObject->ID, "old");
  EXPECT_NE(pp->PathObject.get(), path.PathObject.get());
  for (int64_t alpha : {0, 255}) {
    EXPECT_TRUE(v.prepareObject("", pathOf([&](PathObject& p) { p.Alpha = alpha; })).ok()) << alpha;
  }

  // Images without CTM get the CTM of their boundary's size.
  auto im = v.prepareObject("202", imageOf([](ImageObject& i) { i.ImageMask = "2"; }));
  ASSERT_TRUE(im.ok()) << im.error().Text();
  EXPECT_EQ(im->ImageObject->CTM.text(), "30 0 0 40 0 0");
  auto kept = v.prepareObject("203", imageOf([](ImageObject& i) { i.CTM.set("1 0 0 1 0 0"); }));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->ImageObject->CTM.text(), "1 0 0 1 0 0");

  auto comp = v.prepareObject("204", compositeOf());
  ASSERT_TRUE(comp.ok()) << comp.error().Text();
  EXPECT_EQ(v.vectors.count("20"), 1u);
  EXPECT_TRUE(v.composites.empty());
}

TEST(PrepareObjectTest, TextCodes) {
  fixture f;
  editorValidation v(f.e.get());
  const GraphicObject text = textOf([](TextObject& t) {
    t.Font = "04";
    t.Weight = 400;
    t.ReadDirection = 270;
    t.TextCode.clear();
    t.TextCode.push_back(TextCode{"1", "2", "", "", "", "abc"});
    t.TextCode.push_back(TextCode{"", "", "", "", "", "a"});
    t.TextCode.push_back(TextCode{"7", "", "", "1 1", "", "x\ty\\"});
    t.TextCode.push_back(TextCode{"8", "", "", "", "", "\\0041\\007A"});
  });
  auto got = v.prepareObject("300", text);
  ASSERT_FALSE(got.ok());  // the escaped z is a missing glyph
  EXPECT_EQ(got.error().Text(), "font \"4\" does not contain U+007A");

  GraphicObject ok = text;
  ok.TextObject = makeRef<TextObject>(*text.TextObject);
  ok.TextObject->TextCode[3].Value = "\\0041";
  got = v.prepareObject("300", ok);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  const TextObject& t = *got->TextObject;
  EXPECT_EQ(t.ID, "300");
  EXPECT_EQ(t.Font, "4");
  ASSERT_EQ(t.TextCode.size(), 4u);
  EXPECT_EQ(t.TextCode[0].DeltaX, "0 0");
  EXPECT_EQ(t.TextCode[1].X, "1");
  EXPECT_EQ(t.TextCode[1].Y, "2");
  EXPECT_EQ(t.TextCode[1].DeltaX, "");
  EXPECT_EQ(t.TextCode[2].Value, "x\\0009y\\005C");
  EXPECT_EQ(t.TextCode[2].DeltaX, "");  // DeltaY given: no DeltaX added
  EXPECT_EQ(t.TextCode[2].Y, "2");
  EXPECT_EQ(t.TextCode[3].Value, "A");
  // The caller's codes are untouched.
  EXPECT_EQ(ok.TextObject->TextCode[0].DeltaX, "");
  EXPECT_EQ(ok.TextObject->TextCode[1].X, "");
  EXPECT_EQ(ok.TextObject->Font, "04");

  // A glyph transform covering a missing character: no glyph lookup there.
  auto mapped = v.prepareObject("301", textOf([](TextObject& t) {
    t.TextCode[0].Value = "zz";
    t.CGTransform.push_back({0, 2, 1, "3"});
  }));
  EXPECT_TRUE(mapped.ok()) << mapped.error().Text();
}

TEST(PrepareObjectTest, FontsWithoutUsableMetrics) {
  // A font named only by its name: glyph indexes up to 65535, no lookups.
  fixture f;
  editorValidation v(f.e.get());
  auto named = v.prepareObject("1", textOf([](TextObject& t) {
    t.Font = "5";
    t.TextCode[0].Value = "zz";
    t.CGTransform.push_back({0, 1, 1, "65535"});
  }));
  EXPECT_TRUE(named.ok()) << named.error().Text();
  auto over = v.prepareObject("1", textOf([](TextObject& t) {
    t.Font = "5";
    t.CGTransform.push_back({0, 1, 1, "65536"});
  }));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Text(), "invalid glyph index \"65536\"");

  // The default font backend reads programs: bytes that are no font make
  // the font unavailable instead of passing unchecked.
  fixture g;
  g.e->SetRenderBackends(defaultRenderBackends());
  editorValidation w(g.e.get());
  auto unreadable = w.prepareObject("1", textOf([](TextObject& t) { t.TextCode[0].Value = "zz"; }));
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(editReason(unreadable.error()), "fontUnavailable");

  // Without a font backend every font is unavailable (the metrics opened
  // before went with the font backend).
  RenderBackends noFonts = defaultRenderBackends();
  noFonts.Fonts.reset();
  g.e->SetRenderBackends(noFonts);
  auto none = w.prepareObject("1", textOf(nullptr));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "fonts: render backend unavailable");
  EXPECT_EQ(editReason(none.error()), "fontUnavailable");
  EXPECT_TRUE(platform::Is(none.error(), ErrRenderBackendUnavailable()));
}

TEST(PrepareObjectTest, SourceTextKeepsItsCodes) {
  fixture f;
  GraphicObject source = textOf([](TextObject& t) { t.TextCode[0].Value = "ab"; });
  auto origin = std::make_shared<editorObjectOrigin>();
  origin->object = source;
  editorInternal::state(*f.e).origins["77"] = origin;
  editorValidation v(f.e.get());
  auto got = v.prepareObject("77", source);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->TextObject->TextCode[0].DeltaX, "");  // not normalised to "0"
  auto other = v.prepareObject("78", source);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->TextObject->TextCode[0].DeltaX, "0");
}

TEST(PrepareObjectTest, PathDataIsValidatedOncePerPass) {
  fixture f;
  editorValidation v(f.e.get());
  ASSERT_TRUE(v.prepareObject("1", pathOf()).ok());
  ASSERT_TRUE(editorInternal::state(*f.e).validatedPaths);
  EXPECT_EQ(editorInternal::state(*f.e).validatedPaths->size(), 1u);
  // With the editor's cache gone, the pass itself still knows the text: the
  // second object never reaches the cache (nor the reader).
  editorInternal::state(*f.e).validatedPaths = pathValidationCacheT::make(editorInternal::state(*f.e).runtime, 1 << 20);
  ASSERT_TRUE(v.prepareObject("2", pathOf()).ok());
  EXPECT_EQ(editorInternal::state(*f.e).validatedPaths->size(), 0u);
  // A new pass asks the editor's cache first.
  editorValidation w(f.e.get());
  ASSERT_TRUE(w.prepareObject("3", pathOf()).ok());
  EXPECT_EQ(editorInternal::state(*f.e).validatedPaths->size(), 1u);
}

TEST(PrepareObjectTest, CopyIsIndependentOfThePreparedObject) {
  fixture f;
  editorValidation v(f.e.get());
  auto copy = v.prepareObjectCopy("5", pathOf([](PathObject& p) { p.FillColor = colour("1 2 3"); }));
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy->PathObject->ID, "5");
  EXPECT_TRUE(copy->pageBlocks.empty());
}

TEST(ColorTest, SolidColours) {
  fixture f;
  struct Case {
    const char* name;
    Ref<FillColor> c;
    editorRGBA want;
    std::string err;
  };
  auto cmyk = [&] {
    editorResource r;
    r.space = std::make_shared<ColorSpace>();
    r.space->ID = "40";
    r.space->Type = "cmyk";
    r.space->Palette = {"0 0 0 255"};
    editorInternal::state(*f.e).resources.push_back(r);
    return "40";
  }();
  auto indexed = colour("", cmyk);
  indexed->Index = 0;
  auto outOfRange = colour(" ", cmyk);
  outOfRange->Index = 1;
  auto alpha = colour("1 2 3");
  alpha->Alpha = 300;
  auto paint = colour("");
  paint->AxialShd.emplace();
  const Case cases[] = {
      {"absent", nullptr, {0, 0, 0, 255}, ""},
      {"rgb", colour("0 128 255"), {0, 128, 255, 255}, ""},
      {"hex gray", colour("#FF", "7"), {255, 255, 255, 255}, ""},
      {"empty rgb", colour(""), {0, 0, 0, 255}, ""},
      {"empty cmyk", colour("", cmyk), {255, 255, 255, 255}, ""},
      {"palette", indexed, {0, 0, 0, 255}, ""},
      {"palette range", outOfRange, {}, "color palette index out of range"},
      {"alpha", alpha, {}, "color alpha must be between 0 and 255"},
      {"paint", paint, {}, "color is not a supported solid color"},
  };
  for (const Case& c : cases) {
    auto got = editorSolidColor(*f.e, c.c.get());
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Text(), c.err) << c.name;
    }
  }
}

TEST(ColorTest, Paints) {
  fixture f;
  editorValidation v(f.e.get());
  auto gradient = [](std::function<void(FillColor&)> edit) {
    auto c = makeRef<FillColor>();
    c->AxialShd.emplace();
    c->AxialShd->StartPoint = "0 0";
    c->AxialShd->EndPoint = "1 0";
    ShdSegment a, b;
    a.positionMissing = b.positionMissing = true;
    a.Color.Value = "0 0 0";
    b.Color.Value = "255 255 255";
    c->AxialShd->Segment = {a, b};
    if (edit) edit(*c);
    return c;
  };
  auto pattern = [](std::function<void(FillColor&)> edit) {
    auto c = makeRef<FillColor>();
    c->Pattern.emplace();
    c->Pattern->Width = 2;
    c->Pattern->Height = 2;
    PathObject cell;
    cell.Boundary.set("0 0 2 2");
    cell.AbbreviatedData = "M 0 0 L 2 2";
    c->Pattern->CellContent.Objects.push_back(graphicObjectOf(std::move(cell)));
    if (edit) edit(*c);
    return c;
  };
  auto mesh = [](int64_t perRow, int points) {
    auto c = makeRef<FillColor>();
    c->LaGouraudShd.emplace();
    c->LaGouraudShd->VerticesPerRow = perRow;
    for (int i = 0; i < points; ++i) c->LaGouraudShd->Point.push_back(ShdPoint{double(i % 2), double(i / 2), 0, {}});
    return c;
  };
  struct Case {
    const char* name;
    Ref<FillColor> c;
    std::string err;
  };
  const Case cases[] = {
      {"gradient", gradient(nullptr), ""},
      {"one stop", gradient([](FillColor& c) { c.AxialShd->Segment.pop_back(); }),
       "gradient requires at least two stops"},
      {"unordered stops", gradient([](FillColor& c) {
         c.AxialShd->Segment[0].Position = 0.5;
         c.AxialShd->Segment[0].positionMissing = false;
         c.AxialShd->Segment[1].Position = 0.2;
         c.AxialShd->Segment[1].positionMissing = false;
       }),
       "gradient stops must be ordered within zero and one"},
      {"two sources", gradient([](FillColor& c) { c.Value = "1 2 3"; }), "specify one paint source"},
      {"no start point", gradient([](FillColor& c) { c.AxialShd->StartPoint = ""; }), "expected 2 numbers"},
      {"repeat without unit", gradient([](FillColor& c) { c.AxialShd->MapType = "Repeat"; }),
       "invalid gradient mapping"},
      {"radial eccentricity",
       [] {
         auto c = makeRef<FillColor>();
         c->RadialShd.emplace();
         c->RadialShd->Eccentricity = 1;
         return c;
       }(),
       "invalid radial gradient geometry"},
      {"pattern", pattern(nullptr), ""},
      {"pattern with solid", pattern([](FillColor& c) { c.Value = "1 2 3"; }), ""},
      {"pattern size", pattern([](FillColor& c) { c.Pattern->Width = 0; }), "invalid pattern paint"},
      {"pattern reflection", pattern([](FillColor& c) { c.Pattern->ReflectMethod = "Both"; }),
       "invalid pattern reflection"},
      {"pattern reference", pattern([](FillColor& c) { c.Pattern->RelativeTo = "page"; }),
       "invalid pattern reference"},
      {"pattern thumbnail", pattern([](FillColor& c) { c.Pattern->CellContent.Thumbnail = "99"; }),
       "image resource \"99\" not found"},
      {"pattern cell", pattern([](FillColor& c) { c.Pattern->CellContent.Objects[0].PathObject->AbbreviatedData = ""; }),
       "empty path"},
      {"lattice", mesh(2, 4), ""},
      {"lattice rows", mesh(0, 4), "invalid lattice shading dimensions"},
      {"lattice shape", mesh(3, 4), "invalid lattice shading dimensions"},
      {"mesh points", mesh(2, 2), "invalid mesh shading"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(v.editorColor(c.c.get()).Text(), c.err) << c.name;
  }
  EXPECT_TRUE(v.patterns.empty());
}

TEST(MeshTest, FreeFormTriangles) {
  auto pts = [](std::vector<int64_t> flags) {
    std::vector<ShdPoint> out;
    for (size_t i = 0; i < flags.size(); ++i) out.push_back(ShdPoint{double(i), double(i * i), flags[i], {}});
    return out;
  };
  auto tris = meshTriangleIndices(pts({0, 0, 0, 1, 2}), 0, 0);
  ASSERT_TRUE(tris.ok());
  ASSERT_EQ(tris->size(), 3u);
  EXPECT_EQ((*tris)[1], (std::array<size_t, 3>{1, 2, 3}));
  EXPECT_EQ((*tris)[2], (std::array<size_t, 3>{1, 3, 4}));
  EXPECT_EQ(meshTriangleIndices(pts({1, 0, 0}), 0, 0).error().Text(), "mesh shading starts with a shared edge");
  EXPECT_EQ(meshTriangleIndices(pts({0, 0, 0, 0}), 0, 0).error().Text(), "incomplete mesh shading triangle");
  EXPECT_EQ(meshTriangleIndices(pts({0, 3, 0}), 0, 0).error().Text(), "invalid mesh shading point 1");
  EXPECT_EQ(meshTriangleIndices(pts({0, 0, 0}), 0, 2).error().Text(), "invalid mesh shading");
}

TEST(ActionsTest, RegionsAndTargets) {
  auto region = [](std::vector<RegionCommand> cmds, std::string start = "0 0") {
    Action a = clickURI();
    a.Region.emplace();
    a.Region->Area.push_back(RegionArea{std::move(start), std::move(cmds)});
    return std::vector<Action>{a};
  };
  RegionCommand line{"Line", "1 1", "", "", "", "", "", "", ""};
  RegionCommand arc{"Arc", "", "", "", "1 1", "0", "true", "0", "2 2"};
  RegionCommand close{"Close", "", "", "", "", "", "", "", ""};
  RegionCommand samePoint = arc;
  samePoint.EndPoint = "0 0";
  RegionCommand badFlag = arc;
  badFlag.LargeArc = "yes";
  RegionCommand unknown{"Spline", "", "", "", "", "", "", "", ""};
  struct Case {
    const char* name;
    std::vector<Action> actions;
    std::string err;
  };
  Action movie = clickURI();
  movie.URI.reset();
  movie.Movie.emplace();
  movie.Movie->ResourceID = "3";
  movie.Movie->Operator = "Rewind";
  Action gotoBoth = clickURI();
  gotoBoth.URI.reset();
  gotoBoth.Goto.emplace();
  Action sound = clickURI();
  sound.URI.reset();
  sound.Sound.emplace();
  sound.Sound->ResourceID = "3";
  sound.Sound->Volume = 101;
  const Case cases[] = {
      {"region", region({line, arc, close}), ""},
      {"empty start", region({line}, ""), "expected 2 numbers"},
      {"no commands", region({}), "action area requires a path command"},
      {"arc to current point", region({samePoint}), "arc endpoint equals current point"},
      {"arc flag", region({badFlag}), "invalid arc boolean \"yes\""},
      {"command", region({unknown}), "unsupported action region command \"Spline\""},
      {"movie", {movie}, "invalid movie action resource or operator"},
      {"goto", {gotoBoth}, "specify one destination or bookmark"},
      {"sound", {sound}, "invalid sound action resource or volume"},
  };
  for (const Case& c : cases) EXPECT_EQ(validateActionEvents(c.actions, "CLICK").Text(), c.err) << c.name;
  std::vector<Action> po = {clickURI()};
  po[0].Event = "PO";
  EXPECT_EQ(validateActionEvents(po, "PO").Text(), "");
  po[0].Event = "po";
  EXPECT_EQ(validateActionEvents(po, "po").Text(), "unsupported action event \"po\"");
}

}  // namespace
}  // namespace varnel
