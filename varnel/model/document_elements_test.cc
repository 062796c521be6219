// The child elements of the document-level records: Document.xml, actions
// and destinations, resources, annotations and the document lists.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "internal/platform/xml/encoder.h"
#include "internal/platform/xml/xml.h"
#include "varnel/model/action.h"
#include "varnel/model/annotation.h"
#include "varnel/model/document.h"
#include "varnel/model/document_lists.h"
#include "varnel/model/res.h"

namespace varnel {
namespace {

namespace xml = platform::xml;
using platform::Error;

// Stand-ins for the page-content records that resource and annotation
// parts carry (draw parameters, composite units, appearances), which the
// page-content model decodes: they keep their ID or Boundary and their inner
// markup.
struct KeptRecord {
  std::string ID;
  std::string Boundary;
  std::string content;
  Error UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
    ID = std::string(firstAttr(start, "ID"));
    Boundary = std::string(firstAttr(start, "Boundary"));
    auto inner = d.InnerXML();
    if (!inner.ok()) return inner.error();
    content = std::string(*inner);
    return {};
  }
};
using Res = ResOf<KeptRecord, KeptRecord>;
using PageAnnot = PageAnnotOf<KeptRecord>;

template <class T>
T MustDecode(const std::string& doc) {
  T v{};
  Error err = xml::Unmarshal(doc, v);
  EXPECT_FALSE(err) << err.Text() << " in " << doc;
  return v;
}

template <class T>
std::string ErrorOf(const std::string& doc) {
  T v{};
  Error err = xml::Unmarshal(doc, v);
  return err ? err.Text() : "<no error>";
}

std::string Doc(const std::string& inner) {
  return R"(<ofd:Document xmlns:ofd="http://www.ofdspec.org/2016">)" + inner + "</ofd:Document>";
}

TEST(DocumentChildren, RepeatedChildren) {
  Document d = MustDecode<Document>(Doc(
      "<ofd:VPreferences><ofd:PageMode>FullScreen</ofd:PageMode><ofd:Zoom>2</ofd:Zoom></ofd:VPreferences>"
      "<ofd:VPreferences><ofd:HideToolbar>1</ofd:HideToolbar></ofd:VPreferences>"
      "<ofd:Actions><ofd:Action Event=\"DO\"/></ofd:Actions>"
      "<ofd:Permissions><ofd:Edit>false</ofd:Edit><ofd:Annot>false</ofd:Annot></ofd:Permissions>"
      "<ofd:Actions><ofd:Action Event=\"PO\"/><ofd:Action Event=\"CLICK\"/></ofd:Actions>"
      "<ofd:Permissions><ofd:Export>0</ofd:Export></ofd:Permissions>"
      "<ofd:Annotations> Doc_0/Annots/Annotations.xml</ofd:Annotations>"));
  // Only the second VPreferences, with its own defaults.
  ASSERT_TRUE(d.VPreferences.has_value());
  EXPECT_EQ(d.VPreferences->PageMode, "None");
  EXPECT_EQ(d.VPreferences->HideToolbar, std::optional<bool>(true));
  EXPECT_EQ(d.VPreferences->ZoomMode, "Default");
  EXPECT_FALSE(d.VPreferences->Zoom.has_value());
  // Both Actions containers, in document order.
  ASSERT_EQ(d.Actions.size(), 3u);
  EXPECT_EQ(d.Actions[0].Event, "DO");
  EXPECT_EQ(d.Actions[2].Event, "CLICK");
  // The second Permissions only.
  EXPECT_TRUE(d.hasPermissions);
  EXPECT_TRUE(d.Permissions.Edit);
  EXPECT_TRUE(d.Permissions.Annot);
  EXPECT_FALSE(d.Permissions.Export);
  EXPECT_EQ(d.Annotations, " Doc_0/Annots/Annotations.xml");
  EXPECT_TRUE(d.Signatures.empty());

  Document plain = MustDecode<Document>("<Document/>");
  EXPECT_FALSE(plain.hasPermissions);
  EXPECT_EQ(plain.Permissions, Permissions{});
  EXPECT_EQ(plain.Permissions.Copies, -1);
  EXPECT_FALSE(plain.VPreferences.has_value());
  EXPECT_EQ(ErrorOf<Document>("<ofd:OFD xmlns:ofd=\"urn:x\"/>"), "expected Document root, got OFD");
}

TEST(DocumentChildren, Permissions) {
  struct Case {
    std::string inner;
    std::string err;  // empty: decodes
    bool print = true;
    int64_t copies = -1;
  };
  const std::vector<Case> cases = {
      {"<Edit></Edit>", R"(strconv.ParseBool: parsing "": invalid syntax)"},
      {"<Edit> TRUE </Edit>", ""},
      {R"(<Print Copies="3"/>)", "", true, 3},
      {R"(<Print Printable="false"/>)", "", false, -1},
      {R"(<Print Printable="" Copies=""/>)", "", false, 0},
      {R"(<Print Printable=" 1 " Copies=" 12 "><Junk/></Print>)", "", true, 12},
      {R"(<Print xmlns:x="urn:x" x:Printable="false" x:Copies="1"/>)", "", true, -1},
      {R"(<Print Printable="no"/>)", R"(strconv.ParseBool: parsing "no": invalid syntax)"},
      {R"(<Print Copies="1.5"/>)", R"(strconv.ParseInt: parsing "1.5": invalid syntax)"},
      {"<PrintScreen/>", R"(strconv.ParseBool: parsing "": invalid syntax)"},
  };
  for (const Case& c : cases) {
    const std::string doc = "<Permissions>" + c.inner + "</Permissions>";
    if (!c.err.empty()) {
      EXPECT_EQ(ErrorOf<Permissions>(doc), c.err) << doc;
      continue;
    }
    Permissions p = MustDecode<Permissions>(doc);
    EXPECT_EQ(p.Print, c.print) << doc;
    EXPECT_EQ(p.Copies, c.copies) << doc;
    EXPECT_TRUE(p.Edit && p.Annot && p.Export && p.Signature && p.Watermark && p.PrintScreen) << doc;
  }

  Permissions p = MustDecode<Permissions>(
      R"(<Permissions><ValidPeriod StartDate=" 2020-01-01 " EndDate="x"/><ValidPeriod EndDate=" 2030 "/></Permissions>)");
  ASSERT_TRUE(p.ValidPeriod.has_value());
  EXPECT_EQ(p.ValidPeriod->StartDate, "");
  EXPECT_EQ(p.ValidPeriod->EndDate, "2030");
}

TEST(DocumentChildren, ViewerPreferences) {
  struct Case {
    std::string inner;
    std::string zoomMode;
    std::optional<double> zoom;
  };
  const std::vector<Case> cases = {
      {"", "Default", std::nullopt},
      {"<ZoomMode/>", "", std::nullopt},
      {"<Zoom>1.5</Zoom><ZoomMode>FitHeight</ZoomMode>", "FitHeight", std::nullopt},
      {"<ZoomMode>FitHeight</ZoomMode><Zoom> 1.5 </Zoom>", "", 1.5},
  };
  for (const Case& c : cases) {
    VPreferences v = MustDecode<VPreferences>("<VPreferences>" + c.inner + "</VPreferences>");
    EXPECT_EQ(v.ZoomMode, c.zoomMode) << c.inner;
    EXPECT_EQ(v.Zoom, c.zoom) << c.inner;
  }
  VPreferences v = MustDecode<VPreferences>(
      "<VPreferences><PageMode> </PageMode><PageLayout> TwoColumnL </PageLayout><HideMenubar>t</HideMenubar>"
      "</VPreferences>");
  EXPECT_EQ(v.PageMode, "None");  // an empty element keeps the default
  EXPECT_EQ(v.PageLayout, "TwoColumnL");
  EXPECT_EQ(v.TabDisplay, "DocTitle");
  EXPECT_EQ(v.HideMenubar, std::optional<bool>(true));
  EXPECT_EQ(v.HideWindowUI, std::optional<bool>(false));
  EXPECT_EQ(ErrorOf<VPreferences>("<VPreferences><Zoom/></VPreferences>"),
            R"(strconv.ParseFloat: parsing "": invalid syntax)");
}

TEST(DocumentChildren, CommonDataAndPages) {
  Document d = MustDecode<Document>(Doc(
      "<ofd:CommonData><ofd:MaxUnitID>\n42\n</ofd:MaxUnitID>"
      "<ofd:PageArea><ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox><ofd:PhysicalBox>0 0 1 1</ofd:PhysicalBox>"
      "</ofd:PageArea><ofd:PublicRes>PublicRes.xml</ofd:PublicRes><ofd:PublicRes> P2.xml</ofd:PublicRes>"
      "<ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes>"
      "<ofd:TemplatePage ID=\"1\" ID=\"2\" BaseLoc=\"Tpls/Tpl_0/Content.xml\" ZOrder=\"Background\"/>"
      "<ofd:DefaultCS></ofd:DefaultCS></ofd:CommonData>"
      "<ofd:Pages><ofd:Page ID=\"1\" ID=\"01\" BaseLoc=\"Pages/Page_0/Content.xml\"/>"
      "<x:Page xmlns:x=\"urn:x\" ID=\"9\"/><ofd:Page ID=\"2\"><ofd:Junk/></ofd:Page></ofd:Pages>"));
  const CommonData& c = d.CommonData;
  EXPECT_EQ(c.MaxUnitID, 42u);
  EXPECT_EQ(c.DefaultCS, 0u);
  EXPECT_EQ(c.PageArea.PhysicalBox, "0 0 1 1");
  EXPECT_EQ(c.PublicRes, (std::vector<std::string>{"PublicRes.xml", " P2.xml"}));
  EXPECT_EQ(c.DocumentRes, (std::vector<std::string>{"DocumentRes.xml"}));
  ASSERT_EQ(c.TemplatePage.size(), 1u);
  EXPECT_EQ(c.TemplatePage[0], (TemplatePage{"2", "", "Tpls/Tpl_0/Content.xml", "Background"}));
  const std::vector<Page> pages = {{"01", "Pages/Page_0/Content.xml"}, {"2", ""}};
  EXPECT_EQ(d.Pages.Page, pages);
  EXPECT_EQ(ErrorOf<CommonData>("<CommonData><MaxUnitID>-1</MaxUnitID></CommonData>"),
            R"(strconv.ParseUint: parsing "-1": invalid syntax)");
}

TEST(DocumentChildren, OutlinesAndBookmarks) {
  Outlines o = MustDecode<Outlines>(
      R"(<Outlines><OutlineElem Title="A" Title="B" Count=" 2 "><Actions><Action Event="CLICK"/></Actions>)"
      R"(<OutlineElem Title="A.1" Expanded=""><Actions><Action/></Actions><Actions><Action/></Actions></OutlineElem>)"
      R"(<OutlineElem Title="A.2" Expanded=" false "/></OutlineElem></Outlines>)");
  ASSERT_EQ(o.OutlineElem.size(), 1u);
  const OutlineElem& a = o.OutlineElem[0];
  EXPECT_EQ(a.Title, "A");
  EXPECT_EQ(a.Count, 2);
  EXPECT_TRUE(a.Expanded);
  ASSERT_EQ(a.Actions.size(), 1u);
  ASSERT_EQ(a.OutlineElem.size(), 2u);
  EXPECT_FALSE(a.OutlineElem[0].Expanded);  // present but empty: collapsed
  EXPECT_EQ(a.OutlineElem[0].Actions.size(), 2u);
  EXPECT_FALSE(a.OutlineElem[1].Expanded);
  EXPECT_EQ(ErrorOf<Outlines>(R"(<Outlines><OutlineElem Count="x"/></Outlines>)"),
            R"(strconv.ParseInt: parsing "x": invalid syntax)");
  EXPECT_EQ(ErrorOf<Outlines>(R"(<Outlines><OutlineElem Expanded="yes"/></Outlines>)"),
            R"(strconv.ParseBool: parsing "yes": invalid syntax)");

  Bookmarks b = MustDecode<Bookmarks>(
      R"(<Bookmarks><Bookmark Name="n"><Dest Type="Fit" PageID="1"/><Dest Type="XYZ" PageID="2" Top="3"/></Bookmark>)"
      R"(</Bookmarks>)");
  ASSERT_EQ(b.Bookmark.size(), 1u);
  EXPECT_EQ(b.Bookmark[0].Name, "n");
  EXPECT_EQ(b.Bookmark[0].Dest.Type, "XYZ");
  EXPECT_EQ(b.Bookmark[0].Dest.Top, std::optional<double>(3));
}

std::string NestedOutline(int depth) {
  std::string s = "<Outlines>";
  for (int i = 0; i < depth; ++i) s += "<OutlineElem>";
  for (int i = 0; i < depth; ++i) s += "</OutlineElem>";
  return s + "</Outlines>";
}

TEST(DocumentChildren, OutlineDepthIsBounded) {
  Outlines ok = MustDecode<Outlines>(NestedOutline(kMaxOutlineDepth));
  int depth = 0;
  for (const std::vector<OutlineElem>* level = &ok.OutlineElem; !level->empty(); level = &(*level)[0].OutlineElem) {
    ++depth;
  }
  EXPECT_EQ(depth, kMaxOutlineDepth);
  EXPECT_EQ(ErrorOf<Outlines>(NestedOutline(kMaxOutlineDepth + 1)), "outline nesting depth exceeds limit 256");
  // Far deeper than the bound: an error, never a crash.
  EXPECT_EQ(ErrorOf<Outlines>(NestedOutline(9000)), "outline nesting depth exceeds limit 256");
}

TEST(Actions, KindsAndRepeats) {
  Action a = MustDecode<Action>(
      R"(<Action Event="CLICK" xmlns:x="urn:x">)"
      R"(<URI URI="http://a/" Target="_blank"/><URI URI="rel.html" Base="http://b/"/>)"
      R"(<GotoA AttachID="1" NewWindow=" true "/><Sound ResourceID="5" Volume=" 80 " Repeat=""/>)"
      R"(<Movie ResourceID="m1" Operator="Stop"/><Movie ResourceID="m2"/>)"
      R"(<Goto><Bookmark Name="b1"/></Goto><Goto><Dest Type="Fit" PageID="3"/></Goto>)"
      R"(<x:Region/><Region><Area Start="0 0"><Move x:Point1="9 9"/><Line Point1="1 1"/><Bezier Point1="2 2"/>)"
      R"(<Arc EllipseSize="2 3" RotationAngle="30" LargeArc="true" SweepDirection="false" EndPoint="4 4">)"
      R"(<Inner/></Arc><Close/></Area></Region></Action>)");
  EXPECT_EQ(a.Event, "CLICK");
  ASSERT_TRUE(a.URI.has_value());
  // A repeated URI keeps the attributes the later one lacks.
  EXPECT_EQ(*a.URI, (URI{"rel.html", "http://b/", "_blank"}));
  EXPECT_EQ(*a.GotoA, (GotoA{"1", true}));
  EXPECT_EQ(*a.Sound, (Sound{"5", 80, false, false}));
  // A repeated Movie wins whole, Operator back to "Play".
  EXPECT_EQ(*a.Movie, (Movie{"m2", "Play"}));
  // A repeated Goto is cleared first.
  ASSERT_TRUE(a.Goto.has_value());
  EXPECT_FALSE(a.Goto->Bookmark.has_value());
  ASSERT_TRUE(a.Goto->Dest.has_value());
  EXPECT_EQ(a.Goto->Dest->PageID, "3");
  ASSERT_TRUE(a.Region.has_value());
  ASSERT_EQ(a.Region->Area.size(), 1u);
  const RegionArea& area = a.Region->Area[0];
  EXPECT_EQ(area.Start, "0 0");
  ASSERT_EQ(area.Command.size(), 4u);
  EXPECT_EQ(area.Command[0].Type, "Move");
  EXPECT_EQ(area.Command[0].Point1, "");  // a prefixed Point1 only
  EXPECT_EQ(area.Command[1].Point1, "1 1");
  EXPECT_EQ(area.Command[2], (RegionCommand{"Arc", "", "", "", "2 3", "30", "true", "false", "4 4"}));
  EXPECT_EQ(area.Command[3].Type, "Close");

  Movie m = MustDecode<Movie>(R"(<Movie ResourceID="r" Operator=""/>)");
  EXPECT_EQ(m.Operator, "");
  EXPECT_EQ(ErrorOf<Action>(R"(<Action><Sound Volume="loud"/></Action>)"),
            R"(strconv.ParseInt: parsing "loud": invalid syntax)");
  EXPECT_EQ(ErrorOf<Action>(R"(<Action><GotoA NewWindow="yes"/></Action>)"),
            R"(strconv.ParseBool: parsing "yes": invalid syntax)");
}

TEST(Dest, Decoding) {
  struct Case {
    std::string doc;
    std::string err;
    std::optional<double> left = std::nullopt, top = std::nullopt;
  };
  const std::vector<Case> cases = {
      {R"(<Dest Type="XYZ" PageID="1" Left="10"><Left>20</Left></Dest>)", "", 20, std::nullopt},
      {R"(<Dest Left="5"><Left/></Dest>)", "", 0, std::nullopt},
      {R"(<Dest Left="5" Left="6" Top="1"><Top> 2 </Top></Dest>)", "", 6, 2},
      {R"(<Dest Left=" 5"/>)", "invalid destination Left"},
      {R"(<Dest Top="NaN"/>)", "invalid destination Top"},
      {R"(<Dest Zoom="Inf"/>)", "invalid destination Zoom"},
      {R"(<Dest Right="1e400"/>)", "invalid destination Right"},
      {R"(<Dest><Top>Inf</Top></Dest>)", "invalid destination coordinate"},
      {R"(<Dest><Top> </Top></Dest>)", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {R"(<Dest><Bottom>1e400</Bottom></Dest>)", R"(strconv.ParseFloat: parsing "1e400": value out of range)"},
  };
  for (const Case& c : cases) {
    if (!c.err.empty()) {
      EXPECT_EQ(ErrorOf<Dest>(c.doc), c.err) << c.doc;
      continue;
    }
    Dest d = MustDecode<Dest>(c.doc);
    EXPECT_EQ(d.Left, c.left) << c.doc;
    EXPECT_EQ(d.Top, c.top) << c.doc;
  }
  Dest d = MustDecode<Dest>(R"(<Dest Type="XYZ" PageID="7" Left="1" Top="2"/>)");
  EXPECT_FALSE(d.Zoom.has_value());
  EXPECT_EQ(d.Type, "XYZ");
  EXPECT_EQ(d.PageID, "7");
}

std::string WriteDest(const Dest& d, Error* err) {
  std::string out;
  xml::Encoder e(&out);
  *err = e.EncodeElement(d, {{"", "Dest"}, {}});
  return out;
}

TEST(Dest, Writer) {
  struct Case {
    Dest d;
    std::string want;  // the element, or the error text
  };
  const std::optional<double> none;
  const std::vector<Case> cases = {
      {{"XYZ", "1", 1, none, 2, none, none}, R"(<Dest Type="XYZ" PageID="1" Left="1" Top="2"></Dest>)"},
      {{"XYZ", "1", 0.1, none, 250, none, 3}, R"(<Dest Type="XYZ" PageID="1" Zoom="3" Left="0.1" Top="250"></Dest>)"},
      {{"XYZ", "1", none, none, none, none, 0}, R"(<Dest Type="XYZ" PageID="1" Zoom="0"></Dest>)"},
      {{"XYZ", "1", none, none, none, none, 64}, R"(<Dest Type="XYZ" PageID="1" Zoom="64"></Dest>)"},
      {{"XYZ", "1", none, none, none, none, 0.05}, "destination zoom must be zero or between 0.1 and 64"},
      {{"XYZ", "1", none, none, none, none, 65}, "destination zoom must be zero or between 0.1 and 64"},
      {{"XYZ", "1", none, none, none, none, INFINITY}, "invalid destination Zoom"},
      {{"XYZ", "1", NAN, none, none, none, none}, "invalid destination Left"},
      {{"Fit", "1", 1, 2, 3, 4, 5}, R"(<Dest Type="Fit" PageID="1"></Dest>)"},
      {{"FitH", "1", 1, none, 1e-7, none, none}, R"(<Dest Type="FitH" PageID="1" Top="0.0000001"></Dest>)"},
      {{"FitV", "1", 1e21, none, 3, none, none}, R"(<Dest Type="FitV" PageID="1" Left="1000000000000000000000"></Dest>)"},
      {{"FitR", "1", 10, 10, none, 5, none}, "empty destination rectangle"},
      {{"FitR", "1", none, 5, none, 5, none}, R"(<Dest Type="FitR" PageID="1" Right="5" Bottom="5"></Dest>)"},
      {{"FitR", "1", none, 5, none, none, none}, "empty destination rectangle"},
      {{"FitR", "1", none, INFINITY, none, 5, none}, "invalid destination Right"},
      {{"FitR", "1", none, 5, none, NAN, none}, "invalid destination Bottom"},
      {{"bogus", "", none, none, none, none, none}, "missing destination page"},
      {{"xyz", "1", none, none, none, none, none}, R"(invalid destination type "xyz")"},
      {{"", "1", none, none, none, none, none}, R"(invalid destination type "")"},
  };
  for (const Case& c : cases) {
    Error err;
    const std::string out = WriteDest(c.d, &err);
    if (err) {
      EXPECT_EQ(err.Text(), c.want);
      EXPECT_EQ(out, "");  // nothing is written for a failing destination
    } else {
      EXPECT_EQ(out, c.want);
    }
  }
}

TEST(Resources, ContainersAccumulate) {
  Res r = MustDecode<Res>(
      R"(<x:Res xmlns:x="urn:x" xmlns:y="urn:y" BaseLoc="Res"><x:Fonts><x:Font ID="1" FontName="SimSun"/></x:Fonts>)"
      R"(<y:Fonts><y:Font ID="9"/></y:Fonts><Fonts><Font ID="2" Bold=" true " Charset=" "><FontFile>a.ttf</FontFile>)"
      R"(<FontFile>b.ttf</FontFile></Font></Fonts>)"
      R"(<ColorSpaces><ColorSpace ID="3" Type="RGB" BitsPerComponent=" 16 "><Palette><CV>1 0 0</CV><y:CV>no</y:CV>)"
      R"(<CV>0 1 0</CV></Palette><Palette><CV>0 0 1</CV></Palette></ColorSpace><ColorSpace ID="4" BitsPerComponent=" "/>)"
      R"(</ColorSpaces><MultiMedias><MultiMedia ID="5" Type="Image" Format="PNG"><MediaFile>i.png</MediaFile>)"
      R"(</MultiMedia></MultiMedias><DrawParams><DrawParam ID="6" LineWidth="0.5"><FillColor/></DrawParam></DrawParams>)"
      R"(<CompositeGraphicUnits><CompositeGraphicUnit ID="7"/></CompositeGraphicUnits></x:Res>)");
  EXPECT_EQ(r.BaseLoc, "Res");
  ASSERT_EQ(r.Fonts.Font.size(), 2u);
  EXPECT_EQ(r.Fonts.Font[0].FontName, "SimSun");
  EXPECT_EQ(r.Fonts.Font[0].Charset, "unicode");
  EXPECT_TRUE(r.Fonts.Font[1].Bold);
  EXPECT_EQ(r.Fonts.Font[1].Charset, "unicode");
  EXPECT_EQ(r.Fonts.Font[1].FontFile, "b.ttf");
  ASSERT_EQ(r.ColorSpaces.ColorSpace.size(), 2u);
  EXPECT_EQ(r.ColorSpaces.ColorSpace[0].Palette, (std::vector<std::string>{"1 0 0", "0 1 0", "0 0 1"}));
  EXPECT_EQ(r.ColorSpaces.ColorSpace[0].BitsPerComponent, 16);
  EXPECT_TRUE(r.ColorSpaces.ColorSpace[0].bitsSet);
  EXPECT_EQ(r.ColorSpaces.ColorSpace[1].BitsPerComponent, 8);
  EXPECT_FALSE(r.ColorSpaces.ColorSpace[1].bitsSet);
  ASSERT_EQ(r.MultiMedias.MultiMedia.size(), 1u);
  EXPECT_EQ(r.MultiMedias.MultiMedia[0], (MultiMedia{"5", "Image", "PNG", "i.png"}));
  ASSERT_EQ(r.DrawParams.DrawParam.size(), 1u);
  EXPECT_EQ(r.DrawParams.DrawParam[0].ID, "6");
  EXPECT_EQ(r.DrawParams.DrawParam[0].content, "<FillColor/>");
  ASSERT_EQ(r.CompositeGraphicUnits.CompositeGraphicUnit.size(), 1u);

  EXPECT_EQ(ErrorOf<Res>(R"(<Res><Fonts><Font Bold="yes"/></Fonts></Res>)"),
            R"(strconv.ParseBool: parsing "yes": invalid syntax)");
  EXPECT_EQ(ErrorOf<Res>(R"(<Res><ColorSpaces><ColorSpace BitsPerComponent="8bit"/></ColorSpaces></Res>)"),
            R"(strconv.ParseInt: parsing "8bit": invalid syntax)");
  EXPECT_EQ(ErrorOf<Res>("<Resource/>"), "expected Res element, got Resource");
}

TEST(Annotations, IndexAndPageParts) {
  Annotations idx = MustDecode<Annotations>(
      R"(<Annotations><Page PageID="1"><FileLoc>Page_0/Annotation.xml</FileLoc></Page><Page PageID="2"/></Annotations>)");
  ASSERT_EQ(idx.Page.size(), 2u);
  EXPECT_EQ(idx.Page[0], (AnnPage{"1", "Page_0/Annotation.xml"}));
  EXPECT_EQ(ErrorOf<Annotations>("<Annots/>"), "expected Annotations root, got Annots");

  PageAnnot pa = MustDecode<PageAnnot>(
      R"(<PageAnnot><Annot ID="1" Type="Watermark" Visible=" false " NoZoom="1"><Remark>a</Remark><Remark>b</Remark>)"
      R"(<Parameters><Parameter Name="p">v</Parameter></Parameters><Parameters><Parameter Name="q"/></Parameters>)"
      R"(<Appearance Boundary="0 0 10 10"><TextObject ID="2"/></Appearance></Annot></PageAnnot>)");
  ASSERT_EQ(pa.Annot.size(), 1u);
  const auto& a = pa.Annot[0];
  EXPECT_EQ(a.Visible, std::optional<bool>(false));
  EXPECT_FALSE(a.Print.has_value());
  EXPECT_TRUE(a.NoZoom);
  EXPECT_EQ(a.Remark, "b");
  ASSERT_TRUE(a.Parameters.has_value());
  EXPECT_EQ(a.Parameters->Parameter, (std::vector<AnnotationParameter>{{"q", ""}}));
  ASSERT_TRUE(a.Appearance.has_value());
  EXPECT_EQ(a.Appearance->Boundary, "0 0 10 10");
  EXPECT_EQ(ErrorOf<PageAnnot>(R"(<PageAnnot><Annot Visible=""/></PageAnnot>)"),
            R"(strconv.ParseBool: parsing "": invalid syntax)");
  EXPECT_EQ(ErrorOf<PageAnnot>("<Annotations/>"), "expected PageAnnot root, got Annotations");
}

TEST(DocumentLists, AttachmentsAndCustomTags) {
  Document d = MustDecode<Document>(Doc(
      "<ofd:Attachments>Attachs/Attachments.xml</ofd:Attachments>"
      "<ofd:CustomTags> Tags/CustomTags.xml <ofd:CustomTag TypeID=\"t\" NameSpace=\"urn:t\">"
      "<ofd:SchemaLoc>s.xsd</ofd:SchemaLoc><ofd:FileLoc>f.xml</ofd:FileLoc></ofd:CustomTag></ofd:CustomTags>"));
  EXPECT_EQ(d.Attachments.Path, "Attachs/Attachments.xml");
  EXPECT_TRUE(d.Attachments.Attachment.empty());
  EXPECT_EQ(d.CustomTags.Path, " Tags/CustomTags.xml ");
  ASSERT_EQ(d.CustomTags.CustomTag.size(), 1u);
  EXPECT_EQ(d.CustomTags.CustomTag[0], (CustomTag{"t", "urn:t", "s.xsd", "f.xml"}));

  Attachment a = MustDecode<Attachment>(R"(<Attachment ID="1" Name="r.pdf" Size=" 12.5 "/>)");
  EXPECT_TRUE(a.Visible);
  EXPECT_EQ(a.Usage, "none");
  EXPECT_EQ(a.Size, std::optional<double>(12.5));
  EXPECT_EQ(ErrorOf<Attachment>(R"(<Attachment Visible=""/>)"), R"(strconv.ParseBool: parsing "": invalid syntax)");
  EXPECT_EQ(ErrorOf<Attachment>(R"(<Attachment Size="abc"/>)"), R"(strconv.ParseFloat: parsing "abc": invalid syntax)");
  EXPECT_EQ(ErrorOf<Attachments>("<Attachment/>"), "expected Attachments root, got Attachment");
}

TEST(DocumentLists, AttachmentFileName) {
  struct Case {
    std::string name, loc, want;
  };
  const std::vector<Case> cases = {
      {"report.pdf", "Doc_0/Attachs/file1.bin", "report.pdf"},
      {"report", "Doc_0/Attachs/file1.bin", "file1.bin"},
      {"report", "Doc_0/Attachs/data", "report"},
      {"", "", "attachment"},
      {"a:b?.txt", "", "a_b_.txt"},
      {"C:\\Users\\me\\notes.txt", "", "notes.txt"},
      {"x:\x01y.txt", "", "x__y.txt"},
      {"dir/", "", "dir"},
      {"///", "a/b.txt", "b.txt"},
      {"..", "..", "attachment"},
      {"bad\xff.txt", "", "bad\xef\xbf\xbd.txt"},
  };
  for (const Case& c : cases) {
    Attachment a;
    a.Name = c.name;
    a.FileLoc = c.loc;
    EXPECT_EQ(a.FileName(), c.want) << c.name << " | " << c.loc;
  }
}

TEST(DocumentLists, ExtensionsKeepOrderAndNamespaces) {
  const std::string doc =
      R"(<Extensions xmlns:v="urn:v"><Extension AppName="App" RefId="5">)"
      R"(<Data xmlns:w="urn:w" w:k="1"><v:x>1</v:x></Data><Property Name="n" Type="t">pv</Property>)"
      R"(<Data Plain="p"><v:y/></Data><ExtendData>ed</ExtendData></Extension></Extensions>)";
  Extensions exts = MustDecode<Extensions>(doc);
  ASSERT_EQ(exts.Extension.size(), 1u);
  Extension& ext = exts.Extension[0];
  EXPECT_EQ(ext.RefID, "5");
  ASSERT_EQ(ext.Data.size(), 2u);
  EXPECT_EQ(ext.Data[0].Content, "<v:x>1</v:x>");
  // The Data scope holds the root's declaration and its own.
  const XMLNamespaceDecls wantScope = {{{"", "xmlns:v"}, "urn:v"}, {{"", "xmlns:w"}, "urn:w"}};
  EXPECT_EQ(ext.Data[0].namespaces.decls(), wantScope);
  EXPECT_EQ(ext.Data[1].namespaces.decls(), (XMLNamespaceDecls{{{"", "xmlns:v"}, "urn:v"}}));

  // Items added after reading follow the ones read, grouped by kind.
  ext.Property.push_back({"added", "", ""});
  std::string out;
  xml::Encoder e(&out);
  ASSERT_FALSE(e.EncodeElement(ext, {{"", ""}, {}}));
  EXPECT_EQ(out,
            R"(<Extension AppName="App" RefId="5">)"
            R"(<Data xmlns:v="urn:v" xmlns:w="urn:w" w:k="1"><v:x>1</v:x></Data>)"
            R"(<Property Name="n" Type="t">pv</Property>)"
            R"(<Data xmlns:v="urn:v" Plain="p"><v:y/></Data><ExtendData>ed</ExtendData>)"
            R"(<Property Name="added" Type=""></Property></Extension>)");
}

TEST(DocumentLists, ScopesAcrossThreeLevels) {
  // An inner declaration replaces an outer one of the same prefix in place;
  // elements without declarations see their parent's scope.
  Extensions exts = MustDecode<Extensions>(
      R"(<Extensions xmlns:a="urn:old" xmlns:b="urn:b"><Extension xmlns:a="urn:a"><Data/><Data/></Extension></Extensions>)");
  ASSERT_EQ(exts.Extension.size(), 1u);
  ASSERT_EQ(exts.Extension[0].Data.size(), 2u);
  const XMLNamespaceDecls want = {{{"", "xmlns:a"}, "urn:a"}, {{"", "xmlns:b"}, "urn:b"}};
  EXPECT_EQ(exts.Extension[0].Data[0].namespaces.decls(), want);
  EXPECT_EQ(exts.Extension[0].Data[1].namespaces.decls(), want);
}

TEST(DocumentLists, ExtensionDataGeneratesPrefixes) {
  ExtensionData data;
  data.Attr = {{{"urn:a", "k"}, "1"}, {{"urn:b", "m"}, "2"}, {{"urn:a", "n"}, "3"}};
  data.namespaces = XMLNamespaceDecls{{{"", "xmlns:ns1"}, "urn:taken"}};
  data.Content = "<c/>";
  std::string out;
  xml::Encoder e(&out);
  ASSERT_FALSE(e.EncodeElement(data, {{"urn:ofd", "Data"}, {}}));
  EXPECT_EQ(out,
            R"(<Data xmlns="urn:ofd" xmlns:ns1="urn:taken" xmlns:ns2="urn:a" ns2:k="1" xmlns:ns3="urn:b" ns3:m="2")"
            R"( ns2:n="3"><c/></Data>)");
}

TEST(DocumentLists, InlineExtensionsLoseTheDocumentScope) {
  Document d = MustDecode<Document>(
      R"(<ofd:Document xmlns:ofd="http://www.ofdspec.org/2016" xmlns:v="urn:v">)"
      R"(<ofd:Extensions xmlns:q="urn:q"><ofd:Extension><ofd:Data>x</ofd:Data></ofd:Extension></ofd:Extensions>)"
      R"(</ofd:Document>)");
  ASSERT_EQ(d.Extensions.Extension.size(), 1u);
  ASSERT_EQ(d.Extensions.Extension[0].Data.size(), 1u);
  // The walk of Document dropped the prefixed declaration of Extensions.
  EXPECT_TRUE(d.Extensions.Extension[0].Data[0].namespaces.empty());
}

TEST(Permissions, Writer) {
  std::string out;
  xml::Encoder e(&out);
  Permissions p;
  ASSERT_FALSE(e.EncodeElement(p, {{"", ""}, {}}));
  EXPECT_EQ(out,
            "<Permissions><Edit>true</Edit><Annot>true</Annot><Export>true</Export><Signature>true</Signature>"
            "<Watermark>true</Watermark><PrintScreen>true</PrintScreen>"
            R"(<Print Printable="true" Copies="-1"></Print></Permissions>)");
  out.clear();
  p.Edit = false;
  p.Copies = 3;
  p.ValidPeriod = ValidPeriod{" 2020 ", ""};
  ASSERT_FALSE(e.EncodeElement(p, {{"", "Permissions"}, {}}));
  Permissions back = MustDecode<Permissions>(out);
  EXPECT_FALSE(back.Edit);
  EXPECT_EQ(back.Copies, 3);
  ASSERT_TRUE(back.ValidPeriod.has_value());
  EXPECT_EQ(back.ValidPeriod->StartDate, "2020");
}

}  // namespace
}  // namespace varnel
