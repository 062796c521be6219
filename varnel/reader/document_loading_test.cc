// Loading the complete document: annotations (index, canonical page IDs,
// page files), seal stamps as far as this reader goes, docContext's
// all-or-nothing commit, and the annotation counts of the corpus against
// python's ElementTree.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "varnel/reader/reader.h"
#include "varnel/reader/reader_internal.h"
#include "varnel/reader/test_util.h"

namespace varnel {
namespace {

using testutil::Entry;

constexpr const char* kNS = "xmlns=\"http://www.ofdspec.org/2016\"";

std::string OFDXML(const std::string& signatures = "") {
  std::string s = std::string("<OFD ") + kNS + "><DocBody><DocRoot>Doc_0/Document.xml</DocRoot>";
  if (!signatures.empty()) s += "<Signatures>" + signatures + "</Signatures>";
  return s + "</DocBody></OFD>";
}

std::string DocXML(const std::vector<std::string>& ids, const std::string& annotations = "") {
  std::string s = std::string("<Document ") + kNS + "><CommonData/><Pages>";
  for (size_t i = 0; i < ids.size(); ++i)
    s += "<Page ID=\"" + ids[i] + "\" BaseLoc=\"Pages/Page_" + std::to_string(i) + "/Content.xml\"/>";
  s += "</Pages>";
  if (!annotations.empty()) s += "<Annotations>" + annotations + "</Annotations>";
  return s + "</Document>";
}

std::string PageAnnotXML(const std::vector<std::string>& ids, const std::string& extra = "") {
  std::string s = std::string("<PageAnnot ") + kNS + ">";
  for (const std::string& id : ids) s += "<Annot ID=\"" + id + "\" Type=\"Link\"" + extra + "/>";
  return s + "</PageAnnot>";
}

std::vector<Entry> Package(const std::vector<std::string>& ids, const std::string& annotations,
                           const std::vector<Entry>& more, const std::string& signatures = "") {
  std::vector<Entry> e = {{"OFD.xml", OFDXML(signatures)}, {"Doc_0/Document.xml", DocXML(ids, annotations)}};
  for (size_t i = 0; i < ids.size(); ++i)
    e.push_back({"Doc_0/Pages/Page_" + std::to_string(i) + "/Content.xml", "<Page><Content/></Page>"});
  e.insert(e.end(), more.begin(), more.end());
  return e;
}

std::unique_ptr<Reader> Open(const std::vector<Entry>& entries) {
  auto r = testutil::OpenPackage(testutil::BuildZip(entries));
  if (!r.ok()) ADD_FAILURE() << r.error().Text();
  return r.ok() ? std::move(r).value() : nullptr;
}

std::vector<std::string> IDs(const annotationList& l) {
  std::vector<std::string> out;
  for (const Annotation& a : *l) out.push_back(a.ID);
  return out;
}

TEST(Annotations, PagesMatchIndexEntriesByCanonicalID) {
  const std::string index = std::string("<Annotations ") + kNS +
                            ">"
                            "<Page PageID=\"007\"><FileLoc>Page7/A.xml</FileLoc></Page>"
                            "<Page PageID=\"8\"><FileLoc>/Doc_0/Annots/Page8/A.xml</FileLoc></Page>"
                            "<Page PageID=\"8\"><FileLoc>Page8\\B.xml</FileLoc></Page>"
                            "<Page PageID=\"8\"><FileLoc>Page8/B.xml</FileLoc></Page>"
                            "<Page PageID=\"9\"><FileLoc>Missing.xml</FileLoc></Page>"
                            "<Page PageID=\"9\"><FileLoc> </FileLoc></Page>"
                            "</Annotations>";
  auto r = Open(Package({"7", "8", "9"}, "Annots/Annotations.xml",
                        {{"Doc_0/Annots/Annotations.xml", index},
                         {"Doc_0/Annots/Page7/A.xml", PageAnnotXML({"a1", "a2"})},
                         {"Doc_0/Annots/Page8/A.xml", PageAnnotXML({"b1"})},
                         {"Doc_0/Annots/Page8/B.xml", PageAnnotXML({"b2"})}}));
  ASSERT_NE(r, nullptr);
  const platform::Context ctx;
  // 7, 007 and " 7 " name the page Document.xml calls 7.
  for (const char* id : {"7", "007", " 7 "}) {
    SCOPED_TRACE(id);
    auto l = r->pageAnnotationsContext(ctx, id);
    ASSERT_TRUE(l.ok()) << l.error().Text();
    EXPECT_EQ(IDs(*l), (std::vector<std::string>{"a1", "a2"}));
  }
  EXPECT_EQ(readerInternal::state(*r).pageAnnotFiles.count("7"), 1u);
  // Several entries for one page, in index order; a file listed twice is
  // read twice; absolute and backslashed locations resolve.
  auto l8 = r->pageAnnotationsContext(ctx, "8");
  ASSERT_TRUE(l8.ok());
  EXPECT_EQ(IDs(*l8), (std::vector<std::string>{"b1", "b2", "b2"}));
  // A missing file and a blank location contribute nothing.
  auto l9 = r->pageAnnotationsContext(ctx, "9");
  ASSERT_TRUE(l9.ok());
  EXPECT_TRUE((*l9)->empty());
  // Loaded once: a changed file is not read again for the page.
  readerInternal::state(*r).files["Doc_0/Annots/Page7/A.xml"] = std::make_shared<const std::vector<uint8_t>>();
  EXPECT_EQ(IDs(*r->pageAnnotationsContext(ctx, "7")), (std::vector<std::string>{"a1", "a2"}));

  // Two keys of one canonical ID: the one that sorts first wins.
  Reader bare;
  readerInternal::state(bare).pageAnnotFiles["08"] = {"x"};
  readerInternal::state(bare).pageAnnotFiles["8"] = {"y"};
  EXPECT_EQ(bare.resolvePageAnnotFileByCanon("8"), "08");
  readerInternal::state(bare).annots["0009"] = nullptr;
  readerInternal::state(bare).annots["09"] = nullptr;
  EXPECT_EQ(bare.resolveAnnotMapByCanon("9"), "0009");
}

TEST(Annotations, MissingIndexAndFailures) {
  const platform::Context ctx;
  // No index location, or an index that is not there: empty lists, no error.
  for (const std::string& loc : {std::string(), std::string("Annots/None.xml")}) {
    auto r = Open(Package({"1"}, loc, {}));
    ASSERT_NE(r, nullptr);
    auto l = r->pageAnnotationsContext(ctx, "1");
    ASSERT_TRUE(l.ok()) << l.error().Text();
    EXPECT_TRUE((*l)->empty());
    EXPECT_TRUE(readerInternal::state(*r).annotIndexLoaded);
  }
  const std::string index = std::string("<Annotations ") + kNS + "><Page PageID=\"1\"><FileLoc>A.xml</FileLoc></Page>" +
                            "</Annotations>";
  struct Case {
    std::string file;
    std::string error;
  };
  const Case cases[] = {
      {std::string("<PageAnnots ") + kNS + "/>",
       "parse page annotation Doc_0/A.xml: expected PageAnnot root, got PageAnnots"},
      {PageAnnotXML({"1"}, " Visible=\"no\""), "parse page annotation Doc_0/A.xml: strconv.ParseBool: parsing \"no\": "
                                               "invalid syntax"},
  };
  for (const Case& c : cases) {
    auto r = Open(Package({"1"}, "Annotations.xml", {{"Doc_0/Annotations.xml", index}, {"Doc_0/A.xml", c.file}}));
    ASSERT_NE(r, nullptr);
    auto l = r->pageAnnotationsContext(ctx, "1");
    ASSERT_FALSE(l.ok());
    EXPECT_EQ(l.error().Text(), c.error);
    // Nothing is cached for the failing page.
    EXPECT_EQ(readerInternal::state(*r).pageAnnotsLoaded.count("1"), 0u);
  }
  // A broken index is reported and not marked loaded.
  auto r = Open(Package({"1"}, "Annotations.xml", {{"Doc_0/Annotations.xml", "<Index/>"}}));
  ASSERT_NE(r, nullptr);
  auto l = r->pageAnnotationsContext(ctx, "1");
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().Text(), "expected Annotations root, got Index");
  EXPECT_FALSE(readerInternal::state(*r).annotIndexLoaded);
  // Explicit and absent flags keep apart.
  auto v = Open(Package({"1"}, "Annotations.xml",
                        {{"Doc_0/Annotations.xml", index}, {"Doc_0/A.xml", PageAnnotXML({"1"}, " Visible=\" false \"")}}));
  auto vl = v->pageAnnotationsContext(ctx, "1");
  ASSERT_TRUE(vl.ok());
  ASSERT_EQ((*vl)->size(), 1u);
  EXPECT_EQ((**vl)[0].Visible, std::optional<bool>(false));
  EXPECT_FALSE((**vl)[0].ReadOnly.has_value());
}

TEST(Annotations, YieldPageBlockPtrs) {
  PageBlock outer;
  outer.ID = "o";
  PageBlock inner;
  inner.ID = "i";
  inner.Objects = {graphicObjectOf(PathObject{}), graphicObjectOf(PathObject{})};
  PageBlock leaf;
  leaf.Objects = {graphicObjectOf(TextObject{})};
  outer.blocks().push_back(leaf);
  outer.blocks().push_back(inner);
  std::vector<std::vector<std::string>> chains;
  EXPECT_TRUE(yieldPageBlockPtrs(outer, nullptr, [&](const GraphicObject& g) {
    chains.push_back(g.pageBlocks.to_vector());
    return true;
  }));
  EXPECT_EQ(chains, (std::vector<std::vector<std::string>>{{"o", ""}, {"o", "i"}, {"o", "i"}}));
  int seen = 0;
  EXPECT_FALSE(yieldPageBlockPtrs(outer, nullptr, [&](const GraphicObject&) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2);
}

// Seal stamps: indexed from the signature list; a stamp whose seal picture
// must be extracted fails the page with a clear error, pages without stamps
// read normally, and a seal without any file is remembered as empty.
TEST(Stamps, IndexAndTheLimitOfSealPictures) {
  const std::string list = std::string("<Signatures ") + kNS +
                           "><Signature ID=\"s1\" BaseLoc=\"Sign_0/Signature.xml\"/>"
                           "<Signature ID=\"s2\" Type=\" sign \" BaseLoc=\"Sign_1/Signature.xml\"/>"
                           "<Signature ID=\"s3\" Type=\"SEAL\" BaseLoc=\"Sign_2/Signature.xml\"/></Signatures>";
  auto sig = [](const std::string& pageRef, const std::string& seal) {
    return std::string("<Signature ") + kNS + "><SignedInfo><Seal><BaseLoc>" + seal +
           "</BaseLoc></Seal><StampAnnot ID=\"1\" PageRef=\"" + pageRef +
           "\" Boundary=\"10 10 40 40\"/><StampAnnot ID=\"2\" PageRef=\"" + pageRef +
           "\" Boundary=\"1 2 3\"/></SignedInfo><SignedValue>SignedValue.dat</SignedValue></Signature>";
  };
  auto r = Open(Package({"7", "8", "9"}, "",
                        {{"Doc_0/Signs/Signatures.xml", list},
                         {"Doc_0/Signs/Sign_0/Signature.xml", sig("007", "Seal.esl")},
                         {"Doc_0/Signs/Sign_0/Seal.esl", "seal bytes"},
                         {"Doc_0/Signs/Sign_1/Signature.xml", sig("8", "Seal.esl")},
                         {"Doc_0/Signs/Sign_2/Signature.xml", sig("9", "Gone.esl")}},
                        "Doc_0/Signs/Signatures.xml"));
  ASSERT_NE(r, nullptr);
  const platform::Context ctx;
  ASSERT_FALSE(r->ensureSignatureIndexContext(ctx));
  // 007 is filed under 7; the "sign" entry files nothing; the malformed box
  // is skipped.
  ASSERT_EQ(readerInternal::state(*r).pendingStamps.count("7"), 1u);
  EXPECT_EQ(readerInternal::state(*r).pendingStamps.at("7").size(), 1u);
  EXPECT_EQ(readerInternal::state(*r).pendingStamps.at("7")[0].SignatureID, "s1");
  EXPECT_EQ(readerInternal::state(*r).pendingStamps.at("7")[0].sealSource.sealPath, "Doc_0/Signs/Sign_0/Seal.esl");
  EXPECT_EQ(readerInternal::state(*r).pendingStamps.count("8"), 0u);
  EXPECT_EQ(readerInternal::state(*r).pendingStamps.count("9"), 1u);

  auto p7 = r->readPageContentByIndexReadOnly(ctx, 0, false);
  ASSERT_FALSE(p7.ok());
  EXPECT_TRUE(platform::Is(p7.error(), errSealImagesUnsupported()));
  EXPECT_EQ(p7.error().Text(), "seal image Doc_0/Signs/Sign_0/Seal.esl: seal images not supported");
  // The failure changed nothing: the stamps are still pending.
  EXPECT_EQ(readerInternal::state(*r).pendingStamps.count("7"), 1u);
  EXPECT_EQ(readerInternal::state(*r).pageStampsLoaded.count("7"), 0u);
  // Text-only reads and pages without stamps are not affected.
  EXPECT_TRUE(r->readPageContentByIndexReadOnly(ctx, 0, true).ok());
  EXPECT_TRUE(r->readPageContentByIndexReadOnly(ctx, 1, false).ok());
  // Neither seal file nor signed value exists: no picture, no stamp, and the
  // empty result is cached at 64 bytes plus the paths.
  ASSERT_TRUE(r->readPageContentByIndexReadOnly(ctx, 2, false).ok());
  EXPECT_EQ(readerInternal::state(*r).stamps.count("9"), 0u);
  EXPECT_EQ(readerInternal::state(*r).pendingStamps.count("9"), 0u);
  EXPECT_EQ(readerInternal::state(*r).stampSeals->cache->used(),
            64 + static_cast<int64_t>(std::string("Doc_0/Signs/Sign_2/Gone.esl").size() +
                                      std::string("Doc_0/Signs/Sign_2/SignedValue.dat").size()));

  // The complete document needs every page's stamps.
  auto d = r->docContext(ctx);
  ASSERT_FALSE(d.ok());
  EXPECT_TRUE(platform::Is(d.error(), errSealImagesUnsupported()));
  EXPECT_TRUE(readerInternal::state(*r).relatedPending);

  EXPECT_EQ(normalizeSignType(""), "Seal");
  EXPECT_EQ(normalizeSignType(" Other "), "Other");
  Stamp s;
  s.SignatureID = "s 1";
  s.ID = "a/b";
  EXPECT_EQ(s.ObjectID(), "signature:s+1:a%2Fb");
}

TEST(DocumentLoading, CompleteDocumentCommitsWholeOrNothing) {
  const std::string index = std::string("<Annotations ") + kNS + "><Page PageID=\"1\"><FileLoc>A.xml</FileLoc></Page>" +
                            "<Page PageID=\"2\"><FileLoc>B.xml</FileLoc></Page></Annotations>";
  const std::vector<Entry> entries = Package({"1", "2"}, "Annotations.xml",
                                             {{"Doc_0/Annotations.xml", index},
                                              {"Doc_0/A.xml", PageAnnotXML({"a"})},
                                              {"Doc_0/B.xml", PageAnnotXML({"b"})}});
  auto r = Open(entries);
  ASSERT_NE(r, nullptr);
  const platform::Context ctx;
  // The structure loaded by a page count still lacks annotations.
  ASSERT_TRUE(r->PageCount().ok());
  EXPECT_TRUE(readerInternal::state(*r).relatedPending);
  EXPECT_TRUE(readerInternal::state(*r).annots.empty());

  // A cancelled load leaves the state as it was.
  auto [cctx, cancel] = platform::WithCancel(platform::Context());
  cancel(platform::Error());
  EXPECT_FALSE(r->docContext(cctx).ok());
  EXPECT_TRUE(readerInternal::state(*r).relatedPending);
  EXPECT_FALSE(readerInternal::state(*r).annotIndexLoaded);

  auto d = r->docContext(ctx);
  ASSERT_TRUE(d.ok()) << d.error().Text();
  EXPECT_FALSE(readerInternal::state(*r).relatedPending);
  EXPECT_EQ(IDs(r->annotationsOf("1")), std::vector<std::string>{"a"});
  EXPECT_EQ(IDs(r->annotationsOf("2")), std::vector<std::string>{"b"});
  // Once complete, the same record comes back.
  EXPECT_EQ(r->docContext(ctx)->get(), d->get());

  // A view for the Reader's own index is a new Reader, complete as well.
  auto view = r->DocumentContext(ctx, 0);
  ASSERT_TRUE(view.ok());
  EXPECT_NE(view->get(), r.get());
  EXPECT_FALSE(readerInternal::state(*(*view)).relatedPending);
  EXPECT_EQ(readerInternal::state(*(*view)).pageContents, readerInternal::state(*r).pageContents);
  EXPECT_EQ(r->DocumentContext(ctx, 1).error().Text(), "document index 1 out of range");

  // Decoding Document.xml alone gives new records and leaves the loaded one.
  auto a = r->parseDocumentOnlyContext(ctx);
  auto b = r->parseDocumentOnlyContext(ctx);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->get(), b->get());
  EXPECT_EQ(readerInternal::state(*r).doc.get(), d->get());
}

// The annotations of every corpus page: as many as python finds through
// the index, with index IDs matched to page IDs by number.
TEST(DocumentLoadingCorpus, AnnotationCountsMatchPython) {
  const platform::Context ctx;
  int64_t annotated = 0;
  const std::string skipped = testutil::ForEachCorpusReader([&](const std::string& p, const nlohmann::json& want, Reader& r) {
    for (const auto& page : want["pages"]) {
      auto l = r.pageAnnotationsContext(ctx, page["id"].get<std::string>());
      ASSERT_TRUE(l.ok()) << l.error().Text();
      EXPECT_EQ(static_cast<int64_t>((*l)->size()), page["annots"].get<int64_t>());
      annotated += page["annots"].get<int64_t>() > 0;
    }
  });
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  EXPECT_GT(annotated, 0);
}

}  // namespace
}  // namespace varnel
