// The document structure of a Reader, page counts and the page-identifier
// map: on every corpus package against python's zipfile and ElementTree,
// and on small packages built here for the load's failure rules.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/xml/xml.h"
#include "varnel/reader/document_scan.h"
#include "varnel/reader/reader.h"
#include "varnel/reader/test_util.h"

namespace varnel {
namespace {

using testutil::Entry;

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string f;
  while (in >> f) out.push_back(f);
  return out;
}

// Every document of every corpus package: the page counts of
// DocumentPageCountContext, PageCount and DocumentContext equal what python
// counts, and the fast scanner handles each Document.xml with the general
// decoder's record.
TEST(DocumentStructureCorpus, PageCountsMatchPython) {
  const auto packages = testutil::CorpusPackages();
  if (packages.empty()) GTEST_SKIP() << "corpus not found at " << testutil::CorpusDir();
  std::string cmd =
      "python3 " + testutil::ShellQuote(std::string(VARNEL_SOURCE_DIR) + "/varnel/reader/testdata/ofd_page_counts.py");
  for (const std::string& p : packages) cmd += " " + testutil::ShellQuote(p);
  auto listing = testutil::RunCommand(cmd);
  if (!listing) GTEST_SKIP() << "python3 could not read the corpus";
  std::istringstream lines(*listing);
  const platform::Context ctx;
  size_t documents = 0;
  for (const std::string& p : packages) {
    SCOPED_TRACE(p);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const auto fields = Fields(line);
    ASSERT_FALSE(fields.empty());
    ASSERT_NE(fields[0], "error");
    auto in = OpenFile(ctx, p);
    ASSERT_TRUE(in.ok()) << in.error().Text();
    auto opened = NewReaderContext(ctx, *in);
    ASSERT_TRUE(opened.ok()) << opened.error().Text();
    Reader& r = **opened;
    ASSERT_EQ(std::to_string(r.ofd->DocBody.size()), fields[0]);
    for (size_t i = 0; i < r.ofd->DocBody.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_NE(fields[i + 1], "x");
      const int64_t want = std::stoll(fields[i + 1]);
      auto n = r.DocumentPageCountContext(ctx, static_cast<int64_t>(i));
      ASSERT_TRUE(n.ok()) << n.error().Text();
      EXPECT_EQ(*n, want);
      // Counting loads nothing.
      EXPECT_EQ(r.doc, nullptr);

      auto root = r.documentEntryContext(ctx, static_cast<int64_t>(i));
      ASSERT_TRUE(root.ok());
      auto bytes = r.readFileView(*root);
      ASSERT_TRUE(bytes.ok());
      Document general;
      ASSERT_FALSE(platform::xml::Unmarshal(bytes->str(), general));
      Document fast;
      auto handled = decodeDocumentFastCore(ctx, bytes->str(), false, &fast);
      ASSERT_TRUE(handled.ok());
      EXPECT_TRUE(handled->handled);
      EXPECT_TRUE(fast == general);

      // A view loads the complete document, seal stamps included: a
      // document whose seals show pictures waits for the signature
      // subsystem, and says so.
      auto view = r.DocumentContext(ctx, static_cast<int64_t>(i));
      if (!view.ok() && platform::Is(view.error(), errSealImagesUnsupported())) {
        EXPECT_FALSE(r.ofd->DocBody[i].Signatures.empty());
        ++documents;
        continue;
      }
      ASSERT_TRUE(view.ok()) << view.error().Text();
      EXPECT_NE(view->get(), &r);
      auto viewCount = (*view)->PageCount();
      ASSERT_TRUE(viewCount.ok());
      EXPECT_EQ(*viewCount, want);
      EXPECT_FALSE((*view)->Close());
      ++documents;
    }
    auto selected = r.PageCount();
    ASSERT_TRUE(selected.ok()) << selected.error().Text();
    EXPECT_EQ(*selected, std::stoll(fields[1]));
    ASSERT_NE(r.doc, nullptr);
    EXPECT_TRUE(r.relatedPending);
    EXPECT_FALSE(r.Close());
    EXPECT_FALSE((*in)->Close());
  }
  EXPECT_GE(documents, packages.size());
}

constexpr const char* kNS = "http://www.ofdspec.org/2016";

std::string OFDXML(const std::vector<std::string>& roots, const std::string& signatures = "") {
  std::string s = std::string("<ofd:OFD xmlns:ofd=\"") + kNS + "\" Version=\"1.0\" DocType=\"OFD\">";
  for (const std::string& r : roots) {
    s += "<ofd:DocBody><ofd:DocInfo><ofd:DocID>x</ofd:DocID></ofd:DocInfo><ofd:DocRoot>" + r + "</ofd:DocRoot>";
    if (!signatures.empty()) s += "<ofd:Signatures>" + signatures + "</ofd:Signatures>";
    s += "</ofd:DocBody>";
  }
  return s + "</ofd:OFD>";
}

std::string DocumentXML(const std::vector<std::string>& ids, const std::string& common = "") {
  std::string s =
      std::string("<ofd:Document xmlns:ofd=\"") + kNS + "\"><ofd:CommonData>" + common + "</ofd:CommonData><ofd:Pages>";
  for (size_t i = 0; i < ids.size(); ++i)
    s += "<ofd:Page ID=\"" + ids[i] + "\" BaseLoc=\"Pages/Page_" + std::to_string(i) + "/Content.xml\"/>";
  return s + "</ofd:Pages></ofd:Document>";
}

std::unique_ptr<Reader> Open(const std::vector<Entry>& entries) {
  auto r = testutil::OpenPackage(testutil::BuildZip(entries));
  if (!r.ok()) ADD_FAILURE() << r.error().Text();
  return r.ok() ? std::move(r).value() : nullptr;
}

std::shared_ptr<const std::vector<uint8_t>> Bytes(const std::string& s) {
  return std::make_shared<const std::vector<uint8_t>>(s.begin(), s.end());
}

TEST(DocumentStructure, LoadsOnceAndCountsEveryDocument) {
  auto r = Open({{"OFD.xml", OFDXML({"Doc_0/Document.xml", "/Doc_1/Document.xml"}, "Doc_0/Signs/Signatures.xml")},
                 {"Doc_0/Document.xml", DocumentXML({"1", "2", "3"})},
                 {"Doc_1/Document.xml", DocumentXML({"1"})}});
  ASSERT_NE(r, nullptr);
  const platform::Context ctx;
  // Another document is counted from its own Document.xml; nothing of this
  // Reader changes.
  auto other = r->DocumentPageCountContext(ctx, 1);
  ASSERT_TRUE(other.ok()) << other.error().Text();
  EXPECT_EQ(*other, 1);
  EXPECT_EQ(r->doc, nullptr);
  EXPECT_TRUE(r->documentRoot.empty());
  // The selected one keeps the root found on the way.
  auto own = r->DocumentPageCountContext(ctx, 0);
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(*own, 3);
  EXPECT_EQ(r->documentRoot, "Doc_0/Document.xml");
  EXPECT_EQ(r->doc, nullptr);

  for (int64_t bad : {-1, 2}) {
    auto n = r->DocumentPageCountContext(ctx, bad);
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().Text(), "document index " + std::to_string(bad) + " out of range");
    auto v = r->DocumentContext(ctx, bad);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().Text(), "document index " + std::to_string(bad) + " out of range");
  }

  auto n = r->PageCount();
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 3);
  ASSERT_NE(r->doc, nullptr);
  EXPECT_EQ(r->rootDir, "Doc_0");
  // The signature list comes from OFD.xml, package-absolute.
  EXPECT_EQ(r->doc->Signatures, "/Doc_0/Signs/Signatures.xml");
  // Loaded once: a changed part is not read again, and the count of the
  // selected document comes from the loaded list.
  r->files["Doc_0/Document.xml"] = Bytes(DocumentXML({"1"}));
  EXPECT_EQ(*r->PageCount(), 3);
  EXPECT_EQ(*r->DocumentPageCountContext(ctx, 0), 3);

  // A view on the other document has its own structure.
  auto view = r->DocumentContext(ctx, 1);
  ASSERT_TRUE(view.ok()) << view.error().Text();
  EXPECT_EQ((*view)->documentIndex, 1);
  EXPECT_EQ(*(*view)->PageCount(), 1);
  EXPECT_EQ((*view)->rootDir, "Doc_1");
  EXPECT_EQ(*r->PageCount(), 3);
}

TEST(DocumentStructure, PageListsAreChargedAndCountsNeedNone) {
  // 100,000 pages: a few megabytes of text, more as page records.
  const std::string docXML = testutil::PagedDocumentXML(100000);
  const auto open = [&](int64_t memory, std::shared_ptr<Runtime>* rt) {
    RuntimeOptions o;
    o.MemoryLimit = memory;
    *rt = std::move(NewRuntime(o)).value();
    auto r = testutil::OpenPackage(
        testutil::BuildZip({{"OFD.xml", testutil::kSingleDocOFD}, {"Doc_0/Document.xml", docXML}}),
        {WithRuntime(*rt)});
    EXPECT_TRUE(r.ok()) << r.error().Text();
    return r.ok() ? std::move(r).value() : nullptr;
  };
  const platform::Context ctx;
  constexpr int64_t MiB = 1 << 20;
  std::shared_ptr<Runtime> tight;
  auto r = open(16 * MiB, &tight);
  ASSERT_NE(r, nullptr);
  // Counting keeps no record of any page, so it fits where the list does not.
  auto n = r->DocumentPageCountContext(ctx, 0);
  ASSERT_TRUE(n.ok()) << n.error().Text();
  EXPECT_EQ(*n, 100000);
  auto loaded = r->PageCount();
  ASSERT_FALSE(loaded.ok());
  EXPECT_TRUE(platform::Is(loaded.error(), errMemoryBudget())) << loaded.error().Text();
  EXPECT_NE(loaded.error().Text().find("page list: memory budget exceeded"), std::string::npos)
      << loaded.error().Text();
  EXPECT_EQ(tight->pool()->usage().memory, 0);

  std::shared_ptr<Runtime> roomy;
  auto ok = open(256 * MiB, &roomy);
  ASSERT_NE(ok, nullptr);
  ASSERT_EQ(*ok->PageCount(), 100000);
  // The loaded list stays charged for as long as the document is held.
  EXPECT_GE(roomy->pool()->usage().memory, static_cast<int64_t>(100000 * sizeof(Page)));
  ok.reset();
  EXPECT_EQ(roomy->pool()->usage().memory, 0);
}

TEST(DocumentStructure, CountingWithoutRecordsAgreesWithThePageList) {
  const std::string ns = "xmlns:ofd=\"http://www.ofdspec.org/2016\"";
  const std::string texts[] = {
      "<ofd:Document " + ns + "><ofd:Pages><ofd:Page ID=\"1\"/><ofd:Page ID=\"2\"/></ofd:Pages></ofd:Document>",
      // Two lists: the last counts.
      "<ofd:Document " + ns + "><ofd:Pages><ofd:Page/></ofd:Pages><ofd:Pages><ofd:Page/><ofd:Page/><ofd:Page/>"
      "</ofd:Pages></ofd:Document>",
      // A page of another namespace, and text and comments between pages.
      "<ofd:Document " + ns + " xmlns:x=\"urn:x\"><ofd:Pages> <x:Page/><!-- c --><ofd:Page><x/></ofd:Page>"
      "</ofd:Pages></ofd:Document>",
      "<ofd:Document " + ns + "/>",
      "<ofd:Other " + ns + "/>",
      "<ofd:Document " + ns + "><ofd:Pages><ofd:Page></ofd:Pages></ofd:Document>",
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    documentPageList list;
    documentPageCount count;
    platform::Error le = platform::xml::Unmarshal(t, list), ce = platform::xml::Unmarshal(t, count);
    ASSERT_EQ(static_cast<bool>(le), static_cast<bool>(ce)) << le.Text() << " / " << ce.Text();
    if (le) {
      EXPECT_EQ(le.Text(), ce.Text());
      continue;
    }
    EXPECT_EQ(count.count, static_cast<int64_t>(list.Pages.Page.size()));
  }
}

TEST(DocumentStructure, FailuresLeaveTheReaderUnchanged) {
  const platform::Context ctx;
  {
    auto r = Open({{"OFD.xml", OFDXML({"Doc_0/Document.xml"})},
                   {"Doc_0/Document.xml", std::string("<ofd:Page xmlns:ofd=\"") + kNS + "\"/>"}});
    ASSERT_NE(r, nullptr);
    auto d = r->docStructureContext(ctx);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().Text(), "failed to unmarshal document.xml: expected Document root, got Page");
    EXPECT_EQ(r->doc, nullptr);
    EXPECT_TRUE(r->rootDir.empty());
    // The page count falls back to the page-list decoding and fails alike.
    auto n = r->DocumentPageCountContext(ctx, 0);
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().Text(), "failed to unmarshal document.xml: expected Document root, got Page");
  }
  {
    // A public resource file that does not decode: no document, no resource
    // state; once the file is repaired the next call loads.
    auto r = Open({{"OFD.xml", OFDXML({"Doc_0/Document.xml"})},
                   {"Doc_0/Document.xml", DocumentXML({"1"},
                                                      "<ofd:PublicRes>PublicRes.xml</ofd:PublicRes>"
                                                      "<ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes>")},
                   {"Doc_0/DocumentRes.xml", std::string("<ofd:Res xmlns:ofd=\"") + kNS +
                                                 "\"><ofd:Fonts><ofd:Font ID=\"4\" FontName=\"Song\"/>"
                                                 "</ofd:Fonts></ofd:Res>"},
                   {"Doc_0/PublicRes.xml", std::string("<ofd:Res xmlns:ofd=\"") + kNS +
                                               "\"><ofd:Fonts><ofd:Font ID=\"1\" Bold=\"yes\"/>"
                                               "</ofd:Fonts></ofd:Res>"}});
    ASSERT_NE(r, nullptr);
    auto d = r->docStructureContext(ctx);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().Text(),
              "failed to unmarshal resource Doc_0/PublicRes.xml: strconv.ParseBool: parsing \"yes\": invalid syntax");
    EXPECT_EQ(r->doc, nullptr);
    EXPECT_TRUE(r->resFileCache.empty());
    EXPECT_TRUE(r->resourcesRead.empty());
    EXPECT_TRUE(r->docFonts.empty());
    r->files["Doc_0/PublicRes.xml"] =
        Bytes(std::string("<ofd:Res xmlns:ofd=\"") + kNS + "\"><ofd:Fonts><ofd:Font ID=\"1\"/></ofd:Fonts></ofd:Res>");
    d = r->docStructureContext(ctx);
    ASSERT_TRUE(d.ok()) << d.error().Text();
    EXPECT_EQ(r->resourcesRead.size(), 2u);
    EXPECT_NE(resolveFontScoped(r.get(), {}, "4"), nullptr);
    EXPECT_NE(resolveFontScoped(r.get(), {}, "1"), nullptr);
  }
  {
    auto r = Open({{"OFD.xml", OFDXML({"Doc_0/Document.xml"})}, {"Doc_0/Document.xml", DocumentXML({"1"})}});
    ASSERT_NE(r, nullptr);
    auto [cctx, cancel] = platform::WithCancel(platform::Context());
    cancel(platform::Error());
    auto d = r->docStructureContext(cctx);
    ASSERT_FALSE(d.ok());
    EXPECT_TRUE(platform::Is(d.error(), platform::Canceled()));
    auto n = r->DocumentPageCountContext(cctx, 0);
    ASSERT_FALSE(n.ok());
    EXPECT_TRUE(platform::Is(n.error(), platform::Canceled()));
    EXPECT_EQ(r->doc, nullptr);
    // A missing Document.xml reports the read's error unchanged.
    auto moved = std::make_shared<OFD>(*r->ofd);
    moved->DocBody[0].DocRoot = "Doc_9/Document.xml";
    r->ofd = moved;
    r->documentRoot.clear();
    auto missing = r->docStructureContext(ctx);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().Text(), "file not found: Doc_9/Document.xml: file does not exist");
    r->ofd.reset();
    auto none = r->docStructureContext(ctx);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().Text(), "no docbody found");
  }
}

// Decoding errors end the structure load with the decoder's text wrapped
// once; a page count fails alike only where the fast path must decline.
TEST(DocumentStructure, DecodingErrors) {
  const std::string open = std::string("<ofd:Document xmlns:ofd=\"") + kNS + "\">";
  const std::string pages = "<ofd:Pages><ofd:Page ID=\"1\"/></ofd:Pages>";
  struct Case {
    std::string text;
    std::string err;
    bool countFails;
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"GBK\"?>" + open + pages + "</ofd:Document>",
       "xml: encoding \"GBK\" declared but Decoder.CharsetReader is nil", true},
      {open + "<ofd:CommonData><ofd:MaxUnitID>-1</ofd:MaxUnitID></ofd:CommonData>" + pages + "</ofd:Document>",
       "strconv.ParseUint: parsing \"-1\": invalid syntax", false},
      {open + pages + "<ofd:Permissions><ofd:Edit></ofd:Edit></ofd:Permissions></ofd:Document>",
       "strconv.ParseBool: parsing \"\": invalid syntax", false},
      {open + pages + "<ofd:VPreferences><ofd:Zoom>big</ofd:Zoom></ofd:VPreferences></ofd:Document>",
       "strconv.ParseFloat: parsing \"big\": invalid syntax", false},
      {open + pages +
           "<ofd:Bookmarks><ofd:Bookmark><ofd:Dest Left=\" 1\"/></ofd:Bookmark></ofd:Bookmarks>"
           "</ofd:Document>",
       "invalid destination Left", false},
      {open + pages + "<ofd:Attachments><ofd:Attachment Visible=\"yes\"/></ofd:Attachments></ofd:Document>",
       "strconv.ParseBool: parsing \"yes\": invalid syntax", false},
      {open + "<ofd:Pages><ofd:Page ID=\"1\"></ofd:Pages></ofd:Document>",
       "XML syntax error on line 1: element <Page> closed by </Pages>", true},
  };
  const platform::Context ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = Open({{"OFD.xml", OFDXML({"Doc_0/Document.xml"})}, {"Doc_0/Document.xml", c.text}});
    ASSERT_NE(r, nullptr);
    auto d = r->docStructureContext(ctx);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().Text(), "failed to unmarshal document.xml: " + c.err);
    EXPECT_EQ(r->doc, nullptr);
    auto n = r->DocumentPageCountContext(ctx, 0);
    EXPECT_EQ(!n.ok(), c.countFails);
    if (n.ok()) {
      EXPECT_EQ(*n, 1);
    } else {
      EXPECT_EQ(n.error().Text(), "failed to unmarshal document.xml: " + c.err);
    }
  }
}

TEST(DocumentStructure, PageIdentifiersByCanonicalID) {
  auto r = Open({{"OFD.xml", OFDXML({"Doc_0/Document.xml"})},
                 {"Doc_0/Document.xml", DocumentXML({"1", "01", " 2 ", "0", "abc"})}});
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->resolveDocPageIDByCanon("1").has_value());  // nothing loaded yet
  ASSERT_TRUE(r->docStructureContext(platform::Context()).ok());
  EXPECT_EQ(r->resolveDocPageIDByCanon("1"), "1");
  EXPECT_EQ(r->resolveDocPageIDByCanon("2"), " 2 ");
  EXPECT_FALSE(r->resolveDocPageIDByCanon("01").has_value());
  EXPECT_FALSE(r->resolveDocPageIDByCanon("0").has_value());
  EXPECT_FALSE(r->resolveDocPageIDByCanon("abc").has_value());
  EXPECT_FALSE(r->resolveDocPageIDByCanon("").has_value());
  ASSERT_NE(r->docPageIDs, nullptr);
  EXPECT_EQ(r->docPageIDs->size(), 2u);
  // A changed number of pages rebuilds the map.
  r->doc->Pages.Page.push_back({"3", "p.xml"});
  EXPECT_EQ(r->resolveDocPageIDByCanon("3"), "3");
  EXPECT_EQ(r->docPageIDsLen, 6);
}

}  // namespace
}  // namespace varnel
