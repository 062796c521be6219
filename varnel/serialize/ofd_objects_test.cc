// Objects, page parts, resource parts and actions as the writer lays them
// out. Every part written here is also checked with xmllint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "varnel/page/page_decode.h"
#include "varnel/serialize/ofd_xml.h"
#include "varnel/serialize/writer_testing.h"

namespace varnel {
namespace {

constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kNS = " xmlns:ofd=\"http://www.ofdspec.org/2016\"";

// Parts written by the tests of this file, checked with xmllint at the end
// of each test.
class WriterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (parts_.empty()) return;
    auto lint = testing::xmllint(parts_);
    if (!lint.available) {
      std::cerr << "xmllint not found: written parts not checked\n";
      return;
    }
    EXPECT_TRUE(lint.ok) << lint.output;
  }

  // The part written by `build`, kept for xmllint.
  std::string Part(const std::function<void(ofdXML&)>& build) {
    auto r = encodeOFDXMLContext(platform::Context::Background(), build);
    EXPECT_TRUE(r.ok()) << r.error().Text();
    if (!r.ok()) return {};
    parts_.push_back(*r);
    return *r;
  }

  // One object written standalone, without the declaration, and with the
  // namespace declaration of its element removed for comparing.
  template <class T>
  std::string Object(std::string_view name, const T& o) {
    std::string s = Part([&](ofdXML& x) { x.object(true, name, o); });
    if (s.rfind(kDecl, 0) == 0) s.erase(0, kDecl.size());
    if (size_t i = s.find(kNS); i != std::string::npos) s.erase(i, kNS.size());
    return s;
  }

  // A layer holding the objects, written inside a page; the layer's XML.
  std::string LayerXML(const Layer& l) {
    PageContent p;
    p.Content.Layer.push_back(l);
    std::string s = Part([&](ofdXML& x) { x.page(p); });
    const size_t a = s.find("<ofd:Layer");
    const size_t b = s.find("</ofd:Content>");
    return a == std::string::npos || b == std::string::npos ? s : s.substr(a, b - a);
  }

  std::vector<std::string> parts_;
};

GraphicObject PathOf(std::string id, std::vector<std::string> chain = {}) {
  GraphicObject g;
  g.Kind = ObjectKind::Path;
  g.PathObject = makeRef<PathObject>();
  g.PathObject->ID = std::move(id);
  g.pageBlocks = PageBlockChain(chain);
  return g;
}

// ---- objects ----

TEST_F(WriterTest, PathDefaultsAndFlags) {
  PathObject p;
  p.ID = "1";
  p.CTM.set("1 0 0 1 0 0");
  EXPECT_EQ(Object("PathObject", p), "<ofd:PathObject ID=\"1\"><ofd:AbbreviatedData></ofd:AbbreviatedData></ofd:PathObject>");

  struct Case {
    std::string name;
    std::optional<bool> stroke, fill;
    std::string page, clip;
  };
  const std::vector<Case> cases = {
      {"defaults as given", true, false, "", " Stroke=\"true\" Fill=\"false\""},
      {"both against the default", false, true, " Stroke=\"false\" Fill=\"true\"", " Stroke=\"false\" Fill=\"true\""},
      {"absent", std::nullopt, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    PathObject q;
    q.Stroke = c.stroke;
    q.Fill = c.fill;
    EXPECT_EQ(Object("PathObject", q),
              "<ofd:PathObject" + c.page + "><ofd:AbbreviatedData></ofd:AbbreviatedData></ofd:PathObject>")
        << c.name;
    EXPECT_EQ(Object("Path", q), "<ofd:Path" + c.clip + "><ofd:AbbreviatedData></ofd:AbbreviatedData></ofd:Path>")
        << c.name;
  }
}

TEST_F(WriterTest, PathAttributeOrder) {
  PathObject p;
  p.ID = "5";
  p.Name = "n";
  p.DrawParam = "3";
  p.Boundary.set("0,0 10.0000004  5");
  p.CTM.set("2 0 0 2 1.23456789 0");
  p.LineWidth = 0.25;
  p.MiterLimit = 0;
  p.MiterLimitSet = true;
  p.Join = LineJoin::Round;
  p.Cap = LineCap::Butt;
  p.Rule = "Even-Odd";
  p.DashPatternSet = true;
  p.DashOffset = 0;
  p.Visible = false;
  p.Alpha = 128;
  p.AbbreviatedData = "M 0 0 L 1 1";
  p.StrokeColor = makeRef<FillColor>();
  p.StrokeColor->Value = "255 0 0";
  p.StrokeColor->Alpha = 255;
  p.FillColor = makeRef<FillColor>();
  p.FillColor->Value = "0 0 255";
  p.FillColor->ColorSpace = "7";
  p.FillColor->Index = 2;
  p.FillColor->Alpha = 10;
  EXPECT_EQ(Object("PathObject", p),
            "<ofd:PathObject ID=\"5\" Name=\"n\" DrawParam=\"3\" Boundary=\"0 0 10 5\" CTM=\"2 0 0 2 1.234568 0\" "
            "LineWidth=\"0.25\" MiterLimit=\"0\" Join=\"Round\" Cap=\"Butt\" Rule=\"Even-Odd\" DashPattern=\"\" "
            "DashOffset=\"0\" Visible=\"false\" Alpha=\"128\"><ofd:StrokeColor Value=\"255 0 0\"></ofd:StrokeColor>"
            "<ofd:FillColor Value=\"0 0 255\" ColorSpace=\"7\" Index=\"2\" Alpha=\"10\"></ofd:FillColor>"
            "<ofd:AbbreviatedData>M 0 0 L 1 1</ofd:AbbreviatedData></ofd:PathObject>");
  // A zero width read without the attribute is left out.
  PathObject q;
  q.LineWidthSet = false;
  EXPECT_EQ(Object("PathObject", q).find("LineWidth"), std::string::npos);
  q.LineWidthSet = true;
  EXPECT_NE(Object("PathObject", q).find("LineWidth=\"0\""), std::string::npos);
  // A cap or join that names no keyword goes back out as it was read.
  q.Join = LineJoinAttr::parse("round");
  q.Cap = LineCapAttr::parse("Flat & Co");
  EXPECT_NE(Object("PathObject", q).find("Join=\"round\" Cap=\"Flat &amp; Co\""), std::string::npos)
      << Object("PathObject", q);
}

TEST_F(WriterTest, TextAttributes) {
  TextObject t;
  t.ID = "9";
  t.Font = "2";
  t.Size = 10.5000004;
  t.HScale = 1;
  t.Weight = 0;
  t.ReadDirection = 0;
  t.Stroke = false;
  t.Fill = true;
  EXPECT_EQ(Object("TextObject", t), "<ofd:TextObject ID=\"9\" Font=\"2\" Size=\"10.5\"></ofd:TextObject>");
  t.HScale = 0.5;
  t.Weight = 0;
  t.WeightSet = true;
  t.ReadDirection = 90;
  t.CharDirection = 180;
  t.ItalicSet = true;
  t.Stroke = true;
  t.Fill = false;
  t.Alpha = 0;
  t.FillColor = makeRef<FillColor>();
  t.StrokeColor = makeRef<FillColor>();
  t.StrokeColor->Value = "1";
  EXPECT_EQ(Object("TextObject", t),
            "<ofd:TextObject ID=\"9\" Font=\"2\" Size=\"10.5\" HScale=\"0.5\" Weight=\"0\" ReadDirection=\"90\" "
            "CharDirection=\"180\" Italic=\"false\" Stroke=\"true\" Fill=\"false\" Alpha=\"0\"><ofd:FillColor>"
            "</ofd:FillColor><ofd:StrokeColor Value=\"1\"></ofd:StrokeColor></ofd:TextObject>");
  t.Italic = true;
  EXPECT_NE(Object("Text", t).find("<ofd:Text Font=\"2\""), std::string::npos) << "no ID on a clip text";
  EXPECT_NE(Object("Text", t).find("Italic=\"true\""), std::string::npos);
}

TEST_F(WriterTest, TextCodesCompactedUnlessLaidOut) {
  TextObject t;
  TextCode c;
  c.X = "1.0000001";
  c.Y = "2,5";
  c.DeltaX = "3 3 3 3";
  c.DeltaY = "";
  c.Value = " a ";
  t.TextCode.push_back(c);
  TextCode idx;
  idx.X = "4";
  idx.Index = "12 13";
  idx.Value = "xy";
  t.TextCode.push_back(idx);
  EXPECT_EQ(Object("TextObject", t),
            "<ofd:TextObject><ofd:TextCode X=\"1\" Y=\"2 5\" DeltaX=\"g 4 3\">&#x20;a&#x20;</ofd:TextCode>"
            "<ofd:TextCode X=\"4\" Index=\"12 13\">xy</ofd:TextCode></ofd:TextObject>");
}

TEST_F(WriterTest, GlyphMappingsBeforeTheirTextCodes) {
  auto text = [](std::vector<std::pair<int64_t, int64_t>> maps, std::string glyphs = "7") {
    TextObject t;
    TextCode a;
    a.Value = "abc";
    TextCode b;
    b.Value = "de";
    t.TextCode.push_back(a);
    t.TextCode.push_back(b);
    for (auto [pos, count] : maps) {
      CGTransform g;
      g.CodePosition = pos;
      g.CodeCount = count;
      g.GlyphCount = glyphs == "7" ? 1 : 0;
      g.Glyphs = glyphs;
      t.CGTransform.push_back(g);
    }
    return t;
  };
  auto map = [](int pos, int count, int glyphs, std::string list = "7") {
    return "<ofd:CGTransform CodePosition=\"" + std::to_string(pos) + "\" CodeCount=\"" + std::to_string(count) +
           "\" GlyphCount=\"" + std::to_string(glyphs) + "\"><ofd:Glyphs>" + list + "</ofd:Glyphs></ofd:CGTransform>";
  };
  const std::string a = "<ofd:TextCode>abc</ofd:TextCode>";
  const std::string b = "<ofd:TextCode>de</ofd:TextCode>";
  struct Case {
    std::string name;
    TextObject t;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"positions 0, 3 and 4", text({{0, 1}, {3, 1}, {4, 1}}), map(0, 1, 1) + a + map(0, 1, 1) + map(1, 1, 1) + b},
      {"a count beyond the text is cut", text({{3, 5}}), a + map(0, 2, 1) + b},
      {"a count below 1 is raised", text({{1, 0}}), map(1, 1, 1) + a + b},
      {"out of order is sorted", text({{3, 1}, {0, 1}}), map(0, 1, 1) + a + map(0, 1, 1) + b},
      {"beyond the end is not written", text({{7, 1}}), a + b},
      {"glyph count from the list", text({{0, 1}}, "1 2 3"), map(0, 1, 3, "1 2 3") + a + b},
      {"no glyphs gives 1", text({{0, 1}}, ""), map(0, 1, 1, "") + a + b},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Object("TextObject", c.t), "<ofd:TextObject>" + c.want + "</ofd:TextObject>") << c.name;
  }
  // The object itself is left as it was.
  TextObject t = text({{3, 1}, {0, 1}});
  Object("TextObject", t);
  EXPECT_EQ(t.CGTransform[0].CodePosition, 3);
}

TEST_F(WriterTest, ImageAndCompositeCTMs) {
  ImageObject i;
  i.ID = "1";
  i.Boundary.set("0 0 10 10");
  i.CTM.set("1 0 0 1 0 0");
  i.ResourceID = "4";
  i.ImageMask = "5";
  i.Substitution = "6";
  i.DrawParam = "7";
  EXPECT_EQ(Object("ImageObject", i),
            "<ofd:ImageObject ID=\"1\" Boundary=\"0 0 10 10\" CTM=\"1 0 0 1 0 0\" ResourceID=\"4\" ImageMask=\"5\" "
            "Substitution=\"6\" DrawParam=\"7\"></ofd:ImageObject>");
  CompositeObject c;
  c.ID = "2";
  c.CTM.set("1 0 0 1 0 0");
  c.ResourceID = "8";
  EXPECT_EQ(Object("CompositeObject", c), "<ofd:CompositeObject ID=\"2\" ResourceID=\"8\"></ofd:CompositeObject>");
  // Unknown names give a bare element.
  EXPECT_EQ(Object("Unknown", GraphicObject{}), "<ofd:Unknown></ofd:Unknown>");
}

Ref<Clips> ClipsOf(std::optional<bool> transFlag, std::vector<std::string> areaCTMs, int paths = 1) {
  auto c = makeRef<Clips>();
  c->TransFlag = transFlag;
  Clip clip;
  for (const std::string& ctm : areaCTMs) {
    ClipArea a;
    a.CTM = ctm;
    a.DrawParam = ctm.empty() ? "" : "3";
    for (int i = 0; i < paths; ++i) {
      PathObject p;
      p.AbbreviatedData = "M 0 0";
      a.Path.push_back(p);
    }
    clip.Area.push_back(a);
  }
  c->Clip.push_back(clip);
  return c;
}

TEST_F(WriterTest, ClipsFollowTheObjectTransform) {
  const std::string path = "<ofd:Path><ofd:AbbreviatedData>M 0 0</ofd:AbbreviatedData></ofd:Path>";
  PathObject p;
  p.CTM.set("2 0 0 2 10 10");
  p.Clips = ClipsOf(true, {"", "1 0 0 1 5 0"});
  EXPECT_EQ(Object("PathObject", p),
            "<ofd:PathObject CTM=\"2 0 0 2 10 10\"><ofd:Clips><ofd:Clip><ofd:Area CTM=\"2 0 0 2 10 10\">" + path +
                "</ofd:Area><ofd:Area CTM=\"2 0 0 2 20 10\" DrawParam=\"3\">" + path +
                "</ofd:Area></ofd:Clip></ofd:Clips><ofd:AbbreviatedData></ofd:AbbreviatedData></ofd:PathObject>");
  // Without TransFlag the areas are written as they are; two shapes give two areas.
  p.Clips = ClipsOf(false, {"1 0 0 1 5 0"}, 2);
  EXPECT_EQ(Object("PathObject", p),
            "<ofd:PathObject CTM=\"2 0 0 2 10 10\"><ofd:Clips><ofd:Clip><ofd:Area CTM=\"1 0 0 1 5 0\" DrawParam=\"3\">" +
                path + "</ofd:Area><ofd:Area CTM=\"1 0 0 1 5 0\" DrawParam=\"3\">" + path +
                "</ofd:Area></ofd:Clip></ofd:Clips><ofd:AbbreviatedData></ofd:AbbreviatedData></ofd:PathObject>");
  // A composite without CTM: every area gets the identity written out.
  CompositeObject c;
  c.Clips = ClipsOf(true, {""});
  EXPECT_EQ(Object("CompositeObject", c),
            "<ofd:CompositeObject><ofd:Clips><ofd:Clip><ofd:Area CTM=\"1 0 0 1 0 0\">" + path +
                "</ofd:Area></ofd:Clip></ofd:Clips></ofd:CompositeObject>");
  // An image without CTM: the clips follow the matrix of its boundary.
  ImageObject i;
  i.Boundary.set("5 5 20 10");
  i.Clips = ClipsOf(true, {"1 0 0 1 0.5 0"});
  EXPECT_NE(Object("ImageObject", i).find("<ofd:Area CTM=\"20 0 0 10 10 0\" DrawParam=\"3\">"), std::string::npos);
  // An area without shapes writes nothing.
  auto empty = makeRef<Clips>();
  empty->Clip.push_back(Clip{{ClipArea{}}});
  c.Clips = empty;
  EXPECT_EQ(Object("CompositeObject", c),
            "<ofd:CompositeObject><ofd:Clips><ofd:Clip></ofd:Clip></ofd:Clips></ofd:CompositeObject>");
}

TEST_F(WriterTest, ClipTransformOverflowIsRefused) {
  PathObject p;
  p.CTM.set("1e300 0 0 1e300 0 0");
  p.Clips = ClipsOf(true, {"1e300 0 0 1 0 0"});
  auto r = encodeOFDXMLContext(platform::Context::Background(), [&](ofdXML& x) { x.object(true, "PathObject", p); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "clip area transform is not finite");
}

TEST_F(WriterTest, ColoursShadingsAndPatterns) {
  FillColor c;
  c.Value = "0";
  c.Alpha = 255;
  c.AxialShd.emplace();
  c.AxialShd->MapType = "Direct";
  c.AxialShd->MapUnit = 0;
  c.AxialShd->StartPoint = "0 0";
  c.AxialShd->EndPoint = "1 0";
  ShdSegment missing;
  missing.positionMissing = true;
  missing.Color.Value = "1";
  ShdSegment zero;
  zero.Position = 0;
  zero.Color.Value = "2";
  zero.Color.Alpha = 255;
  c.AxialShd->Segment = {missing, zero};
  c.Pattern.emplace();
  c.Pattern->Width = 4;
  c.Pattern->CTM = "1 0 0 1 0.00000001 0";
  c.Pattern->CellContent.Thumbnail = "9";
  PathObject cell;
  cell.ID = "77";
  c.Pattern->CellContent.Objects.push_back(graphicObjectOf(std::move(cell)));
  c.RadialShd.emplace();
  c.RadialShd->StartRadius = 0;
  c.RadialShd->EndRadius = 5;
  c.RadialShd->Eccentricity = 0;
  c.RadialShd->Angle = 30;
  c.GouraudShd.emplace();
  ShdPoint p1;
  p1.X = 0;
  p1.Y = 1.5;
  p1.EdgeFlag = 1;
  p1.Color = ShdColor{"3", std::nullopt, "", std::nullopt};
  c.GouraudShd->Point = {p1};
  c.GouraudShd->BackColor = ShdColor{"4", 1, "5", 6};
  c.LaGouraudShd.emplace();
  c.LaGouraudShd->VerticesPerRow = 2;
  c.LaGouraudShd->Extend = 1;
  c.LaGouraudShd->Point = {p1};
  PathObject p;
  p.FillColor = makeRef<FillColor>(c);
  const std::string got = Object("PathObject", p);
  EXPECT_EQ(got,
            "<ofd:PathObject><ofd:FillColor Value=\"0\">"
            "<ofd:AxialShd MapType=\"Direct\" StartPoint=\"0 0\" EndPoint=\"1 0\">"
            "<ofd:Segment><ofd:Color Value=\"1\"></ofd:Color></ofd:Segment>"
            "<ofd:Segment Position=\"0\"><ofd:Color Value=\"2\"></ofd:Color></ofd:Segment></ofd:AxialShd>"
            "<ofd:RadialShd StartRadius=\"0\" EndRadius=\"5\" Angle=\"30\"></ofd:RadialShd>"
            "<ofd:Pattern Width=\"4\" CTM=\"1 0 0 1 0.00000001 0\"><ofd:CellContent Thumbnail=\"9\">"
            "<ofd:PathObject ID=\"77\"><ofd:AbbreviatedData></ofd:AbbreviatedData></ofd:PathObject>"
            "</ofd:CellContent></ofd:Pattern>"
            "<ofd:GouraudShd><ofd:Point X=\"0\" Y=\"1.5\" EdgeFlag=\"1\"><ofd:Color Value=\"3\"></ofd:Color>"
            "</ofd:Point><ofd:BackColor Value=\"4\" ColorSpace=\"5\" Index=\"1\" Alpha=\"6\"></ofd:BackColor>"
            "</ofd:GouraudShd>"
            "<ofd:LaGouraudShd Extend=\"1\" VerticesPerRow=\"2\"><ofd:Point X=\"0\" Y=\"1.5\">"
            "<ofd:Color Value=\"3\"></ofd:Color></ofd:Point></ofd:LaGouraudShd>"
            "</ofd:FillColor><ofd:AbbreviatedData></ofd:AbbreviatedData></ofd:PathObject>");
}

TEST_F(WriterTest, ImageBorder) {
  ImageObject i;
  i.Border = makeRef<ImageBorder>();
  i.Border->HorizonalCornerRadius = 2;
  i.Border->DashPattern = "1 1";
  i.Border->BorderColor = makeRef<FillColor>();
  i.Border->BorderColor->Value = "0 0 0";
  EXPECT_EQ(Object("ImageObject", i),
            "<ofd:ImageObject><ofd:Border HorizonalCornerRadius=\"2\" DashPattern=\"1 1\">"
            "<ofd:BorderColor Value=\"0 0 0\"></ofd:BorderColor></ofd:Border></ofd:ImageObject>");
  i.Border->LineWidth = 0;
  EXPECT_NE(Object("ImageObject", i).find("<ofd:Border LineWidth=\"0\" "), std::string::npos);
}

// ---- page blocks ----

TEST_F(WriterTest, PageBlocksAroundRunsOfObjects) {
  const std::string obj = "><ofd:AbbreviatedData></ofd:AbbreviatedData></ofd:PathObject>";
  auto P = [&](std::string id) { return "<ofd:PathObject ID=\"" + id + "\"" + obj; };
  Layer l;
  l.Objects = {PathOf("A"), PathOf("B", {"X"}), PathOf("C", {"X", "Y"}), PathOf("D", {"X"}), PathOf("E")};
  EXPECT_EQ(LayerXML(l), "<ofd:Layer>" + P("A") + "<ofd:PageBlock ID=\"X\">" + P("B") + "<ofd:PageBlock ID=\"Y\">" +
                             P("C") + "</ofd:PageBlock>" + P("D") + "</ofd:PageBlock>" + P("E") + "</ofd:Layer>");
  Layer split;
  split.Objects = {PathOf("A", {"X"}), PathOf("B"), PathOf("C", {"X"})};
  EXPECT_EQ(LayerXML(split), "<ofd:Layer><ofd:PageBlock ID=\"X\">" + P("A") + "</ofd:PageBlock>" + P("B") +
                                 "<ofd:PageBlock ID=\"X\">" + P("C") + "</ofd:PageBlock></ofd:Layer>");
  // Empty blocks of the block list come after the objects; one whose ID an
  // object opened is not repeated; a block without ID has no attribute.
  Layer empty;
  empty.ID = "L";
  empty.Type = "Body";
  empty.Objects = {PathOf("A", {"X"})};
  PageBlock x;
  x.ID = "X";
  PageBlock e;
  e.ID = "E";
  PageBlock inner;
  e.blocks().push_back(inner);
  empty.PageBlock = {x, e};
  EXPECT_EQ(LayerXML(empty), "<ofd:Layer ID=\"L\" Type=\"Body\"><ofd:PageBlock ID=\"X\">" + P("A") +
                                 "</ofd:PageBlock><ofd:PageBlock ID=\"E\"><ofd:PageBlock></ofd:PageBlock>"
                                 "</ofd:PageBlock></ofd:Layer>");
}

TEST_F(WriterTest, BlockWithoutOrderedListWritesItsSubBlocks) {
  // Built in code: the outer block has no list of its own; the inner one
  // holds objects of every kind, written in their order.
  PageBlock sub;
  sub.ID = "S";
  CompositeObject c;
  c.ID = "c";
  ImageObject i;
  i.ID = "i";
  PathObject p;
  p.ID = "p";
  TextObject t;
  t.ID = "t";
  sub.Objects = {graphicObjectOf(std::move(c)), graphicObjectOf(std::move(i)), graphicObjectOf(std::move(p)),
                 graphicObjectOf(std::move(t))};
  PageBlock b;
  b.ID = "B";
  b.blocks().push_back(sub);
  b.blocks().push_back(PageBlock{});
  Layer l;
  l.PageBlock = {b};
  EXPECT_EQ(LayerXML(l),
            "<ofd:Layer><ofd:PageBlock ID=\"B\"><ofd:PageBlock ID=\"S\">"
            "<ofd:CompositeObject ID=\"c\"></ofd:CompositeObject><ofd:ImageObject ID=\"i\"></ofd:ImageObject>"
            "<ofd:PathObject ID=\"p\"><ofd:AbbreviatedData></ofd:AbbreviatedData></ofd:PathObject>"
            "<ofd:TextObject ID=\"t\"></ofd:TextObject></ofd:PageBlock><ofd:PageBlock></ofd:PageBlock>"
            "</ofd:PageBlock></ofd:Layer>");
  // A block with an ordered list writes it, its own ID dropped from the chains.
  PageBlock o;
  o.ID = "O";
  o.Objects = {PathOf("1", {"O"}), PathOf("2", {"O", "I"})};
  Layer lo;
  lo.PageBlock = {o};
  EXPECT_EQ(LayerXML(lo),
            "<ofd:Layer><ofd:PageBlock ID=\"O\"><ofd:PathObject ID=\"1\"><ofd:AbbreviatedData></ofd:AbbreviatedData>"
            "</ofd:PathObject><ofd:PageBlock ID=\"I\"><ofd:PathObject ID=\"2\"><ofd:AbbreviatedData>"
            "</ofd:AbbreviatedData></ofd:PathObject></ofd:PageBlock></ofd:PageBlock></ofd:Layer>");
}

TEST_F(WriterTest, DeepNestingIsRefusedNotRecursedWithoutBound) {
  PageBlock b;
  for (int i = 0; i < 1000; ++i) {
    PageBlock outer;
    outer.blocks().push_back(std::move(b));
    b = std::move(outer);
  }
  Layer l;
  l.PageBlock.push_back(std::move(b));
  auto r = encodeOFDXMLContext(platform::Context::Background(), [&](ofdXML& x) { x.layer(l); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "object nesting exceeds limit 512");
}

// ---- page and resource parts ----

TEST_F(WriterTest, PageParts) {
  PageContent empty;
  empty.Area.ContentBox = "0 0 1 1";  // without PhysicalBox no Area is written
  EXPECT_EQ(Part([&](ofdXML& x) { x.page(empty); }), std::string(kDecl) + "<ofd:Page" + std::string(kNS) + "></ofd:Page>");

  PageContent p;
  p.Template = {{"2", "Background"}, {"", ""}};
  p.PageRes = {"Res/a.xml"};
  p.Area.PhysicalBox = "0 0 210 297";
  p.Area.BleedBox = "0 0 1 1";
  Layer l;
  l.ID = "3";
  p.Content.Layer = {l};
  Action a;
  a.Event = "PO";
  p.Actions = {a};
  EXPECT_EQ(Part([&](ofdXML& x) { x.page(p); }),
            std::string(kDecl) + "<ofd:Page" + std::string(kNS) +
                "><ofd:Template TemplateID=\"2\" ZOrder=\"Background\"></ofd:Template><ofd:Template TemplateID=\"\">"
                "</ofd:Template><ofd:PageRes>Res/a.xml</ofd:PageRes><ofd:Area><ofd:PhysicalBox>0 0 210 297"
                "</ofd:PhysicalBox><ofd:BleedBox>0 0 1 1</ofd:BleedBox></ofd:Area><ofd:Content><ofd:Layer ID=\"3\">"
                "</ofd:Layer></ofd:Content><ofd:Actions><ofd:Action Event=\"PO\"></ofd:Action></ofd:Actions>"
                "</ofd:Page>");
  // A document's PageArea keeps an empty PhysicalBox element.
  EXPECT_EQ(Part([&](ofdXML& x) {
              x.root("CommonData");
              x.pageArea("PageArea", "", "1", "", "");
              x.end("CommonData");
            }),
            std::string(kDecl) + "<ofd:CommonData" + std::string(kNS) +
                "><ofd:PageArea><ofd:PhysicalBox></ofd:PhysicalBox><ofd:ApplicationBox>1</ofd:ApplicationBox>"
                "</ofd:PageArea></ofd:CommonData>");
}

TEST_F(WriterTest, ResourceParts) {
  EXPECT_EQ(Part([](ofdXML& x) { x.resources({}, {}, {}); }),
            std::string(kDecl) + "<ofd:Res BaseLoc=\"Res\"" + std::string(kNS) + "></ofd:Res>");
  ColorSpace cs;
  cs.BitsPerComponent = 0;
  ColorSpace pal;
  pal.ID = "2";
  pal.Type = "RGB";
  pal.BitsPerComponent = 4;
  pal.Profile = "Res/p.icc";
  pal.Palette = {"0 0 0", "255 255 255"};
  Font plain;
  plain.ID = "3";
  plain.Charset = "";
  plain.FontName = "SimSun";
  Font flags;
  flags.ID = "4";
  flags.Bold = flags.Italic = flags.Serif = flags.FixedWidth = true;
  flags.FontFile = "Res/f.ttf";
  MultiMedia m;
  m.ID = "5";
  m.Type = "Image";
  MultiMedia withFile;
  withFile.MediaFile = "Res/i.png";
  const ColorSpace* spaces[] = {&cs, &pal};
  const Font* fonts[] = {&plain, &flags};
  const MultiMedia* media[] = {&m, &withFile};
  EXPECT_EQ(Part([&](ofdXML& x) { x.resources(fonts, media, spaces); }),
            std::string(kDecl) + "<ofd:Res BaseLoc=\"Res\"" + std::string(kNS) +
                "><ofd:ColorSpaces><ofd:ColorSpace ID=\"\" Type=\"\" BitsPerComponent=\"8\"></ofd:ColorSpace>"
                "<ofd:ColorSpace ID=\"2\" Type=\"RGB\" BitsPerComponent=\"4\" Profile=\"Res/p.icc\"><ofd:Palette>"
                "<ofd:CV>0 0 0</ofd:CV><ofd:CV>255 255 255</ofd:CV></ofd:Palette></ofd:ColorSpace></ofd:ColorSpaces>"
                "<ofd:Fonts><ofd:Font ID=\"3\" FontName=\"SimSun\"></ofd:Font><ofd:Font ID=\"4\" Charset=\"unicode\" "
                "Bold=\"true\" Italic=\"true\" Serif=\"true\" FixedWidth=\"true\"><ofd:FontFile>Res/f.ttf"
                "</ofd:FontFile></ofd:Font></ofd:Fonts><ofd:MultiMedias><ofd:MultiMedia ID=\"5\" Type=\"Image\">"
                "<ofd:MediaFile></ofd:MediaFile></ofd:MultiMedia><ofd:MultiMedia><ofd:MediaFile>Res/i.png"
                "</ofd:MediaFile></ofd:MultiMedia></ofd:MultiMedias></ofd:Res>");
}

// ---- actions ----

RegionCommand Command(std::string type, std::string point1 = "", std::string ellipse = "") {
  RegionCommand c;
  c.Type = std::move(type);
  c.Point1 = std::move(point1);
  c.EllipseSize = std::move(ellipse);
  return c;
}

TEST_F(WriterTest, ActionsLayout) {
  Action onlyEvent;
  onlyEvent.Event = "CLICK";
  Action region;
  region.Region.emplace();
  RegionArea area;
  area.Command = {Command("Move", "0 0"), Command("Arc", "1 1"), Command("Arc", "1 1", "2 2"), Command("Close")};
  area.Command[2].Point3 = "3 3";
  area.Command[2].EndPoint = "4 4";
  region.Region->Area = {area};
  region.URI = URI{"", "", ""};
  Action targets;
  targets.Goto.emplace();
  targets.Goto->Dest = Dest{"XYZ", "1", 10, std::nullopt, 20, std::nullopt, 2};
  targets.Goto->Bookmark = GotoBookmark{""};
  targets.GotoA = GotoA{"7", std::nullopt};
  targets.Sound = Sound{"8", 0, false, false};
  targets.Movie = Movie{"9", ""};
  const std::vector<Action> list = {onlyEvent, region, targets};
  const std::string got = Part([&](ofdXML& x) {
    x.root("Actions_");
    x.actions(list);
    x.actions({});
    x.end("Actions_");
  });
  EXPECT_EQ(got, std::string(kDecl) + "<ofd:Actions_" + std::string(kNS) +
                     "><ofd:Actions><ofd:Action Event=\"CLICK\"></ofd:Action><ofd:Action><ofd:Region>"
                     "<ofd:Area Start=\"\"><ofd:Move Point1=\"0 0\"></ofd:Move><ofd:Arc EllipseSize=\"\" "
                     "Point1=\"1 1\"></ofd:Arc><ofd:Arc Point1=\"1 1\" Point3=\"3 3\" EllipseSize=\"2 2\" "
                     "EndPoint=\"4 4\"></ofd:Arc><ofd:Close></ofd:Close></ofd:Area></ofd:Region><ofd:URI URI=\"\">"
                     "</ofd:URI></ofd:Action><ofd:Action><ofd:Goto><ofd:Dest Type=\"XYZ\" PageID=\"1\" Zoom=\"2\" "
                     "Left=\"10\" Top=\"20\"></ofd:Dest><ofd:Bookmark Name=\"\"></ofd:Bookmark></ofd:Goto>"
                     "<ofd:GotoA AttachID=\"7\"></ofd:GotoA><ofd:Sound ResourceID=\"8\" Volume=\"0\"></ofd:Sound>"
                     "<ofd:Movie ResourceID=\"9\"></ofd:Movie></ofd:Action></ofd:Actions></ofd:Actions_>");
}

TEST_F(WriterTest, ActionErrorsEndThePart) {
  struct Case {
    std::string name;
    Action action;
    std::string err;
    std::string writtenBefore;  // a fragment already written when the error came
  };
  Action lower;
  lower.Region.emplace();
  lower.Region->Area = {RegionArea{"0 0", {Command("Move", "1 1"), Command("line", "2 2")}}};
  Action curve = lower;
  curve.Region->Area[0].Command[1].Type = "Curve";
  Action noPage;
  noPage.Goto.emplace();
  noPage.Goto->Dest = Dest{"Fit", "", {}, {}, {}, {}, {}};
  const std::vector<Case> cases = {
      {"lower-case line", lower, "invalid region command type: \"line\"", "<ofd:Move Point1=\"1 1\"></ofd:Move>"},
      {"Curve", curve, "invalid region command type: \"Curve\"", "<ofd:Move Point1=\"1 1\"></ofd:Move>"},
      {"destination without page", noPage, "missing destination page", "<ofd:Goto>"},
  };
  for (const Case& c : cases) {
    memoryBuffer out;
    auto x = acquireOFDXML(&out, true);
    x->root("R");
    x->actions(std::vector<Action>{c.action});
    x->end("R");
    EXPECT_EQ(x->finish().Text(), c.err) << c.name;
    releaseOFDXML(std::move(x));
    EXPECT_NE(out.bytes.find(c.writtenBefore), std::string::npos) << c.name << ": " << out.bytes;
    EXPECT_EQ(out.bytes.find("</ofd:R>"), std::string::npos) << c.name;
    EXPECT_EQ(out.bytes.find("<ofd:Dest"), std::string::npos) << c.name;
  }
}

TEST_F(WriterTest, ActionsReadBackAsWritten) {
  // The action writer and the document model agree: what one writes the
  // other reads back to the same records.
  Action a;
  a.Event = "CLICK";
  a.Region.emplace();
  RegionArea area{"1 2", {Command("Line", "3 4"), Command("Arc", "5 6", "7 8")}};
  area.Command[1].RotationAngle = "30";
  area.Command[1].LargeArc = "true";
  area.Command[1].SweepDirection = "false";
  area.Command[1].EndPoint = "9 9";
  a.Region->Area = {area};
  a.Goto.emplace();
  a.Goto->Dest = Dest{"FitR", "3", 1, 5, 2, 6, std::nullopt};
  a.URI = URI{"http://x/?a=1&b=\"2\"", "http://x/", "_blank"};
  a.GotoA = GotoA{"4", true};
  a.Sound = Sound{"5", 50, true, true};
  a.Movie = Movie{"6", "Stop"};
  const std::vector<Action> list = {a};
  const std::string xml = Part([&](ofdXML& x) {
    x.root("Holder");
    x.actions(list);
    x.end("Holder");
  });
  platform::xml::Decoder d(xml);
  std::vector<Action> back;
  platform::Error err;
  for (;;) {
    auto t = d.Next();
    ASSERT_TRUE(t.ok()) << t.error().Text();
    if ((*t)->is_start() && (*t)->name.local == "Actions") {
      err = decodeOFDActions(d, (*t)->start(), back);
      break;
    }
  }
  ASSERT_TRUE(err.ok()) << err.Text();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], a);
}

TEST_F(WriterTest, WrittenObjectsDecodeAgain) {
  // A page holding every kind of object in blocks, with clips, colours and
  // actions, decodes with the general decoder to the same object list, and
  // writing the decoded page again gives the same bytes.
  PageContent p;
  Layer l;
  l.ID = "1";
  PathObject path;
  path.ID = "2";
  path.Boundary.set("10 10 50.1234567 20");
  path.AbbreviatedData = "M 0 0 L 10 10 B 1 2 3 4 5 6 C";
  path.Clips = ClipsOf(true, {"0.5 0 0 0.5 1 1"});
  path.CTM.set("1 0 0 1 3 3");
  path.StrokeColor = makeRef<FillColor>();
  path.StrokeColor->Value = "1 2 3";
  Action act;
  act.Event = "CLICK";
  act.URI = URI{"http://a", "", ""};
  path.Actions = {act};
  TextObject text;
  text.ID = "3";
  text.Boundary.set("0 0 100 20");
  text.Font = "4";
  text.Size = 3.5277777777;
  TextCode tc;
  tc.X = "0";
  tc.Y = "10";
  tc.DeltaX = "3.5 3.5 3.5 3.5 1";
  tc.Value = "  a<b> & \"c\"\t\\0020 ";
  text.TextCode.push_back(tc);
  ImageObject image;
  image.ID = "5";
  image.Boundary.set("0 0 10 10");
  image.ResourceID = "6";
  CompositeObject comp;
  comp.ID = "7";
  comp.Boundary.set("1 1 2 2");
  comp.ResourceID = "8";
  comp.CTM.set("1 0 0 1 0 0");
  l.Objects = {graphicObjectOf(path), graphicObjectOf(text, PageBlockChain{"B"}),
               graphicObjectOf(image, PageBlockChain{"B", "C"}), graphicObjectOf(comp)};
  p.Content.Layer = {l};
  const std::string first = Part([&](ofdXML& x) { x.page(p); });
  auto back = decodePageContentGeneral(platform::Context::Background(), first);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(testing::compareObjectLists(p, *back), "");
  const std::string second = Part([&](ofdXML& x) { x.page(*back); });
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace varnel
