// Page headers: the fast prefix path against the streaming decoder on every
// corpus page and on generated pages, both against python's ElementTree,
// the recogniser's answers, the shared store's source rule, preloading and
// the effective page area.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/io.h"
#include "varnel/reader/reader.h"
#include "varnel/reader/reader_internal.h"
#include "varnel/reader/test_util.h"

namespace varnel {
namespace {

using testutil::Entry;

std::unique_ptr<Reader> Open(const std::vector<Entry>& entries, uint16_t method = platform::zip::kDeflate) {
  auto r = testutil::OpenPackage(testutil::BuildZip(entries, method));
  if (!r.ok()) ADD_FAILURE() << r.error().Text();
  return r.ok() ? std::move(r).value() : nullptr;
}

// The header as the streaming decoder reads it from bytes.
platform::Result<PageContent> Streamed(const std::string& part) {
  platform::BytesReader b(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(part.data()), part.size()));
  return parsePageHeaderReaderContext(platform::Context(), b);
}

// Only the header fields: what both readers fill.
bool SameHeader(const PageContent& a, const PageContent& b) {
  return a.Area == b.Area && a.Template == b.Template && a.PageRes == b.PageRes && a.Content.Layer.empty() &&
         b.Content.Layer.empty() && a.ID.empty() && b.ID.empty();
}

// Every page of every corpus package: the preloading scanner (fast path
// where it can) and the streaming decoder give one header, and it is the
// header ElementTree reads.
TEST(PageHeadersCorpus, FastAndStreamingAgreeWithPython) {
  const platform::Context ctx;
  int64_t pages = 0, fast = 0;
  const std::string skipped = testutil::ForEachCorpusReader([&](const std::string& p, const nlohmann::json& want, Reader& r) {
    ASSERT_TRUE(r.docStructureContext(ctx).ok());
    pageHeaderScanner scanner;
    for (const auto& page : want["pages"]) {
      if (page.contains("error")) continue;
      const std::string path = page["path"];
      SCOPED_TRACE(path);
      auto viaScanner = scanner.parse(ctx, r, path);
      ASSERT_TRUE(viaScanner.ok()) << viaScanner.error().Text();
      auto streamed = r.parsePageHeaderStreamContext(ctx, path);
      ASSERT_TRUE(streamed.ok()) << streamed.error().Text();
      EXPECT_TRUE(SameHeader(*viaScanner, *streamed));
      PageArea area;
      for (const auto& [box, value] : page["area"].items()) {
        if (box == "PhysicalBox") area.PhysicalBox = value;
        if (box == "ApplicationBox") area.ApplicationBox = value;
        if (box == "ContentBox") area.ContentBox = value;
        if (box == "BleedBox") area.BleedBox = value;
      }
      EXPECT_EQ(streamed->Area, area);
      std::vector<Template> templates;
      for (const auto& t : page["templates"]) templates.push_back({t[0], t[1]});
      EXPECT_EQ(streamed->Template, templates);
      EXPECT_EQ(streamed->PageRes, page["pageres"].get<std::vector<std::string>>());
      ++pages;
    }
    fast += scanner.fastHits();
  });
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  EXPECT_GT(pages, 50);
  // The corpus is written plainly: the fast path serves most pages.
  EXPECT_GT(fast * 2, pages);
}

// Generated pages, each stored and deflated: the scanner's header (or
// error) is the streaming decoder's; `fast` says whether the prefix path
// answers.
TEST(PageHeaders, GeneratedPagesTakeTheRightPath) {
  const std::string ns = "xmlns:ofd=\"http://www.ofdspec.org/2016\"";
  const std::string area = "<ofd:Area><ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox></ofd:Area>";
  std::string longRes;
  for (int i = 0; i < 200; ++i) longRes += "<ofd:PageRes>Res/res_" + std::to_string(i) + ".xml</ofd:PageRes>";
  struct Case {
    const char* name;
    std::string part;
    bool fast;
  };
  const Case cases[] = {
      {"first child is Content", "<ofd:Page " + ns + "><ofd:Content><ofd:Layer/></ofd:Content></ofd:Page>", true},
      {"plain prefix, no namespace", "<Page><Content/></Page>", true},
      {"self-closing root", "<ofd:Page " + ns + "/>", false},
      {"header with children", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ofd:Page " + ns + ">" + area +
                                   "<ofd:Template TemplateID=\"2\" ZOrder=\"Background\"/>"
                                   "<ofd:PageRes>Res/a.xml</ofd:PageRes><ofd:Content/></ofd:Page>",
       true},
      {"comment in the prefix", "<ofd:Page " + ns + "><!-- c -->" + area + "<ofd:Content/></ofd:Page>", false},
      {"xmlns on Content", "<ofd:Page " + ns + ">" + area + "<ofd:Content xmlns:x=\"urn:x\"/></ofd:Page>", false},
      {"PageRes beyond the prefix", "<ofd:Page " + ns + ">" + longRes + "<ofd:Content/></ofd:Page>", false},
      {"header children after Content do not count",
       "<ofd:Page " + ns + "><ofd:Content/>" + area + "<ofd:PageRes>x.xml</ofd:PageRes></ofd:Page>", true},
      {"foreign Area ignored, namespaced TemplateID dropped",
       "<ofd:Page " + ns + " xmlns:x=\"urn:x\"><x:Area><x:PhysicalBox>1 1 1 1</x:PhysicalBox></x:Area>"
       "<ofd:Template x:TemplateID=\"9\" ZOrder=\"Foreground\"/><ofd:Content/></ofd:Page>",
       true},
      {"root in a foreign namespace", "<p:Page xmlns:p=\"urn:p\"><p:Area><p:ContentBox>1 2 3 4</p:ContentBox>"
                                      "</p:Area><p:Content/></p:Page>",
       false},
      {"another encoding declared", "<?xml version=\"1.0\" encoding=\"GBK\"?><Page><Content/></Page>", false},
      {"unquoted attribute on the root", "<Page a=b><Content/></Page>", false},
      {"wrong root", "<FixedPage><Content/></FixedPage>", false},
      {"processing instruction between children",
       "<ofd:Page " + ns + ">" + area + "<?pi x?><ofd:Content/></ofd:Page>", false},
  };
  const platform::Context ctx;
  for (const uint16_t method : {platform::zip::kStore, platform::zip::kDeflate}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (method == platform::zip::kStore ? " (stored)" : " (deflated)"));
      auto r = Open({{"OFD.xml", testutil::kSingleDocOFD}, {"Doc_0/Document.xml", testutil::PagedDocumentXML(1)}, {"Doc_0/Pages/Page_0/Content.xml", c.part}},
                    method);
      ASSERT_NE(r, nullptr);
      pageHeaderScanner scanner;
      auto viaScanner = scanner.parse(ctx, *r, "Doc_0/Pages/Page_0/Content.xml");
      auto streamed = Streamed(c.part);
      EXPECT_EQ(scanner.fastHits(), c.fast ? 1 : 0);
      ASSERT_EQ(viaScanner.ok(), streamed.ok());
      if (!streamed.ok()) {
        EXPECT_EQ(viaScanner.error().Text(), streamed.error().Text());
        continue;
      }
      EXPECT_TRUE(SameHeader(*viaScanner, *streamed));
    }
  }

  // What the streaming decoder makes of a few of them.
  auto h = Streamed(cases[3].part);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->Area.PhysicalBox, "0 0 210 297");
  EXPECT_EQ(h->Template, (std::vector<Template>{{"2", "Background"}}));
  EXPECT_EQ(h->PageRes, std::vector<std::string>{"Res/a.xml"});
  h = Streamed(cases[6].part);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->PageRes.size(), 200u);
  h = Streamed(cases[7].part);
  ASSERT_TRUE(h.ok());
  EXPECT_TRUE(h->Area.PhysicalBox.empty());
  EXPECT_TRUE(h->PageRes.empty());
  h = Streamed(cases[8].part);
  ASSERT_TRUE(h.ok());
  EXPECT_TRUE(h->Area.PhysicalBox.empty());
  EXPECT_EQ(h->Template, (std::vector<Template>{{"", "Foreground"}}));
  h = Streamed(cases[9].part);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->Area.ContentBox, "1 2 3 4");
  EXPECT_EQ(Streamed(cases[12].part).error().Text(), "expected Page root, got FixedPage");
}

TEST(PageHeaders, RecogniserAnswers) {
  struct Case {
    std::string prefix;
    bool complete, noChild;
  };
  const Case cases[] = {
      {"", false, false},
      {"\xEF\xBB\xBF  <Page>\n <Content>", true, true},
      {"<Page><Content", false, false},                       // content tag cut off
      {"<Page></Page>", true, true},
      {"<Page></Page", false, false},
      {"<Page><ofd:Content/></Page>", true, false},           // the other form's Content is a child
      {"<ofd:Page><Area><B>1</B></Area></ofd:Page >", true, false},
      {"<Page><Area><B>1</ B></Area></Page>", false, false},  // end tag name must follow "</"
      {"<Page>text<Content/>", false, false},                 // text at the root level
      {"<Page><Area x='a<b'/><Content/>", false, false},      // "<" inside a quoted value
      {"<Page><Area x=\"1\"/><Content/>", true, false},
      {"<?xml version=\"1.0\"?><Page><Content/>", true, true},
      {"<?xml version=\"1.1\"?><Page><Content/>", false, false},
      {"<?xmlfoo?><Page><Content/>", false, false},
      {"<Pages><Content/>", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    const fastPageHeader got = scanFastPageHeader(c.prefix);
    EXPECT_EQ(got.complete, c.complete);
    if (c.complete) {
      EXPECT_EQ(got.noChild, c.noChild);
    }
  }
  EXPECT_EQ(scanXMLTagEnd("<a b='>'>", 0).next, 9u);
  EXPECT_TRUE(scanXMLTagEnd("<a/>", 0).selfClosing);
  EXPECT_FALSE(scanXMLTagEnd(">", 0).selfClosing);
  EXPECT_FALSE(scanXMLTagEnd("<a b='x", 0).found);
}

TEST(PageHeaders, StoreHonoursTheSourceAndPreloadingItsThresholds) {
  std::vector<Entry> entries = {{"OFD.xml", testutil::kSingleDocOFD}, {"Doc_0/Document.xml", testutil::PagedDocumentXML(40)}};
  for (int i = 0; i < 40; ++i)
    entries.push_back({"Doc_0/Pages/Page_" + std::to_string(i) + "/Content.xml",
                       "<Page><Area><PhysicalBox>0 0 " + std::to_string(i) + " 1</PhysicalBox></Area><Content/></Page>"});
  auto r = Open(entries);
  ASSERT_NE(r, nullptr);
  const platform::Context ctx;
  auto d = r->docStructureContext(ctx);
  ASSERT_TRUE(d.ok());
  const std::vector<Page>& pages = (*d)->Pages.Page;

  // Fewer than 32 pages: nothing is preloaded.
  ASSERT_FALSE(r->preloadPageHeadersContext(ctx, std::span<const Page>(pages.data(), 31)));
  EXPECT_EQ(readerInternal::state(*r).pageHeaders->size(), 0u);
  ASSERT_FALSE(r->preloadPageHeadersContext(ctx, pages));
  EXPECT_EQ(readerInternal::state(*r).pageHeaders->size(), 40u);
  EXPECT_EQ(pageHeaderWorkers(40, 8), 2u);
  EXPECT_EQ(pageHeaderWorkers(200, 8), 8u);
  EXPECT_EQ(pageHeaderWorkers(200, 1), 1u);

  // A stored header read from the archive is not used while the part is held
  // in memory, and the reverse.
  const std::string path = "Doc_0/Pages/Page_5/Content.xml";
  auto h = r->readPageHeaderContext(ctx, "6", "Pages/Page_5/Content.xml");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->Area.PhysicalBox, "0 0 5 1");
  const std::string mem = "<Page><Area><PhysicalBox>9 9 9 9</PhysicalBox></Area></Page>";
  readerInternal::state(*r).files[path] = std::make_shared<const std::vector<uint8_t>>(mem.begin(), mem.end());
  h = r->readPageHeaderContext(ctx, "6", "Pages/Page_5/Content.xml");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->Area.PhysicalBox, "9 9 9 9");
  readerInternal::state(*r).files.erase(path);
  EXPECT_FALSE(readerInternal::state(*r).pageHeaders->get(path, nullptr, false).has_value());
  h = r->readPageHeaderContext(ctx, "6", "Pages/Page_5/Content.xml");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->Area.PhysicalBox, "0 0 5 1");

  // A cancelled preload stores nothing and says so.
  readerInternal::state(*r).pageHeaders = std::make_shared<pageHeaderStore>();
  auto [cctx, cancel] = platform::WithCancel(platform::Context());
  cancel(platform::Error());
  EXPECT_TRUE(platform::Is(r->preloadPageHeadersContext(cctx, pages), platform::Canceled()));
  EXPECT_EQ(readerInternal::state(*r).pageHeaders->size(), 0u);
}

TEST(PageHeaders, EffectivePageArea) {
  const std::string common =
      "<ofd:PageArea><ofd:PhysicalBox>0 0 100 100</ofd:PhysicalBox><ofd:BleedBox>1 1 1 1</ofd:BleedBox>"
      "</ofd:PageArea><ofd:TemplatePage ID=\"01\" BaseLoc=\"Tpls/T1.xml\"/>"
      "<ofd:TemplatePage ID=\"2\" BaseLoc=\"Tpls/T2.xml\"/>";
  auto r = Open({{"OFD.xml", testutil::kSingleDocOFD},
                 {"Doc_0/Document.xml", testutil::PagedDocumentXML(1, common)},
                 {"Doc_0/Tpls/T1.xml", "<Page><Area><ContentBox>5 5 5 5</ContentBox></Area><Content/></Page>"},
                 {"Doc_0/Tpls/T2.xml", "<Page><Area><PhysicalBox>0 0 7 7</PhysicalBox>"
                                       "<ContentBox>6 6 6 6</ContentBox></Area><Content/></Page>"}});
  ASSERT_NE(r, nullptr);
  const platform::Context ctx;
  ASSERT_TRUE(r->docStructureContext(ctx).ok());
  // The first template gives only a ContentBox, the second the PhysicalBox:
  // the document default is not consulted.
  const std::vector<Template> both = {{"1", "Background"}, {"2", "Background"}};
  auto a = r->resolvePageAreaContext(ctx, both, PageArea{});
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->PhysicalBox, "0 0 7 7");
  EXPECT_EQ(a->ContentBox, "5 5 5 5");
  EXPECT_TRUE(a->BleedBox.empty());
  // No template gives a PhysicalBox: the document default fills the rest.
  a = r->resolvePageAreaContext(ctx, std::vector<Template>{{"1", ""}, {"9", ""}}, PageArea{});
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->PhysicalBox, "0 0 100 100");
  EXPECT_EQ(a->ContentBox, "5 5 5 5");
  EXPECT_EQ(a->BleedBox, "1 1 1 1");
  // A page with its own PhysicalBox keeps its area as it is.
  PageArea own;
  own.PhysicalBox = " 0 0 1 1";
  a = r->resolvePageAreaContext(ctx, both, own);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, own);
}

}  // namespace
}  // namespace varnel
