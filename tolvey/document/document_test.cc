// The reader on packages built in the test: the fixed structure, page
// headers, document structure, links, core properties and closing.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "internal/platform/format.h"
#include "tolvey/document/fixed.h"
#include "tolvey/document/reader.h"
#include "tolvey/package/testing.h"

namespace tolvey {
namespace {

using namespace tolvey::testing;

const std::string kNS = "http://schemas.microsoft.com/xps/2005/06";

struct Pkg {
  PackageSpec spec;
  std::vector<std::pair<std::string, std::string>> replace;  // part name -> new content
  std::vector<ZipEntrySpec> extra;
  std::string bytes() const {
    ZipSpec z;
    z.entries = PackageEntries(spec);
    for (const auto& [name, data] : replace)
      for (auto& e : z.entries)
        if (e.name == name) e.data = data;
    for (const auto& e : extra) z.entries.push_back(e);
    return BuildZip(z);
  }
};

platform::Result<std::unique_ptr<Reader>> open(const Pkg& p, const ReaderOptions* options = nullptr) {
  const std::string b = p.bytes();
  return Reader::NewReader(platform::Context(), StringSource(b), static_cast<int64_t>(b.size()), options);
}

std::string openError(const Pkg& p, const ReaderOptions* options = nullptr) {
  auto r = open(p, options);
  return r.ok() ? "ok" : r.error().Text();
}

std::string page(const std::string& attrs, const std::string& body = "") {
  return "<FixedPage xmlns=\"" + kNS + "\" " + attrs + ">" + body + "</FixedPage>";
}

TEST(FixedMarkup, Rules) {
  auto check = [](const std::string& xml) {
    auto tree = decodeXMLContext(xml, platform::Context(), DefaultLimits());
    if (!tree.ok()) return tree.error().Text();
    platform::Error e = validateFixedStructureElement(tree->get(), Format::kXPS, true);
    if (e) return e.Text();
    std::set<std::string> seen;
    e = validateFixedNamesSeen(**tree, Format::kXPS, seen);
    return e ? e.Text() : std::string("ok");
  };
  struct Case {
    std::string xml, want;
  } cases[] = {
      {page("Width=\"816\" Height=\"1056\" xml:lang=\"en-US\""), "ok"},
      {page("Width=\"816\" Height=\"1056\""), "invalid document: missing xml:lang on FixedPage"},
      {page("Width=\"816\" Height=\"1056\" xml:lang=\"en_US\""), "invalid document: invalid xml:lang on FixedPage"},
      {page("Width=\"816\" Height=\"1056\" xml:lang=\"\""), "invalid document: invalid xml:lang on FixedPage"},
      {page("Width=\"816\" xml:lang=\"en\""), "invalid document: missing Height on FixedPage"},
      {page("Width=\"816\" Height=\"1\" xml:lang=\"en\" xml:space=\"preserve\""),
       "invalid document: unexpected attribute {http://www.w3.org/XML/1998/namespace}space on FixedPage"},
      {page("Width=\"1\" Height=\"1\" xml:lang=\"en\"", "<Path/><FixedPage.Resources><ResourceDictionary/></FixedPage.Resources>"),
       "invalid document: page resources must precede drawing elements"},
      {page("Width=\"1\" Height=\"1\" xml:lang=\"en\"", "<FixedPage.Resources/>"),
       "invalid document: invalid child count in FixedPage.Resources"},
      {page("Width=\"1\" Height=\"1\" xml:lang=\"en\"", "<Path Name=\"a1\"/><Canvas><Path Name=\" a1 \"/></Canvas>"),
       "invalid document: invalid or duplicate Name \" a1 \" on Path"},
      {page("Width=\"1\" Height=\"1\" xml:lang=\"en\"",
            "<FixedPage.Resources><ResourceDictionary><Canvas Name=\"c\"/></ResourceDictionary></FixedPage.Resources>"),
       "invalid document: invalid or duplicate Name \"c\" on Canvas"},
      {page("Width=\"1\" Height=\"1\" xml:lang=\"en\"", "<Glyphs/>text"), "invalid document: unexpected text in FixedPage"},
      {"<FixedDocument xmlns=\"" + kNS + "\"/>", "invalid document: invalid child count in FixedDocument"},
      {"<FixedDocument xmlns=\"" + kNS + "\"><PageContent Source=\"a\"><PageContent.LinkTargets><LinkTarget Name=\"x\"/>"
       "</PageContent.LinkTargets><PageContent.LinkTargets><LinkTarget Name=\"y\"/></PageContent.LinkTargets></PageContent></FixedDocument>",
       "invalid document: invalid child count in PageContent"},
      {"<FixedDocument xmlns=\"" + kNS + "\"><PageContent Source=\"a\" xml:lang=\"en\"/></FixedDocument>",
       "invalid document: unexpected attribute {http://www.w3.org/XML/1998/namespace}lang on PageContent"},
      {"<FixedDocument xmlns=\"" + kNS + "\"><PageContent Source=\"a\"><PageContent.LinkTargets><LinkTarget Name=\"x\"/>"
       "<LinkTarget Name=\"x\"/></PageContent.LinkTargets></PageContent></FixedDocument>",
       "invalid document: invalid or duplicate Name \"x\" on LinkTarget"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.xml), c.want) << c.xml;
  for (const char* yes : {"zh-Hans-CN", "x-klingon", "en"}) EXPECT_TRUE(fixedLanguageTag(yes)) << yes;
  for (const char* no : {"-en", "en-", "123", "abcdefghi", "en--us", ""}) EXPECT_FALSE(fixedLanguageTag(no)) << no;
  for (const char* yes : {"_a", "a1", "a\xCC\x81", "\xE4\xB8\xAD"}) EXPECT_TRUE(fixedNamePattern(yes)) << yes;
  for (const char* no : {"1a", "a-b", "a.b", "a:b", ""}) EXPECT_FALSE(fixedNamePattern(no)) << no;
}

TEST(Sequence, OpeningRules) {
  Pkg two;
  two.spec.pages = 2;
  auto r = open(two);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ((*r)->format(), Format::kXPS);
  EXPECT_EQ((*r)->PageCount(), 2);
  EXPECT_EQ(FormatString((*r)->format()), "xps");

  Pkg both;
  both.replace = {{"_rels/.rels",
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"R1\" Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\" Target=\"/FixedDocumentSequence.fdseq\"/>"
                   "<Relationship Id=\"R2\" Type=\"http://schemas.openxps.org/oxps/v1.0/fixedrepresentation\" Target=\"/FixedDocumentSequence.fdseq\"/>"
                   "</Relationships>"}};
  EXPECT_EQ(openError(both), "invalid document: multiple fixed representations");

  Pkg dupDoc;
  dupDoc.replace = {{"FixedDocumentSequence.fdseq",
                     "<FixedDocumentSequence xmlns=\"" + kNS + "\"><DocumentReference Source=\"Documents/1/FixedDocument.fdoc\"/>"
                     "<DocumentReference Source=\"documents/1/fixeddocument.FDOC\"/></FixedDocumentSequence>"}};
  EXPECT_EQ(openError(dupDoc), "/FixedDocumentSequence.fdseq <DocumentReference>: invalid document: duplicate document "
                               "reference /documents/1/fixeddocument.FDOC");

  Pkg dupPage;
  dupPage.replace = {{"Documents/1/FixedDocument.fdoc",
                      "<FixedDocument xmlns=\"" + kNS + "\"><PageContent Source=\"Pages/1.fpage\"/><PageContent Source=\"Pages/1.FPAGE\"/></FixedDocument>"}};
  EXPECT_EQ(openError(dupPage), "/Documents/1/FixedDocument.fdoc <PageContent>: invalid document: duplicate page "
                                "reference /Documents/1/Pages/1.FPAGE");

  Pkg badWidth;
  badWidth.replace = {{"Documents/1/FixedDocument.fdoc",
                       "<FixedDocument xmlns=\"" + kNS + "\"><PageContent Source=\"Pages/1.fpage\" Width=\"0.5\"/></FixedDocument>"}};
  EXPECT_EQ(openError(badWidth), "/Documents/1/FixedDocument.fdoc <PageContent>: invalid document: invalid Width");

  Pkg emptySource;
  emptySource.replace = {{"Documents/1/FixedDocument.fdoc",
                          "<FixedDocument xmlns=\"" + kNS + "\"><PageContent Source=\"\"/></FixedDocument>"}};
  EXPECT_EQ(openError(emptySource), "/Documents/1/FixedDocument.fdoc <PageContent>: invalid document: missing Source");

  Pkg oxpsWithXpsDoc;
  oxpsWithXpsDoc.spec.openXPS = true;
  oxpsWithXpsDoc.replace = {{"Documents/1/FixedDocument.fdoc",
                             "<FixedDocument xmlns=\"" + kNS + "\"><PageContent Source=\"Pages/1.fpage\"/></FixedDocument>"}};
  EXPECT_EQ(openError(oxpsWithXpsDoc), "/Documents/1/FixedDocument.fdoc: unsupported feature: element namespace \"" + kNS + "\"");

  Pkg typed;
  typed.spec.extraTypes = "<Override PartName=\"/Documents/1/FixedDocument.fdoc\" "
                          "ContentType=\"APPLICATION/VND.MS-PACKAGE.XPS-FIXEDDOCUMENT+XML\"/>";
  EXPECT_EQ(openError(typed), "ok");
  typed.spec.extraTypes = "<Override PartName=\"/Documents/1/FixedDocument.fdoc\" "
                          "ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml; charset=utf-8\"/>";
  EXPECT_EQ(openError(typed), "/Documents/1/FixedDocument.fdoc: invalid document: unexpected content type "
                              "\"application/vnd.ms-package.xps-fixeddocument+xml; charset=utf-8\"");

  // Exactly MaxPageCount pages open; one more does not.
  ReaderOptions three;
  three.limits.MaxPageCount = 3;
  Pkg threePages;
  threePages.spec.pages = 3;
  EXPECT_EQ(openError(threePages, &three), "ok");
  threePages.spec.pages = 4;
  EXPECT_EQ(openError(threePages, &three), "resource limit exceeded: page count");

  ReaderOptions badLimits;
  badLimits.limits.MaxXMLDepth = -1;
  EXPECT_EQ(openError(two, &badLimits), "invalid document: limits must be positive");
  EXPECT_EQ(Reader::NewReader(platform::Context(), StringSource("x"), -1, nullptr).error().Text(),
            "invalid document: invalid input");
}

TEST(Sequence, DocumentsAndWarnings) {
  Pkg p;
  p.spec.pages = 2;
  p.replace = {{"Documents/1/FixedDocument.fdoc",
                "<FixedDocument xmlns=\"" + kNS + "\"><PageContent Source=\"Pages/1.fpage\" Width=\" 816 \">"
                "<PageContent.LinkTargets><LinkTarget Name=\" a \"/><LinkTarget Name=\"b\"/></PageContent.LinkTargets>"
                "</PageContent><PageContent Source=\"Pages/2.fpage\"/></FixedDocument>"}};
  p.extra.push_back(Entry("readme.txt", "untyped"));
  std::vector<Diagnostic> warnings;
  ReaderOptions lenient;
  lenient.Warning = [&](const Diagnostic& d) { warnings.push_back(d); };
  auto r = open(p, &lenient);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].Part, "/readme.txt");
  auto d = (*r)->Document(0);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->Pages[0].Width, 816);
  EXPECT_EQ(d->Pages[0].LinkTargets, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(d->Pages[1].Width, 0);
  d->Pages.clear();  // a copy
  EXPECT_EQ((*r)->Document(0)->Pages.size(), 2u);
  EXPECT_EQ((*r)->Document(-1).error().Text(), "invalid document: document index out of range: -1");
  EXPECT_EQ((*r)->Document(1).error().Text(), "invalid document: document index out of range: 1");
  // Strict: the untyped part fails the open.
  EXPECT_EQ(openError(p), "invalid document: no content type for \"/readme.txt\"");
  // No warning when the sequence fails.
  warnings.clear();
  Pkg broken = p;
  broken.replace.push_back({"FixedDocumentSequence.fdseq", "<FixedDocumentSequence xmlns=\"" + kNS + "\"/>"});
  EXPECT_FALSE(open(broken, &lenient).ok());
  EXPECT_TRUE(warnings.empty());
}

TEST(Pages, Headers) {
  Pkg p;
  p.spec.pages = 4;
  p.replace = {
      {"Documents/1/Pages/1.fpage", page("Width=\"816\" Height=\"1056\" xml:lang=\" en-US \" ContentBox=\"48,48,720,960\" Name=\" P1 \"")},
      {"Documents/1/Pages/2.fpage", page("Width=\"816\" Height=\"1056\" xml:lang=\"en\" BleedBox=\"-9.6,-9.6,835.2,1075.2\"")},
      {"Documents/1/Pages/3.fpage", page("Width=\"816\" Height=\"1056\" xml:lang=\"en\" BleedBox=\"0,0,800,1056\"")},
      {"Documents/1/Pages/4.fpage", page("Width=\"816\" Height=\"1056\" xml:lang=\"en\" ContentBox=\"-0,0,1,1\"")},
  };
  auto r = open(p);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  const platform::Context ctx;
  auto h1 = (*r)->PageHeader(ctx, 0);
  ASSERT_TRUE(h1.ok()) << h1.error().Text();
  EXPECT_EQ(h1->ContentBox, (Rect{48, 48, 720, 960}));
  EXPECT_TRUE(h1->HasContentBox);
  EXPECT_EQ(h1->BleedBox, (Rect{0, 0, 816, 1056}));
  EXPECT_FALSE(h1->HasBleedBox);
  EXPECT_EQ(h1->Language, "en-US");
  EXPECT_EQ(h1->Name, "P1");
  auto h2 = (*r)->PageHeader(ctx, 1);
  ASSERT_TRUE(h2.ok());
  EXPECT_TRUE(h2->HasBleedBox);
  auto h3 = (*r)->PageHeader(ctx, 2);
  ASSERT_TRUE(h3.ok());
  EXPECT_FALSE(h3->HasBleedBox);
  ASSERT_EQ(h3->Diagnostics.size(), 1u);
  EXPECT_EQ(h3->Diagnostics[0].Attribute, "BleedBox");
  EXPECT_EQ(h3->Diagnostics[0].Message, "invalid page box; page bounds used");
  EXPECT_EQ((*r)->PageHeader(ctx, 3).error().Text(),
            "/Documents/1/Pages/4.fpage <FixedPage>: ContentBox: invalid document: negative sign in page box");
  EXPECT_EQ((*r)->PageHeader(ctx, 4).error().Text(), "invalid document: page index out of range: 4");
  EXPECT_EQ((*r)->PageHeader(ctx, -1).error().Text(), "invalid document: page index out of range: -1");
  // The full load adds the scene: an empty page has no elements, and its
  // resource graph holds the page alone.
  auto full = (*r)->Page(ctx, 0);
  ASSERT_TRUE(full.ok()) << full.error().Text();
  EXPECT_TRUE(full->Elements.empty());
  EXPECT_FALSE(full->Resources);
  ASSERT_TRUE(full->resources);
  EXPECT_EQ(full->resources->PagePart, "/Documents/1/Pages/1.fpage");
  EXPECT_EQ(full->resources->Nodes.size(), 1u);

  EXPECT_EQ(parsePageBox("1,2,3", false).error().Text(), "invalid document: expected four page box coordinates");
  EXPECT_EQ(parsePageBox("1,2,3,4,5", false).error().Text(), "invalid document: expected four page box coordinates");
  EXPECT_EQ(parsePageBox("-1,2,3", false).error().Text(), "invalid document: negative sign in page box");
  EXPECT_EQ(parsePageBox("-1,-2,3,-4", true).error().Text(), "invalid document: negative sign in page box");
  EXPECT_TRUE(parsePageBox("-1,-2,3,4", true).ok());

  // A page whose first start tag is not FixedPage is read whole.
  Pkg wrapped;
  wrapped.replace = {{"Documents/1/Pages/1.fpage",
                      "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
                      "xmlns=\"" + kNS + "\"><mc:Choice Requires=\"x\" xmlns:x=\"" + kNS + "\">" +
                          page("Width=\"10\" Height=\"20\" xml:lang=\"en\"") +
                          "</mc:Choice></mc:AlternateContent>"}};
  auto w = open(wrapped);
  ASSERT_TRUE(w.ok()) << w.error().Text();
  auto wh = (*w)->PageHeader(ctx, 0);
  ASSERT_TRUE(wh.ok()) << wh.error().Text();
  EXPECT_EQ(wh->Height, 20);
  Pkg empty;
  empty.replace = {{"Documents/1/Pages/1.fpage", ""}};
  auto e = open(empty);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ((*e)->PageHeader(ctx, 0).error().Text(), "/Documents/1/Pages/1.fpage: invalid document: empty XML");
}

TEST(Pages, ScenesWithRemoteDictionariesAndProfiles) {
  const std::string key = kNS + "/resourcedictionary-key";
  const std::string dict = "<ResourceDictionary xmlns=\"" + kNS + "\" xmlns:x=\"" + key +
                           "\"><SolidColorBrush x:Key=\"R\" Color=\"#0000FF\"/></ResourceDictionary>";
  Pkg p;
  p.spec.pages = 2;
  p.spec.extraTypes =
      "<Default Extension=\"dict\" ContentType=\"application/vnd.ms-package.xps-resourcedictionary+xml\"/>"
      "<Default Extension=\"icc\" ContentType=\"Application/Vnd.Ms-Color.IccProfile\"/>"
      "<Default Extension=\"txt\" ContentType=\"text/plain\"/>"
      "<Override PartName=\"/Resources/p.icm\" ContentType=\"application/vnd.ms-color.iccprofile;v=1\"/>";
  p.spec.extraParts = {{"Resources/d.dict", dict}, {"Resources/wrong.txt", dict}, {"Resources/p.icc", "ICC!"},
                       {"Resources/p.icm", "ICC?"},
                       {"Documents/1/Pages/_rels/1.fpage.rels",
                        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"d\" Type=\"" + kNS + "/required-resource\" Target=\"/Resources/d.dict\"/>"
                        "</Relationships>"}};
  p.replace = {{"Documents/1/Pages/1.fpage",
                page("Width=\"816\" Height=\"1056\" xml:lang=\"en\"",
                     "<FixedPage.Resources><ResourceDictionary Source=\"../../../Resources/d.dict\"/>"
                     "</FixedPage.Resources><Path Fill=\"{StaticResource R}\"/><Path Fill=\"#FF0000\"/>"
                     "<Path Fill=\"#FF0000\"/>")},
               {"Documents/1/Pages/2.fpage",
                page("Width=\"816\" Height=\"1056\" xml:lang=\"en\"",
                     "<FixedPage.Resources><ResourceDictionary Source=\"/Resources/wrong.txt\"/></FixedPage.Resources>")}};
  auto r = open(p);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  const platform::Context ctx;
  auto first = (*r)->Page(ctx, 0);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  ASSERT_EQ(first->Elements.size(), 3u);
  const Path* remote = asPath(first->Elements[0].get());
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->Fill->Part, "/Resources/d.dict");
  EXPECT_EQ(first->Resources->Source, "/Resources/d.dict");
  EXPECT_EQ(first->resources->RemoteParts, (std::vector<std::string>{"/Resources/d.dict"}));
  // Plain page reading keeps one brush per colour attribute; the walk's
  // loading shares them.
  EXPECT_NE(asPath(first->Elements[1].get())->Fill.get(), asPath(first->Elements[2].get())->Fill.get());
  auto again = (*r)->readPageHeader(0, ctx);
  ASSERT_TRUE(again.ok());
  ASSERT_FALSE((*r)->readPageSceneContentMode(*again, true, ctx));
  EXPECT_EQ(asPath(again->Elements[1].get())->Fill.get(), asPath(again->Elements[2].get())->Fill.get());
  EXPECT_EQ((*r)->Page(ctx, 1).error().Text(),
            "/Resources/wrong.txt: invalid document: unexpected resource dictionary content type \"text/plain\"");

  auto icc = (*r)->ColorProfileFrom(ctx, "/Documents/1/Pages/1.fpage", "../../../Resources/p.icc");
  ASSERT_TRUE(icc.ok()) << icc.error().Text();
  EXPECT_EQ(std::string(icc->begin(), icc->end()), "ICC!");
  EXPECT_TRUE((*r)->ColorProfileFrom(ctx, "", "Resources/p.icc").ok());
  EXPECT_EQ((*r)->ColorProfileFrom(ctx, "", "/Resources/p.icm").error().Text(),
            "/Resources/p.icm: invalid document: unexpected color profile content type "
            "\"application/vnd.ms-color.iccprofile;v=1\"");
  EXPECT_EQ((*r)->ColorProfileFrom(ctx, "", "/Resources/d.dict").error().Text(),
            "/Resources/d.dict: invalid document: unexpected color profile content type "
            "\"application/vnd.ms-package.xps-resourcedictionary+xml\"");
  EXPECT_TRUE(platform::Is((*r)->ColorProfileFrom(ctx, "", "/none.icc").error(), ErrPartNotFound()));
  ASSERT_FALSE((*r)->Close());
  EXPECT_TRUE((*r)->ColorProfileFrom(ctx, "", "/Resources/p.icc").error().SameAs(ErrReaderClosed()));
}

TEST(Links, Resolution) {
  Pkg p;
  p.spec.pages = 3;
  p.replace = {{"Documents/1/FixedDocument.fdoc",
                "<FixedDocument xmlns=\"" + kNS + "\"><PageContent Source=\"Pages/1.fpage\"/>"
                "<PageContent Source=\"Pages/2.fpage\"><PageContent.LinkTargets><LinkTarget Name=\"two\"/>"
                "</PageContent.LinkTargets></PageContent><PageContent Source=\"Pages/3.fpage\"/></FixedDocument>"}};
  p.extra.push_back(Entry("img.png", "png"));
  p.spec.extraTypes = "<Default Extension=\"png\" ContentType=\"image/png\"/>";
  auto r = open(p);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  const platform::Context ctx;
  const std::string src = "/Documents/1/Pages/1.fpage";
  auto link = [&](const std::string& l) -> std::string {
    auto t = (*r)->ResolveLink(ctx, src, l);
    if (!t.ok()) return t.error().Text();
    return platform::Sprintf("%s|%s|%d|%s|%v", t->URI, t->Part, t->Page, t->Name, t->External);
  };
  struct Case {
    std::string link, want;
  } cases[] = {
      {"  http://example.com/a  ", "http://example.com/a||-1||true"},
      {"//host/x", "//host/x||-1||true"},
      {"/FixedDocumentSequence.fdseq#2", "/FixedDocumentSequence.fdseq#2|/Documents/1/Pages/2.fpage|1||false"},
      {"/FixedDocumentSequence.fdseq#0", "/FixedDocumentSequence.fdseq#0|/Documents/1/Pages/1.fpage|0||false"},
      {"/FixedDocumentSequence.fdseq#4", "/FixedDocumentSequence.fdseq#4|/Documents/1/Pages/1.fpage|0||false"},
      {"/Documents/1/FixedDocument.fdoc", "/Documents/1/FixedDocument.fdoc|/Documents/1/Pages/1.fpage|0||false"},
      {"/Documents/1/FixedDocument.fdoc#2",
       "invalid document: internal page address must target the fixed document sequence"},
      {"3.fpage", "3.fpage|/Documents/1/Pages/3.fpage|2||false"},
      {"3.fpage#x", "invalid document: internal named address must target a fixed document"},
      {"/FixedDocumentSequence.fdseq#nothing", "/FixedDocumentSequence.fdseq#nothing|/Documents/1/Pages/1.fpage|0||false"},
      {"/img.png", "/img.png|/img.png|-1||false"},
      {"/img.png#frag", "/img.png#frag|/img.png|-1||false"},
      {"/absent.fpage", "invalid document: link target part /absent.fpage is absent"},
      {"2.fpage?q", "unsupported feature: query in package link"},
  };
  for (const auto& c : cases) EXPECT_EQ(link(c.link), c.want) << c.link;
  EXPECT_EQ((*r)->ResolveLink(ctx, "/nope.fpage", "http://x").error().Text(),
            "invalid document: link source part /nope.fpage is absent");
  // A named address resolves to the page that declares the name, once that
  // page loads with its scene.
  auto named = (*r)->ResolveLink(ctx, src, "/FixedDocumentSequence.fdseq#two");
  ASSERT_TRUE(named.ok()) << named.error().Text();
  EXPECT_EQ(named->Page, 1);
  EXPECT_EQ(named->Part, "/Documents/1/Pages/2.fpage");
  EXPECT_EQ(named->Name, "two");
  // Page bounds.
  auto bounds = (*r)->ResolveLinkBounds(ctx, src, "/FixedDocumentSequence.fdseq#3");
  ASSERT_TRUE(bounds.ok()) << bounds.error().Text();
  EXPECT_TRUE(bounds->hasBounds);
  EXPECT_EQ(bounds->bounds, (Rect{0, 0, 816, 1056}));
  auto ext = (*r)->ResolveLinkBounds(ctx, src, "mailto:a@b");
  ASSERT_TRUE(ext.ok());
  EXPECT_FALSE(ext->hasBounds);
  ASSERT_TRUE((*r)->Close().ok());
  EXPECT_TRUE((*r)->ResolveLink(ctx, src, "3.fpage").error().SameAs(ErrReaderClosed()));
}

TEST(Links, NamedPageCacheLoadsOncePerPage) {
  Pkg p;
  p.spec.pages = 2;
  p.replace = {{"Documents/1/FixedDocument.fdoc",
                "<FixedDocument xmlns=\"" + kNS + "\"><PageContent Source=\"Pages/1.fpage\"/>"
                "<PageContent Source=\"Pages/2.fpage\"><PageContent.LinkTargets><LinkTarget Name=\"a\"/>"
                "<LinkTarget Name=\"b\"/></PageContent.LinkTargets></PageContent></FixedDocument>"}};
  auto r = open(p);
  ASSERT_TRUE(r.ok());
  std::atomic<int> loads{0};
  (*r)->loadLinkPageForTesting = [&](const platform::Context&, int64_t page) -> platform::Result<namedLinkPageEntryRef> {
    loads.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto e = std::make_shared<namedLinkPageEntry>();
    e->part = (*r)->pages()[static_cast<size_t>(page)].Part;
    e->pageWidth = 816;
    e->pageHeight = 1056;
    return namedLinkPageEntryRef(e);
  };
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      auto t = (*r)->ResolveLink(platform::Context(), "/Documents/1/Pages/1.fpage",
                                 std::string("/FixedDocumentSequence.fdseq#") + (i % 2 ? "a" : "b"));
      if (t.ok() && t->Page == 1 && t->Name == (i % 2 ? "a" : "b")) ok.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(loads.load(), 1);
}

std::string structureRel(const std::string& target) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"S\" Type=\"http://schemas.microsoft.com/xps/2005/06/documentstructure\" Target=\"" +
         target + "\"/></Relationships>";
}

TEST(Structure, OutlineAndStories) {
  const std::string ds = "http://schemas.microsoft.com/xps/2005/06/documentstructure";
  auto withStructure = [&](const std::string& body) {
    Pkg p;
    p.spec.pages = 2;
    p.spec.extraTypes = "<Default Extension=\"struct\" ContentType=\"application/vnd.ms-package.xps-documentstructure+xml\"/>";
    p.extra.push_back(Entry("Documents/1/_rels/FixedDocument.fdoc.rels", structureRel("Structure/doc.struct")));
    p.extra.push_back(Entry("Documents/1/Structure/doc.struct", "<DocumentStructure xmlns=\"" + ds + "\">" + body + "</DocumentStructure>"));
    return p;
  };
  const std::string outline =
      "<DocumentStructure.Outline><DocumentOutline xml:lang=\"en\">"
      "<OutlineEntry OutlineLevel=\" 2 \" OutlineTarget=\" ../FixedDocument.fdoc#x \" Description=\"Two\" xml:lang=\"\"/>"
      "<OutlineEntry OutlineTarget=\"#y\" Description=\"\"/></DocumentOutline></DocumentStructure.Outline>";
  auto read = [&](const std::string& body) -> std::string {
    auto r = open(withStructure(body));
    if (!r.ok()) return "open: " + r.error().Text();
    auto s = (*r)->DocumentStructure(platform::Context(), 0);
    if (!s.ok()) return s.error().Text();
    if (!*s) return "none";
    std::string out = (*s)->Part;
    if ((*s)->Outline)
      for (const auto& e : (*s)->Outline->Entries)
        out += platform::Sprintf("|%d %s %s %s", e.Level, e.Target, e.Description, e.Language ? "[" + *e.Language + "]" : "-");
    for (const auto& st : (*s)->Stories) out += "|story " + st.Name + platform::Sprintf(" %d", st.Fragments.size());
    return out;
  };
  EXPECT_EQ(read(outline + "<Story StoryName=\"s\"><StoryFragmentReference Page=\"2\"/><StoryFragmentReference Page=\"1\"/></Story>"),
            "/Documents/1/Structure/doc.struct|2 ../FixedDocument.fdoc#x Two []|1 #y  -|story s 2");
  const std::string prefix = "/Documents/1/Structure/doc.struct <DocumentStructure>: invalid document: ";
  struct Case {
    std::string body, want;
  } cases[] = {
      {"<Story StoryName=\"s\"><StoryFragmentReference Page=\"1\"/></Story>" + outline,
       "outline must precede stories and occur once"},
      {"<Story StoryName=\"s\"><StoryFragmentReference Page=\"3\"/></Story>", "story page 3 outside its fixed document"},
      {"<Story StoryName=\"s\"><StoryFragmentReference/></Story>", "missing structure attribute Page"},
      {"<Story StoryName=\"s\"><StoryFragmentReference Page=\"1\" FragmentName=\"f\"/><StoryFragmentReference Page=\"1\" FragmentName=\"f\"/></Story>",
       "duplicate fragment name \"f\" in story"},
      {"<Story StoryName=\"s\"><StoryFragmentReference Page=\"1\"/>x</Story>", "document structure node or text"},
      {"<DocumentStructure.Outline><DocumentOutline xml:lang=\"en\"><OutlineEntry OutlineLevel=\"0\" OutlineTarget=\"#a\" "
       "Description=\"d\"/></DocumentOutline></DocumentStructure.Outline>",
       "invalid structure integer OutlineLevel"},
      {"<DocumentStructure.Outline><DocumentOutline xml:lang=\"en\"><OutlineEntry OutlineTarget=\"a b\" "
       "Description=\"d\"/></DocumentOutline></DocumentStructure.Outline>",
       "invalid outline target \"a b\""},
      {"<DocumentStructure.Outline><DocumentOutline xml:lang=\"\"><OutlineEntry OutlineTarget=\"#a\" "
       "Description=\"d\"/></DocumentOutline></DocumentStructure.Outline>",
       "structure element language"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.body), prefix + c.want) << c.body;
  EXPECT_EQ(structureURI("  a \t b  "), "a b");
  EXPECT_TRUE(structureName("a_1\xCC\x81"));
  EXPECT_FALSE(structureName("_a"));
  EXPECT_FALSE(structureName("1a"));
}

TEST(CoreProps, ReadWriteAndRefusals) {
  const std::string cp = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
  auto pkgWith = [&](const std::string& body) {
    Pkg p;
    p.spec.extraTypes = "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>";
    p.replace = {{"_rels/.rels",
                  "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                  "<Relationship Id=\"R1\" Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\" Target=\"/FixedDocumentSequence.fdseq\"/>"
                  "<Relationship Id=\"R2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" Target=\"/docProps/core.xml\"/>"
                  "</Relationships>"}};
    p.extra.push_back(Entry("docProps/core.xml",
                            "<cp:coreProperties xmlns:cp=\"" + cp + "\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                            "xmlns:dcterms=\"http://purl.org/dc/terms/\" xmlns:other=\"urn:other\" "
                            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" + body + "</cp:coreProperties>"));
    return p;
  };
  auto read = [&](const std::string& body, bool relax = false) -> platform::Result<std::optional<CoreProperties>> {
    auto r = open(pkgWith(body));
    if (!r.ok()) return r.error();
    CorePropertiesOptions o{relax};
    return (*r)->CorePropertiesWithOptions(platform::Context(), &o);
  };
  auto ok = read("<dc:title xml:lang=\"\">T &amp; t</dc:title><dc:creator>ATS</dc:creator>"
                 "<dcterms:created xsi:type=\"dcterms:W3CDTF\">  2006-07-11T23:11:41Z\n</dcterms:created>"
                 "<cp:keywords>a <cp:value xml:lang=\"en\">b</cp:value> c</cp:keywords>");
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  ASSERT_TRUE(ok->has_value());
  const CoreProperties& c = **ok;
  EXPECT_EQ(c.Part, "/docProps/core.xml");
  EXPECT_EQ(c.Title, "T & t");
  EXPECT_EQ(c.Created, "2006-07-11T23:11:41Z");
  EXPECT_EQ(c.Languages.at("title"), "");
  EXPECT_EQ(c.Keywords, "a b c");
  ASSERT_EQ(c.KeywordValues.size(), 3u);
  EXPECT_TRUE(c.KeywordValues[0].IsText);
  EXPECT_EQ(c.KeywordValues[1].Language, "en");

  // Written back and read again: the same properties (xml:lang is never written).
  std::string xml;
  ASSERT_FALSE(c.MarshalXML(&xml));
  EXPECT_EQ(xml.find("<dc:title>T &amp; t</dc:title>") != std::string::npos, true);
  EXPECT_EQ(xml.find("<t:created xsi:type=\"t:W3CDTF\">2006-07-11T23:11:41Z</t:created>") != std::string::npos, true);
  auto tree = decodeXMLContent(xml, platform::Context(), DefaultLimits());
  ASSERT_TRUE(tree.ok()) << tree.error().Text();
  auto back = parseCorePropertiesWithOptions(tree->root, tree->content, "/x", false);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  CoreProperties want = c;
  want.Part.clear();
  want.Languages.clear();
  want.KeywordValues.clear();  // written as their joined text
  EXPECT_EQ(*back, want);

  CoreProperties month13;
  month13.Modified = "2024-13-01";
  std::string none = "untouched";
  EXPECT_EQ(month13.MarshalXML(&none).Text(), "invalid document: core property modified date declaration");
  EXPECT_EQ(none, "untouched");
  CoreProperties langless;
  langless.Languages["category"] = "en";
  langless.Category = "c";
  EXPECT_EQ(langless.MarshalXML(&none).Text(), "invalid document: xml:lang not allowed on core property \"category\"");

  const std::string part = "/docProps/core.xml: invalid document: ";
  struct Case {
    std::string body, want;
  } cases[] = {
      {"<dc:title>a</dc:title><dc:title>b</dc:title>",
       "unknown, repeated or nested core property {http://purl.org/dc/elements/1.1/}title"},
      {"<other:x/>", "unknown, repeated or nested core property {urn:other}x"},
      {"<dcterms:created>2006</dcterms:created>", "missing core property date type"},
      {"<dcterms:created xsi:type=\"other:W3CDTF\">2006</dcterms:created>", "core property date type"},
      {"<cp:lastPrinted xsi:type=\"dcterms:W3CDTF\">2006-01-01T00:00:00</cp:lastPrinted>", "core property date type"},
      {"<dcterms:created xsi:type=\"dcterms:W3CDTF\">2006-02-30</dcterms:created>", "core property created date declaration"},
      {"<cp:category xml:lang=\"en\">c</cp:category>", "xml:lang not allowed on core property category"},
      {"<dc:title xml:lang=\" \">t</dc:title>", "invalid core property xml:lang \" \""},
      {"<dc:title xsi:nil=\"true\"/>", "xsi:nil on a non-nillable core property"},
  };
  for (const auto& cs : cases) {
    auto r = read(cs.body);
    EXPECT_EQ(r.ok() ? "ok" : r.error().Text(), part + cs.want) << cs.body;
  }
  auto relaxed = read("<dcterms:created xsi:type=\"dcterms:W3CDTF\">not a date</dcterms:created>", true);
  ASSERT_TRUE(relaxed.ok());
  EXPECT_FALSE((*relaxed)->Created);
  ASSERT_EQ((*relaxed)->Diagnostics.size(), 1u);
  EXPECT_EQ((*relaxed)->Diagnostics[0].Message, "core property created date declaration");
  auto relaxedType = read("<cp:lastPrinted xsi:type=\"dcterms:W3CDTF\">2006-01-01T00:00:00</cp:lastPrinted>", true);
  EXPECT_FALSE(relaxedType.ok());
}

// Many threads reading headers and pages while one closes the reader.
// A page's references against its required-resource relationships. The
// graph here lists every element of the page (and of a remote dictionary),
// as the resource-dictionary reader would hand it over.
TEST(RequiredResources, Check) {
  const std::string pagePart = "/Documents/1/Pages/1.fpage";
  const std::string rr = kNS + "/required-resource";
  auto rel = [&](const std::string& id, const std::string& target, const std::string& mode = "") {
    return "<Relationship Id=\"" + id + "\" Type=\"" + rr + "\" Target=\"" + target + "\"" +
           (mode.empty() ? "" : " TargetMode=\"" + mode + "\"") + "/>";
  };
  auto rels = [](const std::string& body) {
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + body +
           "</Relationships>";
  };
  const std::string glyphs = "<Glyphs FontUri=\"../../../R/f.ttf#1\" UnicodeString=\"a\" OriginX=\"0\" OriginY=\"0\" "
                             "FontRenderingEmSize=\"9\" Fill=\"ContextColor ../../../R/p.icc 1,0.5,0.5,0.5\"/>";
  const std::string image = "<Path Data=\"M0,0 L1,1\"><Path.Fill><ImageBrush ImageSource=\"/R/A.png\" "
                            "Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\" ViewboxUnits=\"Absolute\" "
                            "ViewportUnits=\"Absolute\"/></Path.Fill></Path>";
  const std::string image2 = "<Path Data=\"M0,0 L1,1\"><Path.Fill><ImageBrush ImageSource=\"/r/a.png\" "
                             "Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\" ViewboxUnits=\"Absolute\" "
                             "ViewportUnits=\"Absolute\"/></Path.Fill></Path>";
  const std::string remote = "<FixedPage.Resources><ResourceDictionary Source=\"/R/d.dict\"/></FixedPage.Resources>";
  const std::string dict = "<ResourceDictionary xmlns=\"" + kNS + "\" xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/"
                           "resourcedictionary-key\"><Glyphs x:Key=\"g\" FontUri=\"/R/g.odttf\"/></ResourceDictionary>";
  const std::string allRels = rel("r1", "../../../R/f.ttf") + rel("r2", "/R/p.icc") + rel("r3", "/R/a.png");
  struct Case {
    std::string name, body, pageRels, fontType, want;
    std::vector<std::string> parts = {};  // expected resources: kind:part
    std::string dictRels = {};
  } cases[] = {
      {"font, profile and one image twice", glyphs + image + image2, allRels, "application/vnd.ms-opentype", "ok",
       {"1:/R/f.ttf", "3:/R/p.icc", "2:/R/A.png"}},
      {"type in capitals", glyphs, allRels, "APPLICATION/VND.MS-OPENTYPE", "ok", {"1:/R/f.ttf", "3:/R/p.icc"}},
      {"type with a parameter", glyphs, allRels, "application/vnd.ms-opentype;v=1",
       pagePart + " <Glyphs>: FontUri: invalid document: unexpected resource content type "
                  "\"application/vnd.ms-opentype;v=1\" for /R/f.ttf"},
      {"image without relationship", image, rel("r1", "../../../R/f.ttf"), "application/vnd.ms-opentype",
       pagePart + " <ImageBrush>: ImageSource: invalid document: missing Required Resource relationship from page " +
           pagePart + " to /R/A.png"},
      {"external relationship, unused", "", rel("r9", "http://example.com/f.ttf", "External"),
       "application/vnd.ms-opentype",
       pagePart + ": invalid document: external Required Resource relationship \"r9\""},
      {"font from a remote dictionary", remote, rel("r4", "/R/d.dict") + rel("r5", "/R/g.odttf"),
       "application/vnd.ms-opentype", "ok", {"4:/R/d.dict", "1:/R/g.odttf"}},
      {"remote dictionary font without relationship", remote, rel("r4", "/R/d.dict"), "application/vnd.ms-opentype",
       "/R/d.dict <Glyphs>: FontUri: invalid document: missing Required Resource relationship from page " + pagePart +
           " to /R/g.odttf"},
      {"dictionary with its own required resource", remote, rel("r4", "/R/d.dict") + rel("r5", "/R/g.odttf"),
       "application/vnd.ms-opentype",
       "/R/d.dict: invalid document: Required Resource relationship \"rX\" must originate from FixedPage, not a "
       "resource part",
       {}, rel("rX", "/R/g.odttf")},
      {"glyphs without a font", "<Glyphs UnicodeString=\"a\"/>", "", "application/vnd.ms-opentype",
       pagePart + " <Glyphs>: invalid document: missing FontUri"},
      {"colour-converted image", "<Path><Path.Fill><ImageBrush ImageSource=\"{ColorConvertedBitmap /R/A.png /R/p.icc}\"/>"
                                 "</Path.Fill></Path>",
       allRels, "application/vnd.ms-opentype", "ok", {"2:/R/A.png", "3:/R/p.icc"}},
      {"a context colour naming an image", "<Path Data=\"M0,0 L1,1\" Fill=\"ContextColor /R/A.png 1,1,0,0\"/>", allRels,
       "application/vnd.ms-opentype",
       pagePart + " <Path>: Fill: invalid document: unexpected resource content type \"image/png\" for /R/A.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pkg p;
    p.spec.extraTypes = "<Default Extension=\"ttf\" ContentType=\"" + c.fontType +
                        "\"/><Default Extension=\"odttf\" ContentType=\"application/vnd.ms-package.obfuscated-opentype\"/>"
                        "<Default Extension=\"png\" ContentType=\"image/png\"/>"
                        "<Default Extension=\"icc\" ContentType=\"application/vnd.ms-color.iccprofile\"/>"
                        "<Default Extension=\"dict\" ContentType=\"application/vnd.ms-package.xps-resourcedictionary+xml\"/>";
    const std::string body = page("Width=\"9\" Height=\"9\" xml:lang=\"en\"", c.body);
    p.replace = {{"Documents/1/Pages/1.fpage", body}};
    p.extra = {Entry("R/f.ttf", "font"), Entry("R/g.odttf", "font"), Entry("R/A.png", "png"), Entry("R/p.icc", "icc"),
               Entry("R/d.dict", dict)};
    if (!c.pageRels.empty()) p.extra.push_back(Entry("Documents/1/Pages/_rels/1.fpage.rels", rels(c.pageRels)));
    if (!c.dictRels.empty()) p.extra.push_back(Entry("R/_rels/d.dict.rels", rels(c.dictRels)));
    auto r = open(p);
    ASSERT_TRUE(r.ok()) << r.error().Text();

    resourceGraph g;
    g.PagePart = pagePart;
    std::vector<xmlElementRef> trees;
    auto addTree = [&](const std::string& xml, const std::string& part) {
      auto tree = decodeXMLContext(xml, platform::Context(), DefaultLimits());
      ASSERT_TRUE(tree.ok()) << tree.error().Text();
      if (!part.empty()) g.RemoteParts.push_back(part);
      std::function<void(const xmlElement*)> walk = [&](const xmlElement* e) {
        g.Nodes.push_back(e);
        if (!part.empty()) g.Parts[e] = static_cast<uint32_t>(g.RemoteParts.size() - 1);
        for (const xmlElement* ch : e->Children) walk(ch);
      };
      walk(tree->get());
      trees.push_back(*tree);
    };
    addTree(body, "");
    if (c.body.find("d.dict") != std::string::npos) addTree(dict, "/R/d.dict");
    auto got = (*r)->validateRequiredResources(platform::Context(), pagePart, &g);
    if (c.want != "ok") {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.want);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Text();
    std::vector<std::string> parts;
    for (const requiredResource& rr : *got)
      parts.push_back(platform::Sprintf("%d:%s", static_cast<int>(rr.Kind), rr.Part));
    EXPECT_EQ(parts, c.parts);
  }
}

// The graph must be the page's own; a Source that is empty names nothing.
TEST(RequiredResources, GraphAndReferenceRules) {
  Pkg p;
  auto r = open(p);
  ASSERT_TRUE(r.ok());
  resourceGraph g;
  g.PagePart = "/Documents/1/Pages/2.fpage";
  EXPECT_EQ(errorOf((*r)->validateRequiredResources(platform::Context(), "/Documents/1/Pages/1.fpage", &g)).Text(),
            "invalid document: required resources need the matching page resource graph");
  g.PagePart = "/documents/1/pages/1.FPAGE";
  EXPECT_EQ(errorOf((*r)->validateRequiredResources(platform::Context(), "/Documents/1/Pages/1.fpage", &g)).Text(),
            "invalid document: incomplete required resource graph");

  auto tree = decodeXMLContext("<ResourceDictionary xmlns=\"" + kNS + "\" Source=\" \"/>", platform::Context(),
                               DefaultLimits());
  ASSERT_TRUE(tree.ok());
  g.Nodes = {tree->get()};
  EXPECT_EQ(errorOf((*r)->validateRequiredResources(platform::Context(), "/Documents/1/Pages/1.fpage", &g)).Text(),
            "/documents/1/pages/1.FPAGE <ResourceDictionary>: Source: invalid document: empty resource dictionary "
            "Source");
  auto other = decodeXMLContext("<Path xmlns=\"urn:other\" Fill=\"ContextColor /p.icc 1,1,1,1\"/>",
                                platform::Context(), DefaultLimits());
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(errorOf(collectRequiredResources(&g, Format::kOpenXPS)).Text(),
            "invalid document: missing resource definition provenance");
  auto refs = resourceAttributeReferences(other->get(), "", "Fill", "ContextColor /p.icc 1,1,1,1");
  ASSERT_TRUE(refs.ok());
  EXPECT_TRUE(refs->empty());
}

TEST(Reader, CloseDuringReads) {
  Pkg p;
  p.spec.pages = 8;
  auto r = open(p);
  ASSERT_TRUE(r.ok());
  std::atomic<bool> go{false};
  std::atomic<int> closedSeen{0}, other{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int k = 0; k < 30; ++k) {
        platform::Error e;
        if (t % 2) {
          auto h = (*r)->PageHeader(platform::Context(), k % 8);
          if (!h.ok()) e = h.error();
        } else {
          auto pg = (*r)->Page(platform::Context(), k % 8);
          e = pg.ok() ? platform::Error() : pg.error();
        }
        if (e && e.SameAs(ErrReaderClosed())) closedSeen.fetch_add(1);
        else if (e && !platform::Is(e, ErrUnsupportedFeature())) other.fetch_add(1);
      }
    });
  go = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE((*r)->Close());
  for (auto& t : threads) t.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_TRUE((*r)->PageHeader(platform::Context(), 0).error().SameAs(ErrReaderClosed()));
  EXPECT_TRUE((*r)->Page(platform::Context(), 0).error().SameAs(ErrReaderClosed()));
  EXPECT_FALSE((*r)->Close());  // a second close does nothing
  EXPECT_EQ((*r)->format(), Format::kXPS);
}

TEST(Reader, FontCacheLoadsOncePerKey) {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  if (!in) GTEST_SKIP() << "fonts-dejavu-core not installed";
  std::string font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string guid = "0B1C2D3E-4F50-6172-8394-A5B6C7D8E9FA";
  std::string obfuscated = font;
  {
    std::vector<uint8_t> bytes(obfuscated.begin(), obfuscated.end());
    ASSERT_FALSE(xorFontHeaderInPlace("/Resources/" + guid + ".odttf", bytes));  // the same XOR obfuscates
    obfuscated.assign(bytes.begin(), bytes.end());
  }
  Pkg p;
  p.spec.extraTypes = "<Default Extension=\"odttf\" ContentType=\"application/vnd.ms-package.obfuscated-opentype\"/>"
                      "<Default Extension=\"ttf\" ContentType=\"application/vnd.ms-opentype\"/>";
  p.extra.push_back(Entry("Resources/" + guid + ".odttf", obfuscated, 8));
  p.extra.push_back(Entry("Resources/plain.ttf", font, 8));
  auto r = open(p);
  ASSERT_TRUE(r.ok());
  readerFontCache* cache = (*r)->fontCache();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      auto f = cache->load(platform::Context(), *(*r)->pkg(), "/Resources/" + guid + ".odttf", 0, -1, false);
      if (f.ok() && f->obfuscated && f->source->metrics().unitsPerEm == 2048) ok.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(cache->loadsForTesting(), 1);
  auto budget = cache->load(platform::Context(), *(*r)->pkg(), "/Resources/plain.ttf", 0, 100, false);
  ASSERT_FALSE(budget.ok());
  EXPECT_EQ(budget.error().Text(), "/Resources/plain.ttf: resource limit exceeded: font byte budget");
  EXPECT_TRUE(cache->load(platform::Context(), *(*r)->pkg(), "/Resources/plain.ttf", 0, -1, false).ok());
  EXPECT_EQ(cache->loadsForTesting(), 3);
}

}  // namespace
}  // namespace tolvey
