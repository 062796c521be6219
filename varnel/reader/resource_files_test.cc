// Resource files: reading, the override order of the document scope, page
// scopes, locations of the files they name, and the page-content entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "varnel/page/page_model.h"
#include "varnel/reader/reader.h"
#include "varnel/reader/reader_internal.h"
#include "varnel/reader/test_util.h"

namespace varnel {
namespace {

using testutil::Entry;

std::string Res(const std::string& body, const std::string& baseLoc = "") {
  std::string s = "<ofd:Res xmlns:ofd=\"http://www.ofdspec.org/2016\"";
  if (!baseLoc.empty()) s += " BaseLoc=\"" + baseLoc + "\"";
  return s + ">" + body + "</ofd:Res>";
}

std::string Fonts(const std::vector<std::pair<std::string, std::string>>& idName) {
  std::string s = "<ofd:Fonts>";
  for (const auto& [id, name] : idName) s += "<ofd:Font ID=\"" + id + "\" FontName=\"" + name + "\"/>";
  return s + "</ofd:Fonts>";
}

std::string CSXML(const std::string& id, const std::string& type) {
  return "<ofd:ColorSpaces><ofd:ColorSpace ID=\"" + id + "\" Type=\"" + type + "\"/></ofd:ColorSpaces>";
}

std::string DocXML(const std::vector<std::string>& publicRes, const std::vector<std::string>& documentRes) {
  std::string s = "<ofd:Document xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:CommonData>";
  for (const auto& r : publicRes) s += "<ofd:PublicRes>" + r + "</ofd:PublicRes>";
  for (const auto& r : documentRes) s += "<ofd:DocumentRes>" + r + "</ofd:DocumentRes>";
  return s +
         "</ofd:CommonData><ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/></ofd:Pages>"
         "</ofd:Document>";
}

std::unique_ptr<Reader> Loaded(std::vector<Entry> entries) {
  entries.insert(entries.begin(), Entry{"OFD.xml", testutil::kSingleDocOFD});
  auto r = testutil::OpenPackage(testutil::BuildZip(entries));
  if (!r.ok()) {
    ADD_FAILURE() << r.error().Text();
    return nullptr;
  }
  auto d = (*r)->docStructureContext(platform::Context());
  if (!d.ok()) {
    ADD_FAILURE() << d.error().Text();
    return nullptr;
  }
  return std::move(r).value();
}

std::string FontName(const std::shared_ptr<Font>& f) { return f ? f->FontName : "<none>"; }

TEST(ResourceFiles, DocumentResourcesOverridePublicOnesByCanonicalID) {
  auto r = Loaded({{"Doc_0/Document.xml", DocXML({"Pub.xml", "Missing.xml"}, {"Doc.xml", "Pub.xml"})},
                   {"Doc_0/Pub.xml", Res(Fonts({{"1", "public"}, {"2", "public2"}}))},
                   {"Doc_0/Doc.xml", Res(Fonts({{"01", "document"}}))}});
  ASSERT_NE(r, nullptr);
  // Listed twice, applied once; the missing file contributes nothing.
  EXPECT_EQ(readerInternal::state(*r).resourcesRead.size(), 2u);
  for (const char* id : {"1", "01", " 1 ", "001"})
    EXPECT_EQ(FontName(resolveFontScoped(r.get(), {}, id)), "document") << id;
  EXPECT_EQ(FontName(resolveFontScoped(r.get(), {}, "2")), "public2");
  EXPECT_EQ(FontName(resolveFontScoped(r.get(), {}, "3")), "<none>");
  // Only the overriding entry is left, in the index, the flat map and the
  // declaring-file map alike.
  EXPECT_EQ(readerInternal::state(*r).docFonts.exact().count("1"), 0u);
  EXPECT_EQ(readerInternal::state(*r).fontCache.count("1"), 0u);
  EXPECT_EQ(readerInternal::state(*r).fontCache.count("01"), 1u);
  EXPECT_EQ(r->resourceFileByKind("Font", "1"), "Doc_0/Doc.xml");
  EXPECT_EQ(r->resourceFileByKind("Font", "2"), "Doc_0/Pub.xml");
}

TEST(ResourceFiles, TwoSpellingsInOneFileAreAmbiguous) {
  auto r = Loaded(
      {{"Doc_0/Document.xml", DocXML({"Pub.xml"}, {})}, {"Doc_0/Pub.xml", Res(Fonts({{"01", "a"}, {"001", "b"}}))}});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(FontName(resolveFontScoped(r.get(), {}, "01")), "a");
  EXPECT_EQ(FontName(resolveFontScoped(r.get(), {}, "001")), "b");
  EXPECT_EQ(readerInternal::state(*r).docFonts.ambiguous().count("1"), 1u);
  EXPECT_EQ(readerInternal::state(*r).docFonts.get("1"), nullptr);
}

TEST(ResourceFiles, PageScopeComesFirstLastFileWinning) {
  auto r = Loaded({{"Doc_0/Document.xml", DocXML({}, {"Doc.xml"})},
                   {"Doc_0/Doc.xml", Res(CSXML("5", "GRAY"))},
                   {"Doc_0/Pages/Page_0/A.xml", Res(CSXML("5", "RGB"))},
                   {"Doc_0/Pages/Page_0/B.xml", Res(CSXML("05", "CMYK"))}});
  ASSERT_NE(r, nullptr);
  const platform::Context ctx;
  const std::vector<std::string> pageRes = {"A.xml", "B.xml", "Gone.xml"};
  auto scope = r->collectPageResourcesContext(ctx, "Doc_0/Pages/Page_0/Content.xml", pageRes);
  ASSERT_TRUE(scope.ok()) << scope.error().Text();
  ASSERT_EQ(scope->size(), 2u);  // the missing file is left out
  EXPECT_EQ((*scope)[0]->path, "Doc_0/Pages/Page_0/A.xml");
  auto cs = resolveColorSpaceScoped(r.get(), *scope, "5");
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(cs->Type, "CMYK");
  EXPECT_EQ(resolveColorSpaceScoped(r.get(), {}, "5")->Type, "GRAY");
  // Without a Reader only the page scope answers.
  EXPECT_EQ(resolveColorSpaceScoped(nullptr, std::span(*scope).first(1), "5")->Type, "RGB");
  EXPECT_EQ(resolveColorSpaceScoped(nullptr, {}, "5"), nullptr);
  // Page files are decoded once and never join the document scope.
  EXPECT_EQ(readerInternal::state(*r).resFileCache.count("Doc_0/Pages/Page_0/A.xml"), 1u);
  EXPECT_EQ(readerInternal::state(*r).resourcesRead.count("Doc_0/Pages/Page_0/A.xml"), 0u);
  EXPECT_EQ(r->resourceFileByKind("ColorSpace", "05"), "Doc_0/Doc.xml");
  auto again = r->collectPageResourcesContext(ctx, "Doc_0/Pages/Page_0/Content.xml", pageRes);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)[1].get(), (*scope)[1].get());
}

TEST(ResourceFiles, LocationsOfNamedFiles) {
  const std::string media =
      "<ofd:MultiMedias>"
      "<ofd:MultiMedia ID=\"1\" Type=\"Image\"><ofd:MediaFile>a.png</ofd:MediaFile></ofd:MultiMedia>"
      "<ofd:MultiMedia ID=\"2\" Type=\"Image\"/>"
      "<ofd:MultiMedia ID=\"3\" Type=\"Image\"><ofd:MediaFile> </ofd:MediaFile></ofd:MultiMedia>"
      "</ofd:MultiMedias>";
  auto r =
      Loaded({{"Doc_0/Document.xml", DocXML({"PublicRes.xml"}, {"Shared.xml"})},
              {"Doc_0/PublicRes.xml",
               Res(media + "<ofd:Fonts><ofd:Font ID=\"7\"><ofd:FontFile>f.ttf</ofd:FontFile></ofd:Font>"
                           "</ofd:Fonts><ofd:ColorSpaces><ofd:ColorSpace ID=\"8\" Profile=\"/icc/p.icc\"/>"
                           "</ofd:ColorSpaces>",
                   "Res")},
              {"Doc_0/Shared.xml", Res("<ofd:MultiMedias><ofd:MultiMedia ID=\"4\"><ofd:MediaFile>b.png</ofd:MediaFile>"
                                       "</ofd:MultiMedia></ofd:MultiMedias>",
                                       "/Shared")}});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(resolveResPathScoped(r.get(), {}, "1"), "Res/a.png");
  EXPECT_EQ(r->ResPath(resolveResPathScoped(r.get(), {}, "1")), "Doc_0/Res/a.png");
  EXPECT_EQ(resolveResPathScoped(r.get(), {}, "4"), "/Shared/b.png");
  EXPECT_EQ(r->ResPath(resolveResPathScoped(r.get(), {}, "4")), "Shared/b.png");
  auto m = resolveMediaScoped(r.get(), {}, "01");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->MediaFile, "Res/a.png");
  EXPECT_EQ(m->Type, "Image");
  // Entries without a usable MediaFile are dropped.
  for (const char* id : {"2", "3"}) {
    EXPECT_FALSE(resolveMediaScoped(r.get(), {}, id).has_value()) << id;
    EXPECT_EQ(resolveResPathScoped(r.get(), {}, id), "") << id;
  }
  EXPECT_EQ(resolveFontScoped(r.get(), {}, "7")->FontFile, "Res/f.ttf");
  EXPECT_EQ(resolveColorSpaceScoped(r.get(), {}, "8")->Profile, "/icc/p.icc");
  EXPECT_EQ(r->resourceFileByKind("Image", "1"), "Doc_0/PublicRes.xml");
  EXPECT_EQ(r->resourceFileByKind("Audio", "4"), "Doc_0/Shared.xml");
  EXPECT_FALSE(r->resourceFileByKind("image", "1").has_value());

  // ResPath: absolute references from the package root, relative ones from
  // the document's folder.
  EXPECT_EQ(r->ResPath("/Doc_0/x.xml"), "Doc_0/x.xml");
  EXPECT_EQ(r->ResPath(" Res\\a.png "), "Doc_0/Res/a.png");
  EXPECT_EQ(r->ResPath("../Other/y.xml"), "Other/y.xml");
  EXPECT_EQ(r->ResPath(""), "");
}

TEST(ResourceFiles, KindlessLookupPrefersFonts) {
  auto r = Loaded({{"Doc_0/Document.xml", DocXML({"Cs.xml"}, {"Fonts.xml"})},
                   {"Doc_0/Cs.xml", Res(CSXML("3", "RGB"))},
                   {"Doc_0/Fonts.xml", Res(Fonts({{"3", "f"}}))}});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->resourceFileByKind("", "3"), "Doc_0/Fonts.xml");
  EXPECT_EQ(r->resourceFileByKind("ColorSpace", "03"), "Doc_0/Cs.xml");
  EXPECT_FALSE(r->resourceFileByKind("Pattern", "3").has_value());
}

TEST(ResourceFiles, ReadAndDecodeFailures) {
  auto r = Loaded({{"Doc_0/Document.xml", DocXML({}, {})},
                   {"Doc_0/NotRes.xml", "<ofd:Fonts xmlns:ofd=\"http://www.ofdspec.org/2016\"/>"},
                   {"Doc_0/Broken.xml", Res("<ofd:Fonts>")}});
  ASSERT_NE(r, nullptr);
  const platform::Context ctx;
  auto none = r->parseResFileContext(ctx, "Doc_0/Absent.xml");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, nullptr);
  EXPECT_EQ(*r->parseResFileContext(ctx, "."), nullptr);
  auto notRes = r->parseResFileContext(ctx, "Doc_0/NotRes.xml");
  ASSERT_FALSE(notRes.ok());
  EXPECT_EQ(notRes.error().Text(), "failed to unmarshal resource Doc_0/NotRes.xml: expected Res element, got Fonts");
  auto broken = r->parseResFileContext(ctx, "Doc_0/Broken.xml");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().Text().starts_with("failed to unmarshal resource Doc_0/Broken.xml: XML syntax error"))
      << broken.error().Text();
  auto [cctx, cancel] = platform::WithCancel(platform::Context());
  cancel(platform::Error());
  auto cancelled = r->parseResFileContext(cctx, "Doc_0/Absent.xml");
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(platform::Is(cancelled.error(), platform::Canceled()));
  EXPECT_TRUE(readerInternal::state(*r).resFileCache.empty());
}

// Draw parameters and composite units are decoded by the page model, and
// copies of reader state copy them deeply, one copy per record.
TEST(ResourceFiles, PageContentEntries) {
  const std::string body =
      "<ofd:DrawParams><ofd:DrawParam ID=\"2\" LineWidth=\"0.5\"><ofd:FillColor Value=\"1 2 3\"/></ofd:DrawParam>"
      "</ofd:DrawParams>"
      "<ofd:CompositeGraphicUnits><ofd:CompositeGraphicUnit ID=\"3\" Width=\"10\" Height=\"5\"><ofd:Content>"
      "<ofd:PathObject ID=\"4\" Boundary=\"0 0 10 5\"><ofd:AbbreviatedData>M 0 0 L 10 5</ofd:AbbreviatedData>"
      "</ofd:PathObject></ofd:Content></ofd:CompositeGraphicUnit></ofd:CompositeGraphicUnits>";
  const std::vector<Entry> entries = {{"Doc_0/Document.xml", DocXML({"Pub.xml"}, {})}, {"Doc_0/Pub.xml", Res(body)}};
  {
    auto r = Loaded(entries);
    ASSERT_NE(r, nullptr);
    auto unit = resolveCompositeScoped(r.get(), {}, "03");
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->Width, 10);
    EXPECT_TRUE(unit->extentSet);
    ASSERT_EQ(unit->Objects.size(), 1u);
    auto dp = resolveDrawParamScoped(r.get(), {}, "2");
    ASSERT_NE(dp, nullptr);
    EXPECT_EQ(dp->LineWidth, 0.5);
    EXPECT_EQ(r->resourceFileByKind("CompositeGraphicUnit", "3"), "Doc_0/Pub.xml");
    EXPECT_EQ(r->resourceFileByKind("", "2"), "Doc_0/Pub.xml");

    // Two copies through the same memos share one copied record and nothing
    // with the source; the exact and canonical entries of one record stay
    // one record; sub-records are copied too.
    const std::shared_ptr<parsedRes>& src = readerInternal::state(*r).resFileCache.at("Doc_0/Pub.xml");
    parsedRes::cloneMemos memos;
    auto a = src->cloneWith(memos);
    auto b = src->cloneWith(memos);
    ASSERT_NE(a->composites.get("3"), nullptr);
    EXPECT_EQ(*a->composites.get("3"), *b->composites.get("3"));
    EXPECT_EQ(*a->composites.get("3"), *a->composites.get("03"));
    EXPECT_NE(*a->composites.get("3"), *src->composites.get("3"));
    EXPECT_TRUE(**a->composites.get("3") == **src->composites.get("3"));
    EXPECT_NE((*a->composites.get("3"))->Objects[0].PathObject.get(),
              (*src->composites.get("3"))->Objects[0].PathObject.get());
    EXPECT_NE(*a->drawParams.get("2"), *src->drawParams.get("2"));
    ASSERT_NE((*a->drawParams.get("2"))->FillColor, nullptr);
    EXPECT_NE((*a->drawParams.get("2"))->FillColor.get(), (*src->drawParams.get("2"))->FillColor.get());
    EXPECT_EQ(a->path, src->path);
  }
  {
    // The page model's errors fail the whole file.
    auto bad = entries;
    bad[1].data =
        Res("<ofd:CompositeGraphicUnits><ofd:CompositeGraphicUnit ID=\"3\" Width=\"wide\"/>"
            "</ofd:CompositeGraphicUnits>");
    bad.insert(bad.begin(), Entry{"OFD.xml", testutil::kSingleDocOFD});
    auto r = testutil::OpenPackage(testutil::BuildZip(bad));
    ASSERT_TRUE(r.ok());
    auto d = (*r)->docStructureContext(platform::Context());
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().Text(),
              "failed to unmarshal resource Doc_0/Pub.xml: invalid vector Width: strconv.ParseFloat: parsing "
              "\"wide\": invalid syntax");
  }
}

TEST(ResourceFiles, ReloadAndPathCaseSwitch) {
  auto r = Loaded({{"Doc_0/Document.xml", DocXML({"pub.xml"}, {})}, {"Doc_0/Pub.xml", Res(Fonts({{"1", "f"}}))}});
  ASSERT_NE(r, nullptr);
  // Letter case differs: nothing is found until the switch is on.
  EXPECT_EQ(resolveFontScoped(r.get(), {}, "1"), nullptr);
  CompatibilityOptions c;
  c.IgnorePathCase = true;
  r->SetCompatibility(c);
  EXPECT_TRUE(readerInternal::state(*r).relatedPending);
  EXPECT_EQ(FontName(resolveFontScoped(r.get(), {}, "1")), "f");
  // A reload from a document without resource lists empties the scope.
  ASSERT_FALSE(r->reloadDocumentResourcesContext(platform::Context(), varnel::Document{}));
  EXPECT_EQ(resolveFontScoped(r.get(), {}, "1"), nullptr);
  EXPECT_TRUE(readerInternal::state(*r).resourcesRead.empty());
}

TEST(ResourceFiles, LargestIdentifierCache) {
  archiveMaxIDCache c;
  c.put(0, nullptr, 9);
  EXPECT_FALSE(c.get(0, nullptr).has_value());
  c.put(3, nullptr, 41);
  EXPECT_EQ(c.get(3, nullptr), 41u);
  EXPECT_FALSE(c.get(4, nullptr).has_value());
  int source = 0;
  EXPECT_FALSE(c.get(3, &source).has_value());
  c.put(0, &source, 7);
  EXPECT_EQ(c.get(0, &source), 7u);
  EXPECT_FALSE(c.get(3, nullptr).has_value());
}

}  // namespace
}  // namespace varnel
