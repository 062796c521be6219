// The fast Document.xml scanner against the general decoder: on generated
// variants that stay inside or step outside the scanner's subset, the two
// must agree whenever the scanner handles a text, and where it declines the
// general decoder must decide alone.
#include "varnel/reader/document_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/xml/xml.h"

namespace varnel {
namespace {

constexpr const char* kNS = "http://www.ofdspec.org/2016";

// The general decoder alone, as the authority.
platform::Result<Document> General(std::string_view text) {
  Document d;
  platform::xml::Decoder dec(text);
  if (platform::Error e = dec.Decode(d)) return e;
  return d;
}

// A document with every kind of child around its page list.
std::string Full(const std::string& pages) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + "<ofd:Document xmlns:ofd=\"" + kNS +
         "\">\n"
         "<ofd:CommonData><ofd:MaxUnitID> 42 </ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 210 "
         "297</ofd:PhysicalBox></ofd:PageArea><ofd:PublicRes>PublicRes.xml</ofd:PublicRes>"
         "<ofd:DocumentRes><![CDATA[DocumentRes.xml]]></ofd:DocumentRes>"
         "<ofd:TemplatePage ID=\"9\" BaseLoc=\"Tpls/Tpl_0/Content.xml\"/></ofd:CommonData>\n" +
         pages +
         "\n<ofd:Outlines><ofd:OutlineElem Title=\"A &amp; B\" Count=\"1\"><ofd:OutlineElem "
         "Title=\"inner\" Expanded=\"\"/></ofd:OutlineElem></ofd:Outlines>"
         "<ofd:Permissions><ofd:Print Printable=\"false\"/></ofd:Permissions>"
         "<ofd:Actions><ofd:Action Event=\"DO\"><ofd:Goto><ofd:Dest Type=\"XYZ\" PageID=\"1\" Left=\"1\" "
         "Top=\"2\"/></ofd:Goto></ofd:Action></ofd:Actions>"
         "<ofd:VPreferences><ofd:Zoom>1.5</ofd:Zoom></ofd:VPreferences>"
         "<ofd:Bookmarks><ofd:Bookmark Name=\"b\"><ofd:Dest Type=\"Fit\" PageID=\"2\"/></ofd:Bookmark></ofd:Bookmarks>"
         "<ofd:Annotations>Annots/Annotations.xml</ofd:Annotations>"
         "<ofd:Attachments>Attachs/Attachments.xml</ofd:Attachments>"
         "<ofd:Extensions><ofd:Extension AppName=\"x\"><ofd:Property Name=\"p\">v</ofd:Property>"
         "<ofd:Data><q:any xmlns:q=\"urn:q\">1</q:any></ofd:Data></ofd:Extension></ofd:Extensions>\n"
         "</ofd:Document>\n";
}

std::string TwoPages() {
  return "<ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>"
         "<ofd:Page ID=\"2\" BaseLoc=\"Pages/Page_1/Content.xml\"></ofd:Page></ofd:Pages>";
}

// A minimal document around a page list, with its root start tag given.
std::string Doc(const std::string& rootOpen, const std::string& body, const std::string& rootClose) {
  return "<?xml version=\"1.0\"?>" + rootOpen + body + rootClose;
}

std::string Ofd(const std::string& body) {
  return Doc(std::string("<ofd:Document xmlns:ofd=\"") + kNS + "\">", body, "</ofd:Document>");
}

std::string Nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<ofd:X>";
    close += "</ofd:X>";
  }
  return open + close;
}

enum class Fast { kHandled, kDeclined };

struct Variant {
  std::string name;
  std::string text;
  Fast fast;
};

std::vector<Variant> Variants() {
  const std::string p2 = TwoPages();
  const std::string ns = kNS;
  return {
      {"full document", Full(p2), Fast::kHandled},
      {"byte-order mark", "\xEF\xBB\xBF" + Full(p2), Fast::kHandled},
      {"no declaration", "<ofd:Document xmlns:ofd=\"" + ns + "\">" + p2 + "</ofd:Document>", Fast::kHandled},
      {"declaration without encoding", Ofd(p2), Fast::kHandled},
      {"encoding utf8 in single quotes",
       "<?xml version='1.0' encoding='utf8'?><Document>" + std::string("<Pages><Page ID='1'/></Pages></Document>"),
       Fast::kDeclined},
      {"encoding UTF-8 with blanks inside the quotes",
       "<?xml version=\"1.0\" encoding=\" UTF-8 \"?><Document><Pages><Page ID=\"1\"/></Pages></Document>",
       Fast::kDeclined},
      {"encoding GBK", "<?xml version=\"1.0\" encoding=\"GBK\"?><Document><Pages/></Document>", Fast::kDeclined},
      {"default namespace",
       "<Document xmlns=\"" + ns + "\"><Pages><Page ID=\"1\" BaseLoc=\"a.xml\"/></Pages><CommonData/></Document>",
       Fast::kHandled},
      {"other prefix", "<o:Document xmlns:o=\"" + ns + "\"><o:Pages><o:Page ID=\"1\"/></o:Pages></o:Document>",
       Fast::kHandled},
      {"legacy namespace",
       "<o:Document xmlns:o=\"http://www.ofdspec.org\"><o:Pages><o:Page ID=\"7\"/></o:Pages></o:Document>",
       Fast::kHandled},
      {"no namespace", "<Document><Pages><Page ID=\"1\"/><Page ID=\"2\"/></Pages></Document>", Fast::kHandled},
      {"foreign root, children in its namespace or none",
       "<f:Document xmlns:f=\"urn:f\"><f:Pages><f:Page ID=\"1\"/><Page ID=\"2\"/><g:Page xmlns:g=\"urn:g\" "
       "ID=\"3\"/><f:Other/></f:Pages></f:Document>",
       Fast::kHandled},
      {"Pages in a foreign namespace is no page list", Ofd("<x:Pages xmlns:x=\"urn:x\"><x:Page ID=\"1\"/></x:Pages>"),
       Fast::kDeclined},
      {"Pages declaring its own prefix",
       Ofd("<p:Pages xmlns:p=\"" + ns + "\"><p:Page ID=\"1\"/><ofd:Page ID=\"2\"/></p:Pages>"), Fast::kHandled},
      {"prefix bound to no namespace", "<Document xmlns:e=\"\"><e:Pages><e:Page ID=\"1\"/></e:Pages></Document>",
       Fast::kHandled},
      {"namespace value with a tab",
       "<Document xmlns=\"urn:a&#9;b\"><Pages xmlns=\"urn:a b\"><Page ID=\"1\"/></Pages></Document>", Fast::kDeclined},
      {"character references in ID", Ofd("<ofd:Pages><ofd:Page ID=\"&#x31;&#50;\"/></ofd:Pages>"), Fast::kHandled},
      {"entities in BaseLoc",
       Ofd("<ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"a&amp;b&lt;c&gt;&apos;&quot;.xml\"/></ofd:Pages>"), Fast::kHandled},
      {"CR LF, lone CR and tab in attributes",
       Ofd("<ofd:Pages><ofd:Page ID=\"\t1\r\" BaseLoc=\"a\r\nb\rc\n\"/></ofd:Pages>"), Fast::kHandled},
      {"non-ASCII location", Ofd("<ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"页面/第一页.xml\"/></ofd:Pages>"),
       Fast::kHandled},
      {"invalid UTF-8 in BaseLoc", Ofd("<ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"a\xFF.xml\"/></ofd:Pages>"),
       Fast::kDeclined},
      {"reference to code point 0", Ofd("<ofd:Pages><ofd:Page ID=\"&#0;\"/></ofd:Pages>"), Fast::kDeclined},
      {"unknown entity", Ofd("<ofd:Pages><ofd:Page ID=\"&nbsp;\"/></ofd:Pages>"), Fast::kDeclined},
      {"nine attributes",
       Ofd("<ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"a\" a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" "
           "g=\"\"/></ofd:Pages>"),
       Fast::kDeclined},
      {"eight attributes",
       Ofd("<ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"a\" a=\"\" b=\"&amp;\" c=\"\" d=\"\" e=\"\" "
           "f=\"\"/></ofd:Pages>"),
       Fast::kHandled},
      {"xsi:type attribute", Ofd("<ofd:Pages><ofd:Page xmlns:xsi=\"urn:xsi\" xsi:type=\"t\" ID=\"1\"/></ofd:Pages>"),
       Fast::kDeclined},
      {"xml:lang attribute", Ofd("<ofd:Pages><ofd:Page xml:lang=\"zh\" ID=\"1\"/></ofd:Pages>"), Fast::kHandled},
      {"two ID attributes", Ofd("<ofd:Pages><ofd:Page ID=\"1\" ID=\"2\"/></ofd:Pages>"), Fast::kDeclined},
      {"no blank between attributes", Ofd("<ofd:Pages><ofd:Page ID=\"1\"BaseLoc=\"a\"/></ofd:Pages>"), Fast::kDeclined},
      {"single quotes and blanks around =", Ofd("<ofd:Pages><ofd:Page ID = '1' BaseLoc\t=\t'a\"b'/></ofd:Pages>"),
       Fast::kHandled},
      {"two Pages elements", Ofd(p2 + "<ofd:Pages><ofd:Page ID=\"3\"/></ofd:Pages>"), Fast::kDeclined},
      {"self-closing root", "<?xml version=\"1.0\"?><ofd:Document xmlns:ofd=\"" + ns + "\"/>", Fast::kHandled},
      {"self-closing root with a comment after it", "<Document/>\n<!-- end -->\n", Fast::kHandled},
      {"empty root without pages", Ofd("<ofd:CommonData><ofd:MaxUnitID>3</ofd:MaxUnitID></ofd:CommonData>"),
       Fast::kDeclined},
      {"self-closing Pages", Ofd("<ofd:Pages/><ofd:CommonData/>"), Fast::kHandled},
      {"comments everywhere",
       "<?xml version=\"1.0\"?><!-- head --><?pi x?><ofd:Document xmlns:ofd=\"" + ns +
           "\"><!-- a --><ofd:Pages><!-- b --><ofd:Page ID=\"1\"/><!--c--></ofd:Pages></ofd:Document><!-- tail -->",
       Fast::kHandled},
      {"comment with -- before the root", "<!-- a -- b -->" + Ofd(p2), Fast::kDeclined},
      {"CDATA and text inside Pages",
       Ofd("<ofd:Pages>text &amp; <![CDATA[<not a page/>]]><ofd:Page ID=\"1\"/></ofd:Pages>"), Fast::kHandled},
      {"processing instruction inside Pages", Ofd("<ofd:Pages><?x y?><ofd:Page ID=\"1\"/></ofd:Pages>"),
       Fast::kHandled},
      {"document type declaration", "<!DOCTYPE Document>" + Ofd(p2), Fast::kDeclined},
      {"]]> in text between elements", Ofd("]]>" + p2), Fast::kDeclined},
      {"blank before > of end tags",
       "<ofd:Document xmlns:ofd=\"" + ns + "\"><ofd:Pages><ofd:Page ID=\"1\"></ofd:Page ></ofd:Pages\n>" +
           "</ofd:Document >",
       Fast::kHandled},
      {"page content and other children skipped",
       Ofd("<ofd:Pages><ofd:Other><ofd:Page ID=\"9\"/></ofd:Other><ofd:Page ID=\"1\"><ofd:X><ofd:Y a=\"1\"/>"
           "</ofd:X>t</ofd:Page></ofd:Pages>"),
       Fast::kHandled},
      {"256 levels skipped", Ofd(Nested(256) + p2), Fast::kHandled},
      {"257 levels skipped", Ofd(Nested(257) + p2), Fast::kDeclined},
      {"eight namespace declarations on the root",
       "<ofd:Document xmlns:ofd=\"" + ns +
           "\" xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:c=\"urn:c\" xmlns:d=\"urn:d\" xmlns:e=\"urn:e\" "
           "xmlns:f=\"urn:f\" xmlns=\"urn:z\">" +
           p2 + "<a:CommonData/></ofd:Document>",
       Fast::kHandled},
      {"duplicate attribute on the root", "<Document a=\"1\" a=\"2\"><Pages><Page ID=\"1\"/></Pages></Document>",
       Fast::kDeclined},
      {"root that is not Document", "<ofd:OFD xmlns:ofd=\"" + ns + "\"><ofd:Pages/></ofd:OFD>", Fast::kDeclined},
      {"text after the root", Ofd(p2) + "junk", Fast::kDeclined},
      {"bad number outside the page list",
       Ofd(p2 + "<ofd:CommonData><ofd:MaxUnitID>-1</ofd:MaxUnitID></ofd:CommonData>"), Fast::kDeclined},
      {"unbound prefix on a child", Ofd(p2 + "<u:Thing/>"), Fast::kDeclined},
      {"too short", "<Document", Fast::kDeclined},
      {"UTF-16 byte-order mark", std::string("\xFF\xFE<\0D\0o\0c\0/\0>\0", 14), Fast::kDeclined},
  };
}

TEST(DocumentScan, FastPathAgreesWithTheGeneralDecoder) {
  const platform::Context ctx;
  int handled = 0, declined = 0;
  const auto variants = Variants();
  ASSERT_GE(variants.size(), 30u);
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const auto general = General(v.text);
    Document fastDoc;
    auto fast = decodeDocumentFastCore(ctx, v.text, false, &fastDoc);
    ASSERT_TRUE(fast.ok()) << fast.error().Text();
    EXPECT_EQ(fast->handled, v.fast == Fast::kHandled);
    if (fast->handled) {
      ++handled;
      // A text the fast path handles is one the general decoder accepts,
      // with the same record, defaults included.
      ASSERT_TRUE(general.ok()) << general.error().Text();
      EXPECT_TRUE(fastDoc == *general);
      EXPECT_EQ(fast->count, static_cast<int64_t>(general->Pages.Page.size()));
    } else {
      ++declined;
    }
    // The counting mode, where it handles a text the general decoder
    // accepts, counts the same pages.
    auto counted = decodeDocumentFastCore(ctx, v.text, true, nullptr);
    ASSERT_TRUE(counted.ok());
    if (counted->handled && general.ok()) {
      EXPECT_EQ(counted->count, static_cast<int64_t>(general->Pages.Page.size()));
    }
    if (fast->handled) {
      EXPECT_TRUE(counted->handled);
    }

    // The entry point gives the general decoder's outcome either way.
    auto entry = decodeDocumentXMLContext(ctx, v.text);
    ASSERT_EQ(entry.ok(), general.ok()) << (entry.ok() ? general.error().Text() : entry.error().Text());
    if (general.ok()) {
      EXPECT_TRUE(*entry == *general);
    } else {
      EXPECT_EQ(entry.error().Text(), general.error().Text());
    }
  }
  EXPECT_GE(handled, 15);
  EXPECT_GE(declined, 15);
}

TEST(DocumentScan, PageValuesAndDefaults) {
  const platform::Context ctx;
  auto d = decodeDocumentXMLContext(
      ctx, Ofd("<ofd:Pages><ofd:Page ID=\"&#x31;&#x32;\" BaseLoc=\"a\r\nb\tc\"/><ofd:Page/></ofd:Pages>"));
  ASSERT_TRUE(d.ok()) << d.error().Text();
  ASSERT_EQ(d->Pages.Page.size(), 2u);
  EXPECT_EQ(d->Pages.Page[0].ID, "12");
  EXPECT_EQ(d->Pages.Page[0].BaseLoc, "a\nb\tc");
  EXPECT_EQ(d->Pages.Page[1].ID, "");
  EXPECT_EQ(d->Pages.Page[1].BaseLoc, "");

  // A self-closing root: the model's defaults, without the general decoder.
  Document root;
  auto r = decodeDocumentFastCore(ctx, "<ofd:Document xmlns:ofd=\"urn:x\"/>", false, &root);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->handled);
  EXPECT_EQ(r->count, 0);
  EXPECT_EQ(root.XMLName.Space, "urn:x");
  EXPECT_EQ(root.XMLName.Local, "Document");
  const Permissions& p = root.Permissions;
  EXPECT_TRUE(p.Edit && p.Annot && p.Export && p.Signature && p.Watermark && p.PrintScreen && p.Print);
  EXPECT_EQ(p.Copies, -1);
  EXPECT_FALSE(p.ValidPeriod.has_value());
  EXPECT_FALSE(root.hasPermissions);
  EXPECT_FALSE(root.VPreferences.has_value());
}

TEST(DocumentScan, CountingMode) {
  const platform::Context ctx;
  struct Case {
    std::string text;
    bool handled;
    int64_t count;
  };
  const Case cases[] = {
      // Without a page list the count is 0, where full mode declines.
      {Ofd("<ofd:CommonData/>"), true, 0},
      {"<f:Document xmlns:f=\"urn:f\"><f:Pages><f:Page/><Page/><g:Page xmlns:g=\"urn:g\"/><f:Other/></f:Pages>"
       "</f:Document>",
       true, 2},
      // Inside the page list the scanner checks less than the decoder: bad
      // bytes in text still count.
      {Ofd("<ofd:Pages>\xFF<ofd:Page ID=\"1\"/></ofd:Pages>"), true, 1},
      {Ofd("<ofd:Pages><ofd:Page ID=\"&bad;\"/></ofd:Pages>"), false, 0},
      {Ofd(TwoPages() + TwoPages()), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = decodeDocumentFastCore(ctx, c.text, true, nullptr);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->handled, c.handled);
    if (c.handled) {
      EXPECT_EQ(r->count, c.count);
    }
  }
}

TEST(DocumentScan, CancellationIsReportedNotDeclined) {
  std::string pages = "<ofd:Pages>";
  for (int i = 0; i < 10000; ++i) pages += "<ofd:Page ID=\"" + std::to_string(i + 1) + "\"/>";
  pages += "</ofd:Pages>";
  const std::string text = Ofd(pages);
  auto [ctx, cancel] = platform::WithCancel(platform::Context());
  // Live: the whole list is read, in both modes.
  auto live = decodeDocumentFastCore(ctx, text, true, nullptr);
  ASSERT_TRUE(live.ok());
  EXPECT_TRUE(live->handled);
  EXPECT_EQ(live->count, 10000);
  cancel(platform::Error());
  for (bool counting : {true, false}) {
    Document d;
    auto r = decodeDocumentFastCore(ctx, text, counting, &d);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(platform::Is(r.error(), platform::Canceled()));
  }
  auto entry = decodeDocumentXMLContext(ctx, text);
  ASSERT_FALSE(entry.ok());
  EXPECT_TRUE(platform::Is(entry.error(), platform::Canceled()));
}

TEST(DocumentScan, PageListTarget) {
  documentPageList list;
  ASSERT_FALSE(platform::xml::Unmarshal(
      Ofd("<ofd:CommonData><ofd:MaxUnitID>x</ofd:MaxUnitID></ofd:CommonData>" + TwoPages()), list));
  // Only the page list is decoded: a bad number elsewhere does not matter.
  ASSERT_EQ(list.Pages.Page.size(), 2u);
  EXPECT_EQ(list.Pages.Page[1].BaseLoc, "Pages/Page_1/Content.xml");
  platform::Error e = platform::xml::Unmarshal("<Doc><Pages/></Doc>", list);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(), "expected Document root, got Doc");
}

}  // namespace
}  // namespace varnel
