// Whole documents of one package carried into an edited one and saved
// beside it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "varnel/editor/test_images.h"
#include "varnel/reader/resource_files.h"
#include "varnel/reader/reader.h"
#include "varnel/save/save.h"
#include "varnel/save/save_testing.h"

namespace varnel {
namespace {

using platform::Context;
using savetesting::entry;
using savetesting::readPackage;

std::string save(Editor& e) {
  memoryBuffer out;
  platform::Result<int64_t> n = WriteTo(e, &out);
  EXPECT_TRUE(n.ok()) << n.error().Text();
  return out.bytes;
}

// The independent check of check_package.py; empty when python3 is missing.
std::string packageProblems(const std::string& bytes, bool* ran) {
  *ran = std::system("command -v python3 >/dev/null 2>&1") == 0;
  if (!*ran) return "";
  const std::string path =
      (std::filesystem::temp_directory_path() / ("carried-" + std::to_string(getpid()) + ".ofd")).string();
  std::ofstream(path, std::ios::binary) << bytes;
  std::string out;
  FILE* p = popen(("python3 " VARNEL_SOURCE_DIR "/varnel/save/testdata/check_package.py " + path + " 2>&1").c_str(),
                  "r");
  char buf[4096];
  size_t n;
  while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = p != nullptr ? pclose(p) : -1;
  std::remove(path.c_str());
  if (status != 0 && out.empty()) out = "checker failed";
  return out;
}

std::shared_ptr<Input> inputOf(const std::string& bytes) {
  return Input::FromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

const entry* find(const std::vector<entry>& es, const std::string& name) {
  for (const entry& e : es) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

std::unique_ptr<Editor> onePageEditor() {
  std::unique_ptr<Editor> e = NewEditor();
  EXPECT_TRUE(e->AddPage(100, 100).ok());
  savetesting::place(*e, 0, savetesting::textlessPath(5));
  return e;
}

// A package built part by part, read through a reader over those parts.
std::unique_ptr<Reader> readerOver(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::unique_ptr<Reader> r = Reader::overParts(nullptr, CompatibilityOptions{});
  for (const auto& [name, data] : parts)
    r->addPart(name, std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end()));
  platform::Error err = r->initRootContext(Context());
  EXPECT_FALSE(err) << err.Text();
  return r;
}

const char* kNS = "xmlns:ofd=\"http://www.ofdspec.org/2016\"";

std::string ofdXML(const std::string& root) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:OFD ") + kNS +
         " Version=\"1.0\" DocType=\"OFD\"><ofd:DocBody><ofd:DocInfo><ofd:DocID>"
         "0123456789abcdef0123456789abcdef</ofd:DocID><ofd:Title>A &amp; B</ofd:Title></ofd:DocInfo><ofd:DocRoot>" +
         root + "</ofd:DocRoot></ofd:DocBody></ofd:OFD>";
}

// One page with one image, every reference written package-absolute, as
// some producers do.
std::vector<std::pair<std::string, std::string>> absoluteSource(const std::string& resBase,
                                                              const std::string& mediaFile) {
  return {
      {"OFD.xml", ofdXML("Src/Document.xml")},
      {"Src/Document.xml",
       std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Document ") + kNS +
           "><ofd:CommonData><ofd:MaxUnitID>9</ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 50 50"
           "</ofd:PhysicalBox></ofd:PageArea><ofd:DocumentRes> /Src/DocumentRes.xml </ofd:DocumentRes>"
           "</ofd:CommonData><ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"/Src/Pages/P1/Content.xml\"/></ofd:Pages>"
           "</ofd:Document>"},
      {"Src/DocumentRes.xml",
       std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Res ") + kNS +
           " BaseLoc=\"" + resBase + "\"><ofd:MultiMedias><ofd:MultiMedia ID=\"5\" Type=\"Image\" Format=\"PNG\">"
           "<ofd:MediaFile>" +
           mediaFile + "</ofd:MediaFile></ofd:MultiMedia></ofd:MultiMedias></ofd:Res>"},
      {"Src/Pages/P1/Content.xml",
       std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Page ") + kNS +
           "><ofd:Content><ofd:Layer ID=\"2\"><ofd:ImageObject ID=\"3\" Boundary=\"0 0 10 10\" "
           "CTM=\"10 0 0 10 0 0\" ResourceID=\"5\"/></ofd:Layer></ofd:Content></ofd:Page>"},
      {"Src/Res/img.png", testimages::png(4, 4)},
      {"Shared/img.png", testimages::png(4, 4)},
  };
}

TEST(CarriedDocuments, WholeDocumentsAroundTheEditedOne) {
  std::unique_ptr<Editor> source = savetesting::threePageDocument();
  auto [cancelled, cancel] = platform::WithCancel(Context::Background());
  cancel(platform::Canceled());
  auto refused = editorSavedReader(*source, cancelled);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(platform::Is(refused.error(), platform::Canceled()));
  auto src = editorSavedReader(*source, Context());
  ASSERT_TRUE(src.ok()) << src.error().Text();

  std::unique_ptr<Editor> e = onePageEditor();
  std::vector<std::tuple<std::string, int64_t, int64_t>> progress;
  const int64_t zero = 0;
  auto after = e->ImportDocumentsContext(Context(), **src, std::span<const int64_t>(&zero, 1), 1, false,
                                         [&](std::string_view stage, int64_t done, int64_t total) {
                                           progress.emplace_back(std::string(stage), done, total);
                                           return platform::Error();
                                         });
  ASSERT_TRUE(after.ok()) << after.error().Text();
  EXPECT_EQ(*after, std::vector<int64_t>{1});
  EXPECT_EQ(progress, (std::vector<std::tuple<std::string, int64_t, int64_t>>{{"documents", 0, 1},
                                                                              {"documents", 1, 1}}));
  // Before the edited document: it moves back one place.
  auto before = e->ImportDocumentsContext(Context(), **src, std::span<const int64_t>(&zero, 1), 0, false, nullptr);
  ASSERT_TRUE(before.ok()) << before.error().Text();
  EXPECT_EQ(*before, std::vector<int64_t>{0});
  EXPECT_EQ(e->documentCount(), 3);
  EXPECT_EQ(e->selectedDocument(), 1);
  EXPECT_EQ(e->Pages().size(), 1u);

  const std::string bytes = save(*e);
  const std::vector<entry> es = readPackage(bytes);
  const std::string ofd = find(es, "OFD.xml")->data;
  EXPECT_EQ(count(ofd, "<ofd:DocBody>"), 3u) << ofd;
  EXPECT_LT(ofd.find("Doc_2/Document.xml"), ofd.find("Doc_0/Document.xml")) << ofd;
  EXPECT_LT(ofd.find("Doc_0/Document.xml"), ofd.find("Doc_1/Document.xml")) << ofd;
  EXPECT_EQ(count(ofd, source->Info().DocID), 2u);
  bool ran = false;
  EXPECT_EQ(packageProblems(bytes, &ran), "");

  // Each document reads back with its own pages and objects.
  const int64_t wantPages[] = {3, 1, 3};
  for (int64_t d = 0; d < 3; ++d) {
    auto r = NewReaderContext(Context(), inputOf(bytes), {WithDocumentIndex(d)});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    auto n = (*r)->PageCount();
    ASSERT_TRUE(n.ok()) << n.error().Text();
    EXPECT_EQ(*n, wantPages[d]) << "document " << d;
    auto page = (*r)->readPageContentByIndexReadOnly(Context(), 0, false);
    ASSERT_TRUE(page.ok()) << page.error().Text();
    EXPECT_EQ(page->Content.Layer.at(0).Objects.size(), d == 1 ? 1u : 2u) << "document " << d;
  }

  // A save of some pages of the edited document leaves the others out.
  memoryBuffer subset;
  platform::Error err;
  writePagesTo(*e, &subset, {0}, &err);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(count(find(readPackage(subset.bytes), "OFD.xml")->data, "<ofd:DocBody>"), 1u);
  (*src)->Close().Ignore();
}

TEST(CarriedDocuments, AbsoluteReferencesMoveWithTheDocument) {
  std::unique_ptr<Reader> src = readerOver(absoluteSource("/Src/Res", "img.png"));
  std::unique_ptr<Editor> e = onePageEditor();
  const int64_t zero = 0;
  auto placed = e->ImportDocumentsContext(Context(), *src, std::span<const int64_t>(&zero, 1), 1, false, nullptr);
  ASSERT_TRUE(placed.ok()) << placed.error().Text();

  const std::string bytes = save(*e);
  const std::vector<entry> es = readPackage(bytes);
  for (const entry& x : es) EXPECT_EQ(x.data.find("/Src/"), std::string::npos) << x.name;
  ASSERT_NE(find(es, "Doc_1/Res/img.png"), nullptr);
  EXPECT_EQ(find(es, "Shared/img.png"), nullptr);
  const std::string doc = find(es, "Doc_1/Document.xml")->data;
  EXPECT_NE(doc.find("<ofd:DocumentRes>/Doc_1/DocumentRes.xml</ofd:DocumentRes>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<ofd:Page ID=\"1\" BaseLoc=\"/Doc_1/Pages/P1/Content.xml\"/>"), std::string::npos) << doc;
  // A rewritten start tag keeps its namespace declaration.
  const std::string res = find(es, "Doc_1/DocumentRes.xml")->data;
  EXPECT_NE(res.find("<ofd:Res xmlns:ofd=\"http://www.ofdspec.org/2016\" BaseLoc=\"/Doc_1/Res\">"), std::string::npos)
      << res;
  // Parts without absolute references are copied byte for byte.
  EXPECT_EQ(find(es, "Doc_1/Pages/P1/Content.xml")->data, absoluteSource("", "")[3].second);
  EXPECT_NE(find(es, "OFD.xml")->data.find("A &amp; B"), std::string::npos);
  bool ran = false;
  EXPECT_EQ(packageProblems(bytes, &ran), "");

  auto r = NewReaderContext(Context(), inputOf(bytes), {WithDocumentIndex(1)});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto page = (*r)->readPageContentByIndexReadOnly(Context(), 0, false);
  ASSERT_TRUE(page.ok()) << page.error().Text();
  EXPECT_EQ((*r)->ResPath(resolveResPathScoped(r->get(), {}, "5")), "Doc_1/Res/img.png");
}

TEST(CarriedDocuments, RefusalsChangeNothing) {
  std::unique_ptr<Editor> source = savetesting::threePageDocument();
  auto src = editorReader(*source, Context());
  ASSERT_TRUE(src.ok()) << src.error().Text();
  std::unique_ptr<Reader> outside = readerOver(absoluteSource("Res", "/Shared/img.png"));
  auto rooted = absoluteSource("Res", "img.png");
  rooted[0].second = ofdXML("Document.xml");
  rooted[1].first = "Document.xml";
  std::unique_ptr<Reader> atRoot = readerOver(rooted);
  auto [cancelled, cancel] = platform::WithCancel(Context::Background());
  cancel(platform::Error());

  struct Case {
    const char* name;
    Reader* src;
    std::vector<int64_t> docs;
    int64_t position;
    Context ctx;
    std::string want;
  } cases[] = {
      {"position below", src->get(), {0}, -1, Context(), "document index -1 out of range"},
      {"position beyond", src->get(), {0}, 2, Context(), "document index 2 out of range"},
      {"source index beyond", src->get(), {1}, 1, Context(), "invalid or duplicate document index 1"},
      {"source index below", src->get(), {-1}, 1, Context(), "invalid or duplicate document index -1"},
      {"duplicate", src->get(), {0, 0}, 1, Context(), "invalid or duplicate document index 0"},
      {"part outside the folder", outside.get(), {0}, 1, Context(),
       "document 0 refers to part \"Shared/img.png\" outside its folder \"Src\""},
      {"document at the root", atRoot.get(), {0}, 1, Context(),
       "document 0 lies at the package root and cannot be moved into another package"},
      {"cancelled", src->get(), {0}, 1, cancelled, "context canceled"},
  };
  std::unique_ptr<Editor> e = onePageEditor();
  const std::string unchanged = save(*e);
  for (const Case& c : cases) {
    auto r = e->ImportDocumentsContext(c.ctx, *c.src, c.docs, c.position, false, nullptr);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Text(), c.want) << c.name;
    EXPECT_EQ(e->documentCount(), 1) << c.name;
  }
  // A progress callback that fails stops the copy before anything lands.
  const int64_t zero = 0;
  auto stopped = e->ImportDocumentsContext(Context(), **src, std::span<const int64_t>(&zero, 1), 1, false,
                                           [](std::string_view, int64_t done, int64_t) {
                                             return done == 1 ? platform::Error::New("stop") : platform::Error();
                                           });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().Text(), "stop");
  EXPECT_EQ(e->documentCount(), 1);
  EXPECT_EQ(count(find(readPackage(save(*e)), "OFD.xml")->data, "<ofd:DocBody>"), 1u);
  (*src)->Close().Ignore();
}

}  // namespace
}  // namespace varnel
