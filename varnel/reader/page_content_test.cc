// Page content reading: the size bound of the shared cache (observed through
// its counters), typed and untyped entries, digest keys, template reads,
// ready pages, cancellation, and the typed deep copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "varnel/page/page_fast.h"
#include "varnel/reader/page_content.h"
#include "varnel/reader/reader.h"
#include "varnel/reader/reader_internal.h"
#include "varnel/reader/test_util.h"

namespace varnel {
namespace {

using testutil::Entry;

// A page part of exactly `size` bytes (padded with white space inside the
// layer), holding one text object.
std::string PageOfSize(size_t size) {
  const std::string head =
      "<ofd:Page xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:Area><ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox>"
      "</ofd:Area><ofd:Content><ofd:Layer ID=\"1\"><ofd:TextObject ID=\"2\" Boundary=\"0 0 10 10\" Font=\"3\" "
      "Size=\"5\"><ofd:TextCode X=\"0\" Y=\"5\">A</ofd:TextCode></ofd:TextObject>";
  const std::string tail = "</ofd:Layer></ofd:Content></ofd:Page>";
  std::string s = head;
  s.append(size - head.size() - tail.size(), ' ');
  return s + tail;
}

std::unique_ptr<Reader> Open(const std::vector<Entry>& entries, const std::vector<ReaderOption>& opts = {}) {
  auto r = testutil::OpenPackage(testutil::BuildZip(entries), opts);
  if (!r.ok()) ADD_FAILURE() << r.error().Text();
  return r.ok() ? std::move(r).value() : nullptr;
}

std::vector<Entry> Package(const std::vector<std::string>& pages, const std::string& common = "") {
  std::vector<Entry> e = {{"OFD.xml", testutil::kSingleDocOFD}, {"Doc_0/Document.xml", testutil::PagedDocumentXML(static_cast<int>(pages.size()), common)}};
  for (size_t i = 0; i < pages.size(); ++i)
    e.push_back({"Doc_0/Pages/Page_" + std::to_string(i) + "/Content.xml", pages[i]});
  return e;
}

// With the default budget the cache's limit is 16 MiB and its bound 261,888
// bytes: a page of that size is decoded once, one byte more on every read.
TEST(PageContent, CacheBoundAtTheDefaultBudget) {
  EXPECT_EQ(pageContentCacheBound(16 << 20), 261888);
  EXPECT_EQ(pageContentCost(261888), 4194304);
  EXPECT_EQ(pageContentCacheBound(0), 0);
  EXPECT_EQ(pageContentCacheBound(int64_t{1} << 30 >> 4), 1048320);
  auto r = Open(Package({PageOfSize(261888), PageOfSize(261889)}));
  ASSERT_NE(r, nullptr);
  const platform::Context ctx;
  ASSERT_EQ(readerInternal::state(*r).pageContents->limit(), 16 << 20);
  for (int round = 0; round < 3; ++round) {
    for (int64_t i = 0; i < 2; ++i) {
      auto p = r->readPageContentByIndexReadOnly(ctx, i, false);
      ASSERT_TRUE(p.ok()) << p.error().Text();
      ASSERT_EQ(p->Content.Layer.size(), 1u);
      EXPECT_EQ(p->ID, std::to_string(i + 1));
    }
  }
  const auto s = readerInternal::state(*r).pageContents->stats();
  EXPECT_EQ(s.decodes, 1);   // the page at the bound, once
  EXPECT_EQ(s.hits, 2);      // and served twice from the cache
  EXPECT_EQ(s.uncached, 3);  // the larger one decoded on every read
  EXPECT_EQ(readerInternal::state(*r).pageContents->cache().size(), 1u);
  EXPECT_EQ(readerInternal::state(*r).pageContents->cache().used(), 4194304);

  // A budget of 0 (negative CacheBytes) caches nothing.
  auto none = Open(Package({PageOfSize(1000)}), {WithRuntime(testutil::RuntimeWith(0, -1))});
  ASSERT_NE(none, nullptr);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(none->readPageContentByIndexReadOnly(ctx, 0, false).ok());
  EXPECT_EQ(readerInternal::state(*none).pageContents->stats().hits, 0);
  EXPECT_EQ(readerInternal::state(*none).pageContents->stats().uncached, 2);
}

TEST(PageContent, TypedAndUntypedEntries) {
  const std::string page =
      "<Page><Content><Layer><PageBlock ID=\"b\"><PathObject ID=\"1\" Boundary=\"0 0 1 1\">"
      "<AbbreviatedData>M 0 0 L 1 1</AbbreviatedData></PathObject></PageBlock>"
      "<TextObject ID=\"2\" Boundary=\"0 0 1 1\" Font=\"1\" Size=\"1\"><TextCode X=\"0\" Y=\"0\">x</TextCode>"
      "</TextObject></Layer></Content></Page>";
  const platform::Context ctx;
  {
    // Untyped then typed: the typed read decodes again.
    auto r = Open(Package({page}));
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->readPageContent(ctx, "1", "Pages/Page_0/Content.xml", false, false).ok());
    auto typed = r->readPageContentInternal(ctx, "1", "Pages/Page_0/Content.xml", false, false, true);
    ASSERT_TRUE(typed.ok());
    EXPECT_EQ(readerInternal::state(*r).pageContents->stats().decodes, 2);
    const Layer& l = typed->Content.Layer.at(0);
    EXPECT_EQ(l.Objects.size(), 2u);
    ASSERT_EQ(l.PageBlock.size(), 1u);
    EXPECT_EQ(l.PageBlock[0].Objects.size(), 1u);
  }
  {
    // Typed then untyped: the typed entry serves the untyped read, and the
    // typed result is a private copy.
    auto r = Open(Package({page}));
    ASSERT_NE(r, nullptr);
    auto typed = r->readPageContentInternal(ctx, "1", "Pages/Page_0/Content.xml", false, false, true);
    ASSERT_TRUE(typed.ok());
    auto plain = r->readPageContent(ctx, "1", "Pages/Page_0/Content.xml", false, false);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(readerInternal::state(*r).pageContents->stats().decodes, 1);
    EXPECT_EQ(readerInternal::state(*r).pageContents->stats().hits, 1);
    EXPECT_NE(typed->Content.Layer[0].Objects[0].PathObject.get(), plain->Content.Layer[0].Objects[0].PathObject.get());
  }
}

TEST(PageContent, DigestKeysTemplateReadsAndReadyPages) {
  const std::string page =
      "<Page><Template TemplateID=\"7\" ZOrder=\"Background\"/><Content><Layer/></Content></Page>";
  auto entries = Package({page, page}, "<ofd:TemplatePage ID=\"7\" BaseLoc=\"Tpl.xml\"/>");
  entries.push_back({"Doc_0/Tpl.xml", "<Page><Area><PhysicalBox>0 0 5 5</PhysicalBox></Area><Content/></Page>"});
  auto r = Open(entries);
  ASSERT_NE(r, nullptr);
  const platform::Context ctx;
  // The same bytes held in memory under two paths are decoded once.
  const auto bytes = std::make_shared<const std::vector<uint8_t>>(page.begin(), page.end());
  readerInternal::state(*r).files["Doc_0/Pages/Page_0/Content.xml"] = bytes;
  readerInternal::state(*r).files["Doc_0/Pages/Page_1/Content.xml"] = std::make_shared<const std::vector<uint8_t>>(*bytes);
  for (int64_t i = 0; i < 2; ++i) ASSERT_TRUE(r->readPageContentByIndexReadOnly(ctx, i, false).ok());
  EXPECT_EQ(readerInternal::state(*r).pageContents->stats().decodes, 1);
  EXPECT_EQ(readerInternal::state(*r).pageContents->stats().hits, 1);

  for (int64_t bad : {int64_t{-1}, int64_t{2}}) {
    auto p = r->readPageContentByIndexReadOnly(ctx, bad, false);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().Text(), "page index " + std::to_string(bad) + " out of range");
  }

  // Only ready pages may be read, but a template read does not ask.
  readerInternal::state(*r).pageReady = std::make_shared<const stringSet>(stringSet{"2"});
  auto p = r->readPageContent(ctx, "1", "Pages/Page_0/Content.xml", false, false);
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(platform::Is(p.error(), errDocumentContentIncomplete()));
  EXPECT_EQ(p.error().Text(), "document content is incomplete");
  EXPECT_TRUE(r->readPageContent(ctx, "2", "Pages/Page_1/Content.xml", false, false).ok());
  auto tpl = r->readPageContent(ctx, "1", "Pages/Page_0/Content.xml", false, true);
  ASSERT_TRUE(tpl.ok());
  EXPECT_TRUE(tpl->Template.empty());
  // The cached entry keeps its template list.
  auto again = r->readPageContent(ctx, "2", "Pages/Page_1/Content.xml", false, false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Template.size(), 1u);
  // The template gave the page its area.
  EXPECT_EQ(again->Area.PhysicalBox, "0 0 5 5");
}

TEST(PageContent, ScopeAnnotationsAndErrors) {
  const std::string page =
      "<Page><PageRes>Res.xml</PageRes><Content><Layer/></Content></Page>";
  auto entries = Package({page, "<Page><Content><Layer>"});
  entries.push_back({"Doc_0/Pages/Page_0/Res.xml",
                     "<Res xmlns=\"http://www.ofdspec.org/2016\"><Fonts><Font ID=\"5\" FontName=\"f\"/></Fonts></Res>"});
  auto r = Open(entries);
  ASSERT_NE(r, nullptr);
  const platform::Context ctx;
  // A text-only read loads no annotations; an ordinary one does.
  auto text = r->readPageContentByIndexReadOnly(ctx, 0, true);
  ASSERT_TRUE(text.ok()) << text.error().Text();
  EXPECT_FALSE(readerInternal::state(*r).annotIndexLoaded);
  ASSERT_EQ(text->pageResources.size(), 1u);
  EXPECT_NE(resolveFontScoped(r.get(), text->pageResources, "5"), nullptr);
  ASSERT_TRUE(r->readPageContentByIndexReadOnly(ctx, 0, false).ok());
  EXPECT_TRUE(readerInternal::state(*r).annotIndexLoaded);
  EXPECT_EQ(readerInternal::state(*r).pageAnnotsLoaded.count("1"), 1u);

  auto broken = r->readPageContentByIndexReadOnly(ctx, 1, false);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().Text().rfind("failed to unmarshal page content: ", 0), 0u) << broken.error().Text();
  auto missing = r->readPageContent(ctx, "9", "Pages/None.xml", false, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "file not found: Doc_0/Pages/None.xml: file does not exist");

  // A cancelled cached archive read returns the bare cancellation.
  auto [cctx, cancel] = platform::WithCancel(platform::Context());
  cancel(platform::Error());
  auto fresh = Open(entries);
  ASSERT_NE(fresh, nullptr);
  ASSERT_TRUE(fresh->docStructureContext(ctx).ok());
  auto c1 = fresh->readPageContent(cctx, "1", "Pages/Page_0/Content.xml", false, false);
  ASSERT_FALSE(c1.ok());
  EXPECT_EQ(c1.error().Text(), platform::Canceled().Text());
}

// The typed copy of a lean page (ordered lists only, as the fast decoder
// builds them untyped) rebuilds the block tree.
TEST(PageContent, TypedCopyOfALeanPage) {
  const std::string part =
      "<Page><Content><Layer ID=\"L\">"
      "<PathObject ID=\"1\" Boundary=\"0 0 1 1\"><AbbreviatedData>M 0 0</AbbreviatedData></PathObject>"
      "<PageBlock ID=\"a\"><PageBlock ID=\"b\"><PathObject ID=\"2\" Boundary=\"0 0 1 1\">"
      "<AbbreviatedData>M 0 0</AbbreviatedData></PathObject></PageBlock>"
      "<ImageObject ID=\"3\" Boundary=\"0 0 1 1\" ResourceID=\"9\"/></PageBlock>"
      "<PageBlock ID=\"c\"><PathObject ID=\"4\" Boundary=\"0 0 1 1\"><AbbreviatedData>M 0 0</AbbreviatedData>"
      "</PathObject></PageBlock></Layer></Content></Page>";
  const platform::Context ctx;
  auto lean = decodePageContentFast(ctx, part, false, false);
  ASSERT_TRUE(lean.ok());
  ASSERT_TRUE(lean->has_value());
  auto full = decodePageContentFast(ctx, part, false, true);
  ASSERT_TRUE(full.ok() && full->has_value());
  ASSERT_TRUE((*lean)->Content.Layer[0].PageBlock.empty());
  auto copy = typedPageCopy(ctx, **lean);
  ASSERT_TRUE(copy.ok());
  const Layer& got = copy->Content.Layer[0];
  const Layer& want = (*full)->Content.Layer[0];
  EXPECT_EQ(got.Objects, want.Objects);
  ASSERT_EQ(got.PageBlock.size(), 2u);
  EXPECT_EQ(got.PageBlock, want.PageBlock);
  // Nothing is shared with the source.
  EXPECT_NE(got.Objects[0].PathObject.get(), (*lean)->Content.Layer[0].Objects[0].PathObject.get());

  auto [cctx, cancel] = platform::WithCancel(platform::Context());
  cancel(platform::Error());
  EXPECT_TRUE(platform::Is(typedPageCopy(cctx, **lean).error(), platform::Canceled()));
}

}  // namespace
}  // namespace varnel
