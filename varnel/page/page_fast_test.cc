// The fast page decoder: what it declines, where it fails, its scanner's
// rules, and its text-only and lean modes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "varnel/page/fast_scanner.h"
#include "varnel/page/page_decode.h"
#include "varnel/page/page_fast.h"
#include "varnel/page/page_testing.h"

namespace varnel {
namespace {

const platform::Context& bg() {
  static const platform::Context c = platform::Context::Background();
  return c;
}

std::string inLayer(const std::string& body) { return "<Page><Content><Layer>" + body + "</Layer></Content></Page>"; }

enum class Outcome { kHandled, kDeclined, kError };

Outcome outcomeOf(const std::string& xml, bool textOnly = false) {
  auto r = decodePageContentFast(bg(), xml, textOnly, true);
  if (!r.ok()) return Outcome::kError;
  return r->has_value() ? Outcome::kHandled : Outcome::kDeclined;
}

PageContent fast(const std::string& xml, bool textOnly = false, bool typed = true) {
  auto r = decodePageContentFast(bg(), xml, textOnly, typed);
  EXPECT_TRUE(r.ok() && r->has_value()) << xml;
  if (!r.ok() || !r->has_value()) return {};
  // Wherever it answers, the general decoder agrees (modulo the mode).
  auto g = decodePageContentGeneral(bg(), xml);
  EXPECT_TRUE(g.ok()) << "general: " << g.error().Text();
  if (g.ok()) {
    if (textOnly) testing::toTextOnlyForm(&*g);
    if (!typed) testing::toLeanForm(&*g);
    EXPECT_EQ(testing::dumpPage(**r), testing::dumpPage(*g));
  }
  return std::move(**r);
}

TEST(FastPageTest, GatesAndDeclarations) {
  struct Case {
    std::string xml;
    Outcome want;
  };
  const std::vector<Case> cases = {
      {"<Page/>", Outcome::kHandled},
      {"<Page>", Outcome::kDeclined},      // too short: 6 bytes
      {"\xEF\xBB\xBF<Page/>", Outcome::kHandled},
      {"\xFF\xFE<\0P\0a\0g\0e\0/\0>\0", Outcome::kDeclined},
      {std::string("<\0Page/>", 8), Outcome::kDeclined},
      {"<!-- <!DOCTYPE x> --><Page/>", Outcome::kDeclined},  // the gate looks everywhere
      {"<!doctype x><Page/>", Outcome::kDeclined},           // declined by the scanner instead
      {"<!ENTITY", Outcome::kDeclined},
      {" \n<!-- c --><?xml version=\"1.0\"?><?pi x?><Page/>", Outcome::kHandled},
      {"<?xml version=\"1.0\" encoding=\" Utf-8 \"?><Page/>", Outcome::kHandled},
      {"<?xml version='1.0' encoding='utf8'?><Page/>", Outcome::kHandled},
      {"<?xml version=\"1.0\" encoding=\"GB18030\"?><Page/>", Outcome::kDeclined},
      {"<?XML VERSION=\"1.0\" ENCODING=\"gbk\"?><Page/>", Outcome::kHandled},  // "encoding" is lower case
      {"<?XML version=\"1.0\" encoding=\"gbk\"?><Page/>", Outcome::kDeclined},
      {"<?xml-stylesheet encoding=\"gbk\"?><Page/>", Outcome::kHandled},      // not a declaration
      {"<?xml version=\"1.0\" encoding=gbk?><Page/>", Outcome::kDeclined},
      {"<Document/>", Outcome::kDeclined},
      {"<Page/> text", Outcome::kDeclined},
      {"<Page/><!-- c --> <?pi?>", Outcome::kHandled},
      {"<Page/><Page/>", Outcome::kDeclined},
      {"<Page><x:Content/></Page>", Outcome::kDeclined},  // unbound element prefix
      {"<Page><Content x:a=\"1\"/></Page>", Outcome::kHandled},
      {"<Page><Content x:a=\"&amp;\"/></Page>", Outcome::kDeclined},
      {"<Page xmlns:p=\"\"><p:Content/></Page>", Outcome::kDeclined},  // bound to nothing
      {"<Page><Content><Layer><TextObject Size=\" \"/></Layer></Content></Page>", Outcome::kDeclined},
      {"<Page><Content><Layer ID=\"&bad;\"/></Content></Page>", Outcome::kDeclined},
      {"<Page><PageRes>a<x/>b</PageRes></Page>", Outcome::kDeclined},
      {"<Page><Content><Layer></ Layer></Content></Page>", Outcome::kDeclined},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcomeOf(c.xml), c.want) << c.xml;
  }
  // A cancelled context is an error even for a part too short to scan.
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  auto r = decodePageContentFast(ctx, "<P", false, false);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(platform::Is(r.error(), platform::Canceled()));
}

TEST(FastPageTest, NestingLimitsAreErrors) {
  std::string blocks;
  for (int i = 0; i < 65; ++i) blocks += "<PageBlock>";
  for (int i = 0; i < 65; ++i) blocks += "</PageBlock>";
  auto r = decodePageContentFast(bg(), inLayer(blocks), false, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "page block nesting depth exceeds limit 64");
  std::string clips = "<TextObject>";
  for (int i = 0; i < 33; ++i) clips += "<Clips><Clip><Area><Text>";
  for (int i = 0; i < 33; ++i) clips += "</Text></Area></Clip></Clips>";
  clips += "</TextObject>";
  for (bool textOnly : {false, true}) {
    auto c = decodePageContentFast(bg(), inLayer(clips), textOnly, true);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().Text(), "clip nesting depth exceeds limit 32");
  }
}

TEST(FastPageTest, DeclinesExactlyWhereTheGeneralDecoderRunsOutOfDepth) {
  // Page, Content and Layer are three open elements.
  auto deep = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<u>";
    s += "<v/>";
    for (int i = 0; i < n; ++i) s += "</u>";
    return inLayer(s);
  };
  EXPECT_EQ(outcomeOf(deep(platform::xml::kDefaultMaxDepth - 4)), Outcome::kHandled);
  EXPECT_TRUE(decodePageContentGeneral(bg(), deep(platform::xml::kDefaultMaxDepth - 4)).ok());
  EXPECT_EQ(outcomeOf(deep(platform::xml::kDefaultMaxDepth - 3)), Outcome::kDeclined);
  EXPECT_FALSE(decodePageContentGeneral(bg(), deep(platform::xml::kDefaultMaxDepth - 3)).ok());
}

TEST(FastPageTest, PageChildren) {
  PageContent p = fast(R"(<ofd:Page xmlns:ofd="http://www.ofdspec.org/2016">
    <ofd:Area><ofd:PhysicalBox>0 0 1 1</ofd:PhysicalBox></ofd:Area>
    <ofd:Area><ofd:ApplicationBox>1<!-- note --> 2<?pi?> 3 4</ofd:ApplicationBox><ofd:BleedBox/></ofd:Area>
    <x:Area xmlns:x="urn:x"><x:ContentBox>skipped</x:ContentBox></x:Area>
    <ofd:Template TemplateID="T" ZOrder="Foreground"><ofd:Child/></ofd:Template><ofd:Template/>
    <ofd:PageRes><![CDATA[res/a.xml]]></ofd:PageRes>
    <ofd:Actions><ofd:Action Event="PO"><ofd:URI URI="http://x"/></ofd:Action></ofd:Actions>
  </ofd:Page>)");
  EXPECT_EQ(p.XMLName.Space, "http://www.ofdspec.org/2016");
  EXPECT_EQ(p.Area.PhysicalBox, "");
  EXPECT_EQ(p.Area.ApplicationBox, "1 2 3 4");
  EXPECT_EQ(p.Area.ContentBox, "");
  ASSERT_EQ(p.Template.size(), 2u);
  EXPECT_EQ(p.Template[0].TemplateID, "T");
  EXPECT_EQ(p.Template[1], Template{});
  EXPECT_EQ(p.PageRes, std::vector<std::string>{"res/a.xml"});
  ASSERT_EQ(p.Actions.size(), 1u);
  EXPECT_EQ(p.Actions[0].URI->URI, "http://x");
  EXPECT_TRUE(fast(R"(<Page><Actions><Action Event="PO"/></Actions></Page>)", true).Actions.empty());
}

TEST(FastPageTest, ScannerSubset) {
  PageContent p = fast(inLayer(
      "<![CDATA[ ignored ]]>"
      "<TextObject ID=\"a\"Size=\"2\" Font=\"f\"><TextCode>x<![CDATA[\r\n&amp;<]]>y&#x41;</TextCode  \n></TextObject>"
      "<TextObject ID=\"b\" x:Size=\"bad\"><TextCode>\n  line  \n</TextCode></TextObject>"));
  const Layer& l = p.Content.Layer[0];
  ASSERT_EQ(l.Objects.size(), 2u);
  const TextObject& a = *l.Objects[0].TextObject;
  EXPECT_EQ(a.Size, 2);
  EXPECT_EQ(a.Font, "f");
  EXPECT_EQ(a.TextCode[0].Value, "x\n&amp;<yA");
  EXPECT_EQ(l.Objects[1].TextObject->TextCode[0].Value, "\n  line  \n");

  // Text between children is passed over unexamined, and inside a skipped
  // element only its own end tag is compared: the scanner takes these parts
  // although they are not well-formed (the general decoder would refuse
  // them; nothing of what they hold is read).
  auto lenient = decodePageContentFast(
      bg(), inLayer("bare &undefined; text<x:Foreign xmlns:x=\"urn:x\"><a><b></a></b></x:Foreign><TextObject/>"),
      false, true);
  ASSERT_TRUE(lenient.ok() && lenient->has_value());
  EXPECT_EQ((*lenient)->Content.Layer[0].Objects.size(), 1u);

  EXPECT_EQ(outcomeOf(inLayer("<TextObject><TextCode>&undefined;</TextCode></TextObject>")), Outcome::kDeclined);
  EXPECT_EQ(outcomeOf(inLayer("<TextObject><TextCode>a<b/></TextCode></TextObject>")), Outcome::kDeclined);
  EXPECT_EQ(outcomeOf(inLayer("<TextObject><TextCode>a</ TextCode></TextObject>")), Outcome::kDeclined);
  EXPECT_EQ(outcomeOf(inLayer("<TextObject ID='x\"/>")), Outcome::kDeclined);  // unterminated value
}

TEST(FastPageTest, RawValueConversions) {
  struct F {
    std::string raw;
    bool ok;
    double v;
  };
  for (const F& c : std::vector<F>{{"1e3", true, 1000}, {"-0", true, -0.0}, {"Inf", true, INFINITY},
                                   {" 2.5 ", true, 2.5}, {"&#x31;", true, 1}, {"", false, 0}, {"  ", false, 0},
                                   {"1,5", false, 0}, {"1e400", false, 0}}) {
    double v = 0;
    EXPECT_EQ(parseFastXMLFloat(c.raw, &v), c.ok) << c.raw;
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.raw;
    }
  }
  int64_t i = 0;
  EXPECT_TRUE(parseFastXMLInt(" 12 ", &i));
  EXPECT_EQ(i, 12);
  EXPECT_FALSE(parseFastXMLInt("1.0", &i));
  EXPECT_FALSE(parseFastXMLInt("99999999999999999999", &i));
  bool b = false;
  EXPECT_TRUE(parseFastXMLBool("TRUE", &b) && b);
  EXPECT_TRUE(parseFastXMLBool("t", &b) && b);
  EXPECT_TRUE(parseFastXMLBool(" False ", &b) && !b);
  EXPECT_FALSE(parseFastXMLBool("yes", &b));
  EXPECT_FALSE(parseFastXMLBool("", &b));
}

TEST(FastScannerTest, InternTable) {
  auto s = takeFastXMLScanner();
  s->reset(bg(), "", 0);
  std::string out;
  const std::string long49(49, 'a');
  ASSERT_TRUE(s->decodeAttrIntern(long49, &out));
  EXPECT_EQ(s->internLen, 0u);
  ASSERT_TRUE(s->decodeAttrIntern("a\tb", &out));  // normalised, not interned
  EXPECT_EQ(out, "a b");
  EXPECT_EQ(s->internLen, 0u);
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(s->decodeAttrIntern("v" + std::to_string(i), &out));
  EXPECT_EQ(s->internLen, 24u);
  EXPECT_EQ(out, "v24");  // the 25th is copied, not stored
  ASSERT_TRUE(s->decodeAttrIntern("v3", &out));
  EXPECT_EQ(s->internLen, 24u);
  EXPECT_FALSE(s->decodeAttrIntern("&nope;", &out));
  EXPECT_FALSE(s->failed);  // a value routine does not decline by itself
  returnFastXMLScanner(std::move(s));
}

// Interned matrices carry the numbers of their own text, whichever entry
// serves them, and texts the table does not keep are still read.
TEST(FastScannerTest, MatrixInternTable) {
  auto s = takeFastXMLScanner();
  s->reset(bg(), "", 0);
  MatrixAttr out;
  for (int i = 0; i < 17; ++i) {
    ASSERT_TRUE(s->decodeMatrixIntern("1 0 0 1 " + std::to_string(i) + " 0", &out));
    EXPECT_EQ(out.matrix(), (Matrix{1, 0, 0, 1, double(i), 0}));
  }
  EXPECT_EQ(s->matrixInternLen, 16u);
  ASSERT_TRUE(s->decodeMatrixIntern("1 0 0 1 3 0", &out));
  EXPECT_EQ(out.text(), "1 0 0 1 3 0");
  EXPECT_EQ(out.matrix().e, 3);
  ASSERT_TRUE(s->decodeMatrixIntern("2\t0 0 2 0 0", &out));  // normalised, not interned
  EXPECT_EQ(out.text(), "2 0 0 2 0 0");
  EXPECT_EQ(out.matrix(), (Matrix{2, 0, 0, 2, 0, 0}));
  ASSERT_TRUE(s->decodeMatrixIntern("1 0 0 1", &out));  // not a matrix: the identity, text kept
  EXPECT_EQ(out.text(), "1 0 0 1");
  EXPECT_EQ(out.matrix(), IdentityMatrix());
  EXPECT_FALSE(s->decodeMatrixIntern("&nope;", &out));
  returnFastXMLScanner(std::move(s));
}

TEST(FastScannerTest, CancellationIsNoticedWithin256Steps) {
  std::string body;
  for (int i = 0; i < 2000; ++i) body += "<x/>";
  const std::string xml = inLayer(body);
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  auto s = takeFastXMLScanner();
  s->reset(ctx, xml, 0);
  fastXMLStartTag tag;
  ASSERT_TRUE(s->nextStartTag(&tag));
  ASSERT_TRUE(s->nextChildOrEnd(tag.name, &tag));  // Content
  ASSERT_TRUE(s->nextChildOrEnd(tag.name, &tag));  // Layer
  cancel({});
  int steps = 0;
  fastXMLStartTag child;
  while (s->nextChildOrEnd(tag.name, &child)) ++steps;
  EXPECT_TRUE(s->failed);
  EXPECT_LT(steps, 256);
  returnFastXMLScanner(std::move(s));
}

TEST(FastScannerTest, HugeScannersAreNotPooled) {
  // Warm the pool, then note its size.
  ASSERT_EQ(outcomeOf("<Page/>"), Outcome::kHandled);
  const size_t idle = fastXMLScannerPoolIdle();
  std::string attrs;
  for (int i = 0; i < 600; ++i) attrs += " a" + std::to_string(i) + "=\"1\"";
  ASSERT_EQ(outcomeOf("<Page" + attrs + "/>"), Outcome::kHandled);
  EXPECT_EQ(fastXMLScannerPoolIdle(), idle - 1);  // the grown scanner was dropped
  ASSERT_EQ(outcomeOf("<Page/>"), Outcome::kHandled);
  EXPECT_EQ(fastXMLScannerPoolIdle(), std::max<size_t>(idle - 1, 1));
}

TEST(FastPageTest, LayerListEstimate) {
  const std::string tail(1 << 20, ' ');
  auto cap = [&](const std::string& xml, bool textOnly) {
    auto r = decodePageContentFast(bg(), xml, textOnly, false);
    EXPECT_TRUE(r.ok() && r->has_value());
    return (*r)->Content.Layer.at(0).Objects.capacity();
  };
  const std::string big = "<Page><Content><Layer>" + tail + "</Layer></Content></Page>";
  EXPECT_EQ(cap(big, false), 2048u);
  EXPECT_EQ(cap(big, true), 1024u);
  const std::string small = "<Page><Content><Layer>" + std::string(1000, ' ') + "</Layer></Content></Page>";
  EXPECT_EQ(cap(small, false), 4u);
}

TEST(FastPageTest, BlocksInTypedAndLeanForms) {
  const std::string xml = inLayer(R"(<PageBlock ID="A"><PageBlock ID="B"><TextObject ID="t"/></PageBlock>
      <PathObject ID="p"/></PageBlock><PageBlock ID="E"/>)");
  PageContent typed = fast(xml, false, true);
  const Layer& l = typed.Content.Layer[0];
  ASSERT_EQ(l.blocks().size(), 2u);
  const PageBlock& A = l.blocks()[0];
  ASSERT_EQ(A.Objects.size(), 2u);
  ASSERT_EQ(A.blocks().size(), 1u);
  ASSERT_EQ(A.blocks()[0].Objects.size(), 1u);
  ASSERT_EQ(l.Objects.size(), 2u);
  EXPECT_EQ(l.Objects[0].pageBlocks.to_vector(), (std::vector<std::string>{"A", "B"}));
  // Every entry of one object, in the layer and in each enclosing block,
  // refers to one record.
  EXPECT_EQ(A.Objects[0].TextObject.get(), l.Objects[0].TextObject.get());
  EXPECT_EQ(A.blocks()[0].Objects[0].TextObject.get(), l.Objects[0].TextObject.get());
  EXPECT_EQ(A.Objects[1].PathObject.get(), l.Objects[1].PathObject.get());
  EXPECT_EQ(l.blocks()[1].ID, "E");  // an empty block keeps its record

  PageContent lean = fast(xml, false, false);
  EXPECT_TRUE(lean.Content.Layer[0].blocks().empty());
  EXPECT_EQ(lean.Content.Layer[0].Objects.size(), 2u);
}

TEST(FastPageTest, ObjectsColoursAndClips) {
  PageContent p = fast(inLayer(R"(
      <PathObject ID="1" Alpha="3" Fill="true" Rule="Even-Odd" DashPattern="">
        <FillColor Value="1 2 3" ColorSpace="cs" Alpha=" "/>
        <StrokeColor Value="4">  </StrokeColor>
        <AbbreviatedData>M 0 0</AbbreviatedData><AbbreviatedData>L 1 1</AbbreviatedData>
      </PathObject>
      <PathObject ID="2"><FillColor><!-- c --></FillColor><StrokeColor><AxialShd><Segment Position="0"><Color Value="0"/></Segment></AxialShd></StrokeColor></PathObject>
      <CompositeObject ID="3" Alpha=" " Visible="" LineWidth=" " ResourceID="u" DrawParam="d">
        <Clips><Clip/><Clip><Area CTM="m"/></Clip></Clips></CompositeObject>
      <ImageObject ID="4"><Border DashOffset="1"><BorderColor Value="5"/></Border></ImageObject>)"));
  const Layer& l = p.Content.Layer[0];
  const PathObject& p1 = *l.Objects[0].PathObject;
  EXPECT_EQ(p1.FillColor->Alpha, 0);
  EXPECT_EQ(p1.StrokeColor->Value, "4");
  EXPECT_EQ(p1.AbbreviatedData, "L 1 1");
  EXPECT_TRUE(p1.DashPatternSet);
  EXPECT_EQ(l.Objects[1].PathObject->FillColor->Value, "");
  EXPECT_TRUE(l.Objects[1].PathObject->StrokeColor->AxialShd.has_value());
  const CompositeObject& c = *l.Objects[2].CompositeObject;
  EXPECT_FALSE(c.Alpha.has_value());
  EXPECT_FALSE(c.Visible.has_value());
  ASSERT_EQ(c.Clips->Clip.size(), 2u);
  EXPECT_TRUE(c.Clips->Clip[0].Area.empty());
  EXPECT_EQ(c.Clips->Clip[1].Area[0].CTM, "m");
  EXPECT_EQ(l.Objects[3].ImageObject->Border->BorderColor->Value, "5");

  EXPECT_EQ(outcomeOf(inLayer(R"(<PathObject><FillColor Value="1"></StrokeColor></PathObject>)")), Outcome::kDeclined);
  EXPECT_EQ(outcomeOf(inLayer(R"(<PathObject Alpha=" "/>)")), Outcome::kDeclined);
  EXPECT_EQ(outcomeOf(inLayer(R"(<PathObject><StrokeColor><AxialShd MapUnit="x"/></StrokeColor></PathObject>)")),
            Outcome::kDeclined);
}

TEST(FastPageTest, TextOnlyMode) {
  const std::string xml = inLayer(R"(
      <TextObject ID="t" Fill="true" Alpha="9" Visible="false" Font="f" LineWidth="0">
        <FillColor Value="1"/><Actions><Action Event="CLICK"/></Actions>
        <Clips><Clip><Area><Path ID="clip-path" Fill="true"/><Text ID="clip-text" Alpha="1"/></Area></Clip></Clips>
        <TextCode>hi</TextCode></TextObject>
      <PathObject ID="gone"><AbbreviatedData>M 0 0</AbbreviatedData></PathObject><ImageObject ID="gone too"/>
      <CompositeObject ID="c" Visible="true" DrawParam="dp" Alpha="5" Cap="Round"><Actions/></CompositeObject>)");
  PageContent p = fast(xml, true);
  const Layer& l = p.Content.Layer[0];
  ASSERT_EQ(l.Objects.size(), 2u);
  const TextObject& t = *l.Objects[0].TextObject;
  EXPECT_FALSE(t.Fill.has_value());
  EXPECT_FALSE(t.Alpha.has_value());
  EXPECT_FALSE(t.LineWidthSet);
  EXPECT_FALSE(t.FillColor);
  EXPECT_EQ(t.Visible, false);
  EXPECT_EQ(t.Clips->Clip[0].Area[0].Path[0].Fill, true);  // clip areas are decoded in full
  EXPECT_EQ(t.Clips->Clip[0].Area[0].Text[0].Alpha, 1);
  const CompositeObject& c = *l.Objects[1].CompositeObject;
  EXPECT_EQ(c.Visible, true);
  EXPECT_EQ(c.DrawParam, "dp");
  EXPECT_FALSE(c.Alpha.has_value());
  EXPECT_TRUE(c.Cap.empty());
}

// Both decoders read the attributes all objects share by one rule: the same
// values land in the same fields of every kind; numbers convert strictly
// except on composite objects, which pass over blank ones; a repeated
// attribute is taken as last written.
// Caps and joins become keywords only when the (entity-decoded) text is
// exactly one; any other text is kept as read, never mapped to a default,
// so that checks can name it and the writer can give it back.
TEST(FastPageTest, CapAndJoinKeepTextsThatNameNoKeyword) {
  struct Case {
    const char* attrs;
    LineCapAttr cap;
    LineJoinAttr join;
  };
  const Case cases[] = {
      {R"(Cap="Butt" Join="Bevel")", LineCap::Butt, LineJoin::Bevel},
      {R"(Cap="&#82;ound" Join="Mi&#116;er")", LineCap::Round, LineJoin::Miter},
      {R"(Cap="round" Join="MITER")", LineCapAttr::parse("round"), LineJoinAttr::parse("MITER")},
      {R"(Cap="Flat" Join="Round ")", LineCapAttr::parse("Flat"), LineJoinAttr::parse("Round ")},
      {R"(Cap="" Join="")", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attrs);
    for (const char* kind : {"PathObject", "CompositeObject"}) {
      PageContent p = fast(inLayer(std::string("<") + kind + " " + c.attrs + "/>"));
      ASSERT_EQ(p.Content.Layer[0].Objects.size(), 1u);
      const GraphicUnit& u = *p.Content.Layer[0].Objects[0].unit();
      EXPECT_TRUE(u.Cap == c.cap) << kind << " cap " << u.Cap.text();
      EXPECT_TRUE(u.Join == c.join) << kind << " join " << u.Join.text();
    }
  }
  EXPECT_EQ(LineCapAttr::parse("round").text(), "round");
  EXPECT_FALSE(LineCapAttr::parse("round").Value.has_value());
  EXPECT_EQ(LineJoinAttr(LineJoin::Bevel).text(), "Bevel");
  EXPECT_TRUE(LineCapAttr::parse("").empty());
}

TEST(FastPageTest, CommonAttributesReadAlikeInEveryKind) {
  const std::string common = R"(ID="7" Name="n" Boundary="0 0 5 5" CTM="1 0 0 1 2 3" DrawParam="4" )"
                             R"(LineWidth="0" Join="Round" Cap="Square" DashOffset="1.5" DashPattern="" )"
                             R"(MiterLimit="3" Alpha="128" Visible="false")";
  const std::string kinds[] = {"PathObject", "TextObject", "ImageObject", "CompositeObject"};
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    PageContent p = fast(inLayer("<" + kind + " " + common + "/>"));
    ASSERT_EQ(p.Content.Layer[0].Objects.size(), 1u);
    const GraphicUnit* u = p.Content.Layer[0].Objects[0].unit();
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->ID, "7");
    EXPECT_EQ(u->Name, "n");
    EXPECT_EQ(u->Boundary.text(), "0 0 5 5");
    EXPECT_EQ(u->CTM.text(), "1 0 0 1 2 3");
    EXPECT_EQ(u->DrawParam, "4");
    EXPECT_EQ(u->LineWidth, 0);
    EXPECT_TRUE(u->LineWidthSet);
    EXPECT_EQ(u->Join, LineJoin::Round);
    EXPECT_EQ(u->Cap, LineCap::Square);
    EXPECT_EQ(u->DashOffset, 1.5);
    EXPECT_TRUE(u->DashPatternSet);
    EXPECT_EQ(u->MiterLimit, 3);
    EXPECT_FALSE(u->MiterLimitSet);
    EXPECT_EQ(u->Alpha, 128);
    EXPECT_EQ(u->Visible, false);

    for (const char* attr : {"LineWidth", "MiterLimit", "DashOffset", "Alpha", "Visible"}) {
      SCOPED_TRACE(attr);
      const std::string blank = inLayer("<" + kind + " " + attr + "=\" \"/>");
      if (kind == "CompositeObject") {
        PageContent c = fast(blank);
        ASSERT_EQ(c.Content.Layer[0].Objects.size(), 1u);
        EXPECT_EQ(*c.Content.Layer[0].Objects[0].unit(), GraphicUnit{});
      } else {
        EXPECT_NE(outcomeOf(blank), Outcome::kHandled);
        EXPECT_FALSE(decodePageContentGeneral(bg(), blank).ok());
      }
    }

    PageContent r = fast(inLayer("<" + kind + R"( ID="1" Cap="Butt" ID="2" Cap="Round" Alpha="1" Alpha="2"/>)"));
    const GraphicUnit& last = *r.Content.Layer[0].Objects[0].unit();
    EXPECT_EQ(last.ID, "2");
    EXPECT_EQ(last.Cap, LineCap::Round);
    EXPECT_EQ(last.Alpha, 2);
  }
}

TEST(FastPageTest, ForeignObjectsAndCodesAreSkipped) {
  PageContent p = fast(inLayer(R"(<x:TextObject xmlns:x="urn:x"/><TextObject>
      <x:TextCode xmlns:x="urn:x">no</x:TextCode><TextCode>yes</TextCode></TextObject>)"));
  ASSERT_EQ(p.Content.Layer[0].Objects.size(), 1u);
  EXPECT_EQ(p.Content.Layer[0].Objects[0].TextObject->TextCode.size(), 1u);
}

TEST(FastPageTest, ConcurrentDecodesShareNothing) {
  const std::string xml = inLayer(R"(<TextObject ID="t" CTM="1 0 0 1 0 0"><TextCode>abc</TextCode></TextObject>
      <PathObject ID="p"><FillColor Value="1"/></PathObject>)");
  const PageContent want = fast(xml);
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto r = decodePageContentFast(bg(), xml, false, true);
        if (!r.ok() || !r->has_value() || !(**r == want)) ++bad;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace varnel
