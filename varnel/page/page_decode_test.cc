// Decoding of page content: the general decoder's rules, each case also
// run through the fast decoder, which must give the same records wherever
// it does not decline.
#include <gtest/gtest.h>

#include <thread>

#include "internal/platform/xml/xml.h"
#include "varnel/page/page_decode.h"
#include "varnel/page/page_fast.h"
#include "varnel/page/page_testing.h"

namespace varnel {
namespace {

const platform::Context& bg() {
  static const platform::Context c = platform::Context::Background();
  return c;
}

std::string inLayer(const std::string& body, const std::string& ns = "") {
  const std::string decl = ns.empty() ? "" : " xmlns:ofd=\"" + ns + "\"";
  const std::string p = ns.empty() ? "" : "ofd:";
  return "<" + p + "Page" + decl + "><" + p + "Content><" + p + "Layer ID=\"L\">" + body + "</" + p + "Layer></" + p +
         "Content></" + p + "Page>";
}

// The general decoding of a part, checked against the fast decoder in its
// full mode: an answer of the fast decoder must equal it, an error of the
// fast decoder must be the general decoder's error too.
platform::Result<PageContent> decode(const std::string& xml) {
  auto general = decodePageContentGeneral(bg(), xml);
  auto fast = decodePageContentFast(bg(), xml, false, true);
  if (!fast.ok()) {
    EXPECT_FALSE(general.ok()) << "fast failed with " << fast.error().Text();
    if (!general.ok()) {
      EXPECT_EQ(fast.error().Text(), general.error().Text());
    }
  } else if (fast->has_value()) {
    EXPECT_TRUE(general.ok()) << "fast accepted what the general decoder rejects: " << general.error().Text();
    if (general.ok()) {
      EXPECT_EQ(testing::dumpPage(**fast), testing::dumpPage(*general));
    }
  }
  return general;
}

const GraphicObject& firstObject(const PageContent& p) { return p.Content.Layer.at(0).Objects.at(0); }

std::string errorOf(const std::string& xml) {
  auto r = decode(xml);
  return r.ok() ? "" : r.error().Text();
}

TEST(PageDecodeTest, RootMustBePageInAnyNamespace) {
  for (const std::string& xml : {std::string("<ofd:Page xmlns:ofd=\"http://www.ofdspec.org/2016\"/>"),
                                 std::string("<Page/>"), std::string("<x:Page xmlns:x=\"urn:other\"/>")}) {
    auto p = decode(xml);
    ASSERT_TRUE(p.ok()) << xml;
    EXPECT_EQ(p->XMLName.Local, "Page");
  }
  EXPECT_EQ(decode("<x:Page xmlns:x=\"urn:other\"></x:Page>")->XMLName.Space, "urn:other");
  EXPECT_EQ(errorOf("<Document/>"), "expected Page root, got Document");
}

TEST(PageDecodeTest, StrictAndLenientConversions) {
  // Path objects convert strictly: a blank value fails the part.
  EXPECT_NE(errorOf(inLayer(R"(<PathObject Alpha=""/>)")), "");
  EXPECT_NE(errorOf(inLayer(R"(<PathObject LineWidth=" "/>)")), "");
  EXPECT_NE(errorOf(inLayer(R"(<PathObject Visible="maybe"/>)")), "");
  EXPECT_EQ(errorOf(inLayer(R"(<PathObject Alpha="x"/>)")), "strconv.ParseInt: parsing \"x\": invalid syntax");
  // Composite objects convert leniently: blank leaves the default.
  auto c = decode(inLayer(R"(<CompositeObject Alpha=" " LineWidth="" Visible=""/>)"));
  ASSERT_TRUE(c.ok()) << c.error().Text();
  const CompositeObject& co = *firstObject(*c).CompositeObject;
  EXPECT_FALSE(co.Alpha.has_value());
  EXPECT_FALSE(co.Visible.has_value());
  EXPECT_EQ(co.LineWidth, 0);
  EXPECT_FALSE(co.LineWidthSet);
  EXPECT_NE(errorOf(inLayer(R"(<CompositeObject Alpha="x"/>)")), "");

  auto p = decode(inLayer(R"(<PathObject LineWidth="0.0" MiterLimit="-1" Visible=" True " DashPattern=""/>)"));
  ASSERT_TRUE(p.ok()) << p.error().Text();
  const PathObject& po = *firstObject(*p).PathObject;
  EXPECT_TRUE(po.LineWidthSet);
  EXPECT_EQ(po.MiterLimit, -1);
  EXPECT_FALSE(po.MiterLimitSet);
  EXPECT_EQ(po.Visible, true);
  EXPECT_TRUE(po.DashPatternSet);

  auto big = decode(inLayer(R"(<PathObject LineWidth="1e400"/>)"));
  EXPECT_FALSE(big.ok());
}

TEST(PageDecodeTest, DrawParamSetsFlagsOnBlankValues) {
  DrawParam dp;
  ASSERT_FALSE(platform::xml::Unmarshal(R"(<DrawParam ID="1" LineWidth="" DashOffset=" " DashPattern=""><FillColor Value="1"/></DrawParam>)", dp));
  EXPECT_EQ(dp.LineWidth, 0);
  EXPECT_TRUE(dp.LineWidthSet);
  EXPECT_EQ(dp.DashOffset, 0.0);
  EXPECT_TRUE(dp.DashPatternSet);
  ASSERT_TRUE(dp.FillColor);
  EXPECT_EQ(dp.FillColor->Value, "1");
  DrawParam dp2;
  ASSERT_FALSE(platform::xml::Unmarshal(R"(<DrawParam LineWidth="0.5" MiterLimit="4"/>)", dp2));
  EXPECT_FALSE(dp2.LineWidthSet);
  EXPECT_FALSE(dp2.DashOffset.has_value());
  EXPECT_FALSE(dp2.DashPatternSet);
}

TEST(PageDecodeTest, NamespacesOfChildrenAndAttributes) {
  const std::string ofd = "http://www.ofdspec.org/2016";
  // A prefixed ID never stands in for ID, even in the OFD namespace.
  auto p = decode(inLayer(R"(<ofd:TextObject ofd:ID="9" Size="1"/>)", ofd));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(firstObject(*p).TextObject->ID, "");
  // A foreign child is skipped even when named TextObject...
  auto f = decode(inLayer(R"(<x:TextObject xmlns:x="urn:x" ID="1"/><TextObject ID="2"/>)"));
  ASSERT_TRUE(f.ok());
  ASSERT_EQ(f->Content.Layer[0].Objects.size(), 1u);
  EXPECT_EQ(firstObject(*f).TextObject->ID, "2");
  // ...but read inside a parent of that same namespace.
  auto own = decode(R"(<x:Page xmlns:x="urn:x"><x:Content><x:Layer><x:TextObject ID="3"/></x:Layer></x:Content></x:Page>)");
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(firstObject(*own).TextObject->ID, "3");
  // The older namespace applies the object's CTM to clips by default.
  auto legacy = decode(inLayer(R"(<ofd:PathObject><ofd:Clips><ofd:Clip/></ofd:Clips></ofd:PathObject>)",
                               "http://www.ofdspec.org"));
  ASSERT_TRUE(legacy.ok());
  EXPECT_EQ(firstObject(*legacy).PathObject->Clips->TransFlag, true);
  auto current = decode(inLayer(R"(<ofd:PathObject><ofd:Clips/></ofd:PathObject>)", ofd));
  EXPECT_FALSE(firstObject(*current).PathObject->Clips->TransFlag.has_value());
  auto off = decode(inLayer(R"(<ofd:PathObject><ofd:Clips TransFlag="false"/></ofd:PathObject>)",
                            "http://www.ofdspec.org"));
  EXPECT_EQ(firstObject(*off).PathObject->Clips->TransFlag, false);
}

std::string nested(int depth, const std::string& open, const std::string& close, const std::string& inner) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(PageDecodeTest, NestingLimits) {
  const std::string blocks64 = inLayer(nested(64, "<PageBlock ID=\"b\">", "</PageBlock>", "<TextObject/>"));
  auto ok = decode(blocks64);
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_EQ(firstObject(*ok).pageBlocks.size(), 64u);
  EXPECT_EQ(errorOf(inLayer(nested(65, "<PageBlock>", "</PageBlock>", ""))),
            "page block nesting depth exceeds limit 64");

  // Clip areas hold "Path" elements, so every level below the first is a Path.
  auto clipNest = [](int n) {
    std::string s = "<PathObject>";
    for (int i = 0; i < n; ++i) s += "<Clips><Clip><Area><Path>";
    for (int i = 0; i < n; ++i) s += "</Path></Area></Clip></Clips>";
    return inLayer(s + "</PathObject>");
  };
  EXPECT_EQ(errorOf(clipNest(32)), "");
  EXPECT_EQ(errorOf(clipNest(33)), "clip nesting depth exceeds limit 32");
  // Text objects of clip areas count alike.
  std::string text = "<TextObject>";
  for (int i = 0; i < 33; ++i) text += "<Clips><Clip><Area><Text>";
  for (int i = 0; i < 33; ++i) text += "</Text></Area></Clip></Clips>";
  EXPECT_EQ(errorOf(inLayer(text + "</TextObject>")), "clip nesting depth exceeds limit 32");
}

TEST(PageDecodeTest, HostileNestingIsAnErrorNotACrash) {
  constexpr int kLevels = 100000;
  const std::vector<std::string> parts = {
      inLayer(nested(kLevels, "<PageBlock>", "</PageBlock>", "")),
      inLayer("<PathObject>" +
              nested(kLevels, "<FillColor><Pattern><CellContent><PathObject>",
                     "</PathObject></CellContent></Pattern></FillColor>", "") +
              "</PathObject>"),
      inLayer("<PathObject>" + nested(kLevels, "<FillColor>", "</FillColor>", "") + "</PathObject>"),
      inLayer(nested(kLevels, "<Unknown>", "</Unknown>", "")),
  };
  for (const std::string& xml : parts) {
    for (bool textOnly : {false, true}) {
      auto r = decodePageContent(bg(), xml, textOnly, true);
      EXPECT_FALSE(r.ok());
    }
  }
  // Four nested patterns are fine, the fifth is refused.
  auto patterns = [](int n) {
    return inLayer("<PathObject>" +
                   nested(n, "<FillColor><Pattern><CellContent><PathObject>",
                          "</PathObject></CellContent></Pattern></FillColor>", "") +
                   "</PathObject>");
  };
  EXPECT_EQ(errorOf(patterns(kMaxPatternDepth)), "");
  EXPECT_EQ(errorOf(patterns(kMaxPatternDepth + 1)), "pattern nesting depth exceeds limit 4");
}

// The deepest recursion the limits allow: four nested patterns, each cell
// holding 63 nested page blocks around a path with 32 nested clips, whose
// innermost path takes the next pattern. It decodes on a thread of its own
// (default stack), sanitizers included.
TEST(PageDecodeTest, DeepestNestingWithinTheLimitsFitsAThreadStack) {
  std::string inner = "<PathObject/>";
  for (int level = 0; level < kMaxPatternDepth; ++level) {
    std::string clip = "<Path><FillColor><Pattern><CellContent>" + inner + "</CellContent></Pattern></FillColor></Path>";
    for (int i = 0; i < kMaxClipDepth; ++i) clip = "<Path><Clips><Clip><Area>" + clip + "</Area></Clip></Clips></Path>";
    clip.replace(0, 5, "<PathObject");
    clip.replace(clip.size() - 7, 7, "</PathObject>");
    inner = nested(kMaxPageBlockDepth - 1, "<PageBlock>", "</PageBlock>", clip);
  }
  const std::string xml = inLayer(inner);
  platform::Error err;
  bool ok = false;
  std::thread t([&] {
    auto r = decodePageContentGeneral(bg(), xml);
    ok = r.ok();
    if (!r.ok()) err = r.error();
  });
  t.join();
  EXPECT_TRUE(ok) << err.Text();
}

TEST(PageDecodeTest, RepeatedChildrenAndPageFields) {
  auto p = decode(R"(<Page>
    <Area><PhysicalBox>0 0 1 1</PhysicalBox></Area>
    <Area><ContentBox> 1 2 3 4 </ContentBox></Area>
    <Template TemplateID="T1" ZOrder="Background"><Ignored/></Template><Template/>
    <PageRes>res.xml</PageRes><PageRes> b </PageRes>
    <Content><Layer ID="gone"/></Content>
    <Content><Layer ID="1"><PathObject><FillColor Value="1"/><FillColor Value="2"/>
      <Actions><Action Event="CLICK"><URI URI="a"/></Action></Actions>
      <Actions><Action Event="DO"><URI URI="b"/></Action></Actions>
      <AbbreviatedData> M 0 0<!-- c --><x>L 9 9</x> L 1 1 </AbbreviatedData></PathObject>
      <PageBlock><TextObject ID="t"/></PageBlock></Layer></Content>
  </Page>)");
  ASSERT_TRUE(p.ok()) << p.error().Text();
  EXPECT_EQ(p->Area.PhysicalBox, "");
  EXPECT_EQ(p->Area.ContentBox, " 1 2 3 4 ");
  ASSERT_EQ(p->Template.size(), 2u);
  EXPECT_EQ(p->Template[0].ZOrder, "Background");
  EXPECT_EQ(p->PageRes, (std::vector<std::string>{"res.xml", " b "}));
  ASSERT_EQ(p->Content.Layer.size(), 1u);
  const Layer& l = p->Content.Layer[0];
  const PathObject& path = *l.Objects[0].PathObject;
  EXPECT_EQ(path.FillColor->Value, "2");
  ASSERT_EQ(path.Actions.size(), 2u);
  EXPECT_EQ(path.Actions[1].Event, "DO");
  EXPECT_EQ(path.AbbreviatedData, " M 0 0 L 1 1 ");
  EXPECT_EQ(l.Objects[1].pageBlocks.to_vector(), (std::vector<std::string>{""}));
}

TEST(PageDecodeTest, VectorUnitExtent) {
  struct Case {
    std::string attrs;
    bool extentSet;
    std::string err;
  };
  const std::vector<Case> cases = {
      {R"(Width="0")", true, ""},
      {R"(Width="")", false, ""},
      {R"(Height="12.5")", true, ""},
      {R"(Width="abc")", true, "invalid vector Width: strconv.ParseFloat: parsing \"abc\": invalid syntax"},
      {R"(Width=" ")", true, "invalid vector Width: strconv.ParseFloat: parsing \"\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attrs);
    CompositeGraphicUnit u;
    platform::Error e = platform::xml::Unmarshal("<CompositeGraphicUnit ID=\"5\" " + c.attrs + "/>", u);
    EXPECT_EQ(e ? e.Text() : "", c.err);
    if (!e) {
      EXPECT_EQ(u.extentSet, c.extentSet);
    }
  }
  // Objects directly in the unit and in nested Content elements all belong
  // to it; foreign children of a Content are skipped.
  CompositeGraphicUnit u;
  ASSERT_FALSE(platform::xml::Unmarshal(R"(<CompositeGraphicUnit><TextObject ID="a"/>
      <Content><PathObject ID="b"/><Content><ImageObject ID="c"/><x:PathObject xmlns:x="urn:x"/></Content></Content>
      <Thumbnail> 7 </Thumbnail><PageBlock ID="B"><TextObject ID="d"/></PageBlock></CompositeGraphicUnit>)",
                                        u));
  ASSERT_EQ(u.Objects.size(), 4u);
  EXPECT_EQ(u.Objects[2].ImageObject->ID, "c");
  EXPECT_EQ(u.Objects[3].pageBlocks.to_vector(), (std::vector<std::string>{"B"}));
  EXPECT_EQ(u.Thumbnail, "7");
}

TEST(PageDecodeTest, FailedTextObjectLeavesTargetUnchanged) {
  TextObject t;
  t.ID = "before";
  platform::Error e = platform::xml::Unmarshal(R"(<TextObject ID="after" Size="big"/>)", t);
  EXPECT_TRUE(e);
  EXPECT_EQ(t.ID, "before");
  EXPECT_NE(errorOf(inLayer(R"(<TextObject Size=" "/>)")), "");
}

TEST(PageDecodeTest, Colours) {
  auto p = decode(inLayer(R"(<PathObject>
      <FillColor Value="1 2 3" Alpha="" Index=" 4 ">
        <Pattern Width="5" CTM="1 0 0 1 0 0"><CellContent Thumbnail="9"><TextObject ID="cell"/></CellContent></Pattern>
        <AxialShd MapUnit=" 2 "><Segment><Color Value="0"><Junk/></Color></Segment><Segment Position=" "/><Segment Position="0.5"/></AxialShd>
        <LaGourandShd VerticesPerRow="2"/><LaGouraudShd VerticesPerRow="3"/><LaGourandShd VerticesPerRow="4"/>
        <x:Other xmlns:x="urn:x"/>
      </FillColor>
      <StrokeColor ColorSpace="cs"><ColorSpace/></StrokeColor></PathObject>)"));
  ASSERT_TRUE(p.ok()) << p.error().Text();
  const PathObject& path = *firstObject(*p).PathObject;
  const FillColor& f = *path.FillColor;
  EXPECT_EQ(f.Alpha, 0);
  EXPECT_EQ(f.Index, 4);
  ASSERT_TRUE(f.Pattern && f.AxialShd);
  EXPECT_EQ(f.Pattern->Width, 5);
  EXPECT_EQ(f.Pattern->XStep, 0);
  EXPECT_EQ(f.Pattern->CellContent.Thumbnail, "9");
  ASSERT_EQ(f.Pattern->CellContent.Objects.size(), 1u);
  ASSERT_EQ(f.AxialShd->Segment.size(), 3u);
  EXPECT_TRUE(f.AxialShd->Segment[0].positionMissing);
  EXPECT_EQ(f.AxialShd->Segment[0].Color.Value, "0");
  EXPECT_FALSE(f.AxialShd->Segment[1].positionMissing);
  EXPECT_EQ(f.AxialShd->Segment[2].Position, 0.5);
  EXPECT_EQ(f.LaGouraudShd->VerticesPerRow, 3);  // the correct spelling wins
  EXPECT_FALSE(f.unsupported);                   // the foreign child does not count
  EXPECT_TRUE(path.StrokeColor->unsupported);
  EXPECT_EQ(path.StrokeColor->ColorSpace, "cs");

  auto only = decode(inLayer(R"(<PathObject><FillColor><LaGourandShd Extend="1"><Point X="1" Y=" " EdgeFlag="2"><Color Value="5"/></Point></LaGourandShd></FillColor></PathObject>)"));
  ASSERT_TRUE(only.ok()) << only.error().Text();
  const auto& mesh = firstObject(*only).PathObject->FillColor->LaGouraudShd;
  ASSERT_TRUE(mesh.has_value());
  EXPECT_EQ(mesh->Extend, 1);
  EXPECT_EQ(mesh->Point.at(0).EdgeFlag, 2);
  EXPECT_EQ(mesh->Point.at(0).Color->Value, "5");

  EXPECT_NE(errorOf(inLayer(R"(<PathObject><FillColor Alpha="ab"/></PathObject>)")), "");
  EXPECT_NE(errorOf(inLayer(R"(<PathObject><FillColor><AxialShd><Segment Position="x"/></AxialShd></FillColor></PathObject>)")), "");
}

TEST(PageDecodeTest, ImageAndTextObjects) {
  auto p = decode(inLayer(R"(<ImageObject ID="i" ResourceID="r" ImageMask="m" Substitution="s" Alpha="7">
        <Border LineWidth="0.5" HorizonalCornerRadius="1" DashPattern="1 2"><BorderColor Value="9"/></Border>
        <Clips><Clip><Area CTM="1 0 0 1 0 0"><Path><AbbreviatedData>M 0 0</AbbreviatedData></Path></Area></Clip></Clips>
      </ImageObject>
      <TextObject ID="t" Font="f" Size="3" Weight="0" Italic="false" HScale="0.5" ReadDirection="90" Fill="1" Visible="t">
        <TextCode X="1" Y="2" DeltaX="g 2 3">A&amp;&lt;<![CDATA[<&]]><x>skip</x>B</TextCode>
      </TextObject>)"));
  ASSERT_TRUE(p.ok()) << p.error().Text();
  const ImageObject& img = *p->Content.Layer[0].Objects[0].ImageObject;
  EXPECT_EQ(img.ImageMask, "m");
  EXPECT_EQ(img.Border->LineWidth, 0.5);
  EXPECT_EQ(img.Border->BorderColor->Value, "9");
  EXPECT_EQ(img.Clips->Clip[0].Area[0].Path[0].AbbreviatedData, "M 0 0");
  const TextObject& t = *p->Content.Layer[0].Objects[1].TextObject;
  EXPECT_TRUE(t.WeightSet);
  EXPECT_TRUE(t.ItalicSet);
  EXPECT_EQ(t.ReadDirection, 90);
  EXPECT_EQ(t.TextCode[0].Value, "A&<<&B");
}

}  // namespace
}  // namespace varnel
