// The import session on packages built here with python3 zipfile and on the
// MinBar corpus: options, document selection, page set-up, document
// information, outlines and links.
#include "varnel/xpsimport/import.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "internal/platform/io.h"
#include "varnel/editor/editor_outlines.h"
#include "varnel/save/save.h"
#include "varnel/xpsimport/xpsimport_testing.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using platform::Context;
using namespace xpsimporttesting;

const std::string kCorpus = VARNEL_SOURCE_DIR "/../shared/corpus/xps";


// Builds a package from a JSON spec with the zipfile script beside the test.
std::string makeXPS(const std::string& spec) {
  const fs::path dir = fs::temp_directory_path() / ("xpsimport_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  static int n = 0;
  const fs::path specPath = dir / ("spec" + std::to_string(++n) + ".json");
  const fs::path out = dir / ("pkg" + std::to_string(n) + ".xps");
  std::ofstream(specPath) << spec;
  const std::string cmd = "python3 " VARNEL_SOURCE_DIR "/varnel/xpsimport/testdata/make_xps.py " + out.string() + " " +
                          specPath.string();
  if (std::system(cmd.c_str()) != 0) return "";
  return readFile(out.string());
}

std::string pageJSON(int n, const char* hint = "null") {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ",";
    s += "{\"hint\": " + std::string(hint) + "}";
  }
  return s;
}

// Two documents of 3 and 2 pages.
std::string twoDocuments() {
  return makeXPS("{\"documents\": [{\"pages\": [" + pageJSON(3, "[816, 1056]") + "]}, {\"pages\": [" +
                 pageJSON(2, "[816, 1056]") + "]}]}");
}

struct opened {
  std::unique_ptr<xpsImport> session;
  platform::Error err;
  xpsImporter* imp() const { return session ? session->importerForTesting() : nullptr; }
};

opened openSession(const std::string& bytes, ImportOptions o = {}, std::vector<int64_t> pages = {},
                   std::string range = "") {
  auto s = newXPSImportWithConfig(Context(), inputOf(bytes), pages, range, std::move(o));
  opened r;
  if (s.ok()) r.session = std::move(s).value();
  else r.err = s.error();
  return r;
}

TEST(XPSImportSession, OptionsAreCheckedBeforeReading) {
  EXPECT_EQ(newXPSImportWithConfig(Context(), nullptr, {}, "", {}).error().Text(), "missing XPS source");
  EXPECT_EQ(newXPSImportWithConfig(Context(), inputOf(""), {}, "", {}).error().Text(), "missing XPS source");
  struct Case {
    double dpi;
    int64_t doc;
    const char* want;
  } cases[] = {
      {-1, 0, "invalid XPS fallback raster DPI"},
      {std::numeric_limits<double>::quiet_NaN(), 0, "invalid XPS fallback raster DPI"},
      {std::numeric_limits<double>::infinity(), 0, "invalid XPS fallback raster DPI"},
      {2400.5, 0, "invalid XPS fallback raster DPI"},
      {0, -1, "document index -1 out of range"},
      {2400, 0, "open XPS: "},  // passes the options, fails on the bytes
  };
  for (const Case& c : cases) {
    ImportOptions o;
    o.FallbackRasterDPI = c.dpi;
    o.DocumentIndex = c.doc;
    auto s = newXPSImportWithConfig(Context(), inputOf("not a zip"), {}, "", o);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Text().substr(0, std::string(c.want).size()), c.want) << c.dpi;
  }
  ImportOptions bad;
  bad.Compression.Mode = 7;
  EXPECT_EQ(newXPSImportWithConfig(Context(), inputOf("x"), {}, "", bad).error().Text(), "invalid compression mode 7");
}

TEST(XPSImportSession, RasterResolution) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  const std::string pkg = makeXPS("{\"documents\": [{\"pages\": [" + pageJSON(1, "[816, 1056]") + "]}]}");
  ASSERT_FALSE(pkg.empty());
  struct Case {
    double fallback;
    uint8_t mode, level;
    int maxDPI;
    double want;
  } cases[] = {
      {0, 2, 2, 0, 96}, {0, 2, 1, 0, 150}, {0, 2, 0, 0, 300}, {0, 2, 1, 200, 200}, {400, 2, 2, 0, 400}, {0, 0, 2, 0, 300},
  };
  for (const Case& c : cases) {
    ImportOptions o;
    o.FallbackRasterDPI = c.fallback;
    o.Compression.Mode = c.mode;
    o.Compression.Level = c.level;
    o.Compression.MaxDPI = c.maxDPI;
    auto s = openSession(pkg, o);
    ASSERT_TRUE(s.session) << s.err.Text();
    EXPECT_EQ(s.imp()->rasterDPI, c.want) << int(c.mode) << " " << int(c.level) << " " << c.maxDPI;
  }
}

TEST(XPSImportSelection, TwoDocuments) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  const std::string pkg = twoDocuments();
  ASSERT_FALSE(pkg.empty());

  // No selection: the first document in this editor, the second appended
  // later; the session total counts the whole package.
  auto all = openSession(pkg);
  ASSERT_TRUE(all.session) << all.err.Text();
  EXPECT_TRUE(all.imp()->allDocuments);
  EXPECT_EQ(all.imp()->editor->Pages().size(), 3u);

  // A range across the package picks document 2 only.
  auto tail = openSession(pkg, {}, {}, "4-5");
  ASSERT_TRUE(tail.session) << tail.err.Text();
  EXPECT_EQ(tail.imp()->editor->Pages().size(), 2u);
  EXPECT_EQ(tail.imp()->involvedDocs, std::vector<int64_t>{1});
  EXPECT_EQ(tail.imp()->sourcePages, (std::vector<int64_t>{3, 4}));

  auto mixed = openSession(pkg, {}, {}, "2,4");
  ASSERT_TRUE(mixed.session);
  EXPECT_EQ(mixed.imp()->involvedDocs, (std::vector<int64_t>{0, 1}));

  ImportOptions second;
  second.DocumentIndex = 1;
  auto first = openSession(pkg, second, {}, "1");
  ASSERT_TRUE(first.session);
  EXPECT_EQ(first.imp()->sourcePages, std::vector<int64_t>{3});

  // A page list: sorted, without duplicates; a non-blank range wins.
  auto listed = openSession(pkg, {}, {2, 0, 2});
  ASSERT_TRUE(listed.session);
  EXPECT_EQ(listed.imp()->sourcePages, (std::vector<int64_t>{0, 2}));
  auto both = openSession(pkg, {}, {2, 0}, "5");
  ASSERT_TRUE(both.session);
  EXPECT_EQ(both.imp()->sourcePages, std::vector<int64_t>{4});

  ImportOptions extract;
  extract.ExtractDocument = true;
  auto one = openSession(pkg, extract);
  ASSERT_TRUE(one.session);
  EXPECT_FALSE(one.imp()->allDocuments);
  EXPECT_EQ(one.imp()->editor->Pages().size(), 3u);

  struct Case {
    int64_t doc;
    std::vector<int64_t> pages;
    std::string range;
    std::string want;
  } errors[] = {
      {0, {}, "0", "page range \"0\" outside 1-5"},
      {0, {}, "x", "invalid page range \"x\""},
      {0, {5}, "", "page index 5 out of range"},
      {2, {}, "", "XPS document index 2 out of range"},
  };
  for (const Case& c : errors) {
    ImportOptions o;
    o.DocumentIndex = c.doc;
    auto s = openSession(pkg, o, c.pages, c.range);
    ASSERT_FALSE(s.session);
    EXPECT_EQ(s.err.Text(), c.want);
  }
  // The selection flag is set also when the selection fails.
  bool selected = false;
  ImportReport rep;
  auto ed = importXPSForConvert(Context(), inputOf(pkg), {}, "0", {}, &selected, &rep);
  EXPECT_FALSE(ed.ok());
  EXPECT_TRUE(selected);
}

TEST(XPSImportPages, SizesFromHintsAndHeaders) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  // Page 1: hint 800x600, header 816x1056; page 2: no hint, header with a
  // content box of zero width and a bleed box; page 3: no hint, no usable
  // header size.
  const std::string pkg = makeXPS(
      "{\"documents\": [{\"pages\": ["
      "{\"hint\": [800, 600]},"
      "{\"width\": 960, \"height\": 480, \"attrs\": \" ContentBox=\\\"0,0,0,100\\\" BleedBox=\\\"-10,-10,980,500\\\"\"},"
      "{\"width\": 96, \"height\": 192}"
      "]}]}");
  ASSERT_FALSE(pkg.empty());
  auto s = openSession(pkg);
  ASSERT_TRUE(s.session) << s.err.Text();
  const Editor& e = *s.imp()->editor;
  ASSERT_EQ(e.Pages().size(), 3u);
  EXPECT_EQ(e.Pages()[0].Area.PhysicalBox, "0 0 211.66666666666666 158.75");
  EXPECT_EQ(e.Pages()[1].Area.PhysicalBox, "0 0 254 127");
  EXPECT_EQ(e.Pages()[1].Area.ContentBox, "");
  EXPECT_EQ(e.Pages()[1].Area.BleedBox, "-2.645833 -2.645833 259.291667 132.291667");
  EXPECT_EQ(e.Pages()[2].Area.PhysicalBox, "0 0 25.4 50.8");
  EXPECT_EQ(s.imp()->pageHeadersDone, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(s.imp()->pagePartIndex.at("/Documents/1/Pages/2.fpage"), 1);

  // Applying page 1's header later corrects its box once.
  tolvey::PageHeader h;
  h.Width = 816;
  h.Height = 1056;
  ASSERT_FALSE(s.imp()->applyPageHeader(Context(), 0, &h, {}));
  EXPECT_EQ(e.Pages()[0].Area.PhysicalBox, "0 0 215.9 279.4");
  EXPECT_TRUE(s.imp()->pageHeadersDone[0]);
}

TEST(XPSImportMetadata, CoreDates) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"2023-05-06T00:30:00+08:00", "2023-05-06"},  // the date as written, not the UTC one
      {"2023-05-06T23:59:59.125Z", "2023-05-06"},
      {" 2023-05-06T10:20Z ", "2023-05-06"},
      {"2023-05-06T10:20:30", "2023-05-06"},
      {"2023-05-06T10:20", "2023-05-06"},
      {"2023-05-06", "2023-05-06"},
      {"2024-02-29", "2024-02-29"},
      {"2023-02-29", ""},
      {"2023-05-06T10:20:30+24:00", ""},
      {"2023-05-06T10:20:30+05:60", ""},
      {"2023-05-06T10:20:30,5Z", ""},
      {"0000-01-01", ""},
      {"2023-5-6", ""},
      {"", ""},
      {"2023-05-06T25:00", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(xpsCoreDate(c.in), c.want) << c.in;
}

TEST(XPSImportMetadata, CorePropertiesToDocInfo) {
  DocInfo info;
  info.Title = "kept";
  info.CreationDate = "2020-01-01";
  applyXPSCoreProperties(info, nullptr);
  EXPECT_EQ(info.Title, "kept");
  EXPECT_EQ(info.CreationDate, "");

  tolvey::CoreProperties p;
  p.Title = "T";
  p.Creator = "A";
  p.Subject = "";
  p.Description = "D";
  p.Category = "C";
  p.Created = "2021-03-04T05:06:07Z";
  p.Keywords = " a ,b;;\xEF\xBC\x8C c\xEF\xBC\x9B d ,";
  applyXPSCoreProperties(info, &p);
  EXPECT_EQ(info.Title, "T");
  EXPECT_EQ(info.Author, "A");
  EXPECT_EQ(info.Subject, "");
  EXPECT_EQ(info.Abstract, "D");
  EXPECT_EQ(info.DocUsage, "C");
  EXPECT_EQ(info.CreationDate, "2021-03-04");
  EXPECT_EQ(info.ModDate, "");
  EXPECT_EQ(info.Keywords.Keyword, (std::vector<std::string>{"a", "b", "c", "d"}));
  p.KeywordValues = {{" x ", std::nullopt, false}, {"  ", std::nullopt, false}};
  applyXPSCoreProperties(info, &p);
  EXPECT_EQ(info.Keywords.Keyword, std::vector<std::string>{"x"});
}

std::string structure(const std::string& entries) {
  return "<DocumentStructure xmlns=\\\"http://schemas.microsoft.com/xps/2005/06/documentstructure\\\">"
         "<DocumentStructure.Outline><DocumentOutline xml:lang=\\\"en\\\">" +
         entries + "</DocumentOutline></DocumentStructure.Outline></DocumentStructure>";
}
std::string entry(int level, const std::string& desc, const std::string& target) {
  std::string s = "<OutlineEntry OutlineLevel=\\\"" + std::to_string(level) + "\\\" Description=\\\"" + desc + "\\\"";
  if (!target.empty()) s += " OutlineTarget=\\\"" + target + "\\\"";
  return s + "/>";
}

TEST(XPSImportOutlines, NestingPruningAndRefusals) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  const std::string entries = entry(1, "One", "/FixedDocumentSequence.fdseq#1") +
                              entry(3, "Deep", "/FixedDocumentSequence.fdseq#3") +
                              entry(2, "Mid", "/FixedDocumentSequence.fdseq#2") + entry(1, " ", "/FixedDocumentSequence.fdseq#2") +
                              entry(1, "Web", "http://example.com/a") + entry(1, "Script", "javascript:alert(1)");
  const std::string pkg = makeXPS("{\"documents\": [{\"pages\": [" + pageJSON(3, "[816, 1056]") +
                                  "], \"structure\": \"" + structure(entries) + "\"}]}");
  ASSERT_FALSE(pkg.empty());
  auto s = openSession(pkg);
  ASSERT_TRUE(s.session) << s.err.Text();
  const Editor& e = *s.imp()->editor;
  const auto& top = e.OutlineEntries().OutlineElem;
  ASSERT_EQ(top.size(), 4u);
  EXPECT_EQ(top[0].Title, "One");
  ASSERT_EQ(top[0].OutlineElem.size(), 2u);  // levels 1, 3, 2: both children of the first
  EXPECT_EQ(top[0].OutlineElem[0].Title, "Deep");
  EXPECT_EQ(top[0].OutlineElem[1].Title, "Mid");
  ASSERT_EQ(top[0].Actions.size(), 1u);
  EXPECT_EQ(top[0].Actions[0].Goto->Dest->PageID, e.Pages()[0].ID);
  EXPECT_EQ(top[0].OutlineElem[0].Actions[0].Goto->Dest->PageID, e.Pages()[2].ID);
  EXPECT_EQ(top[0].OutlineElem[1].Actions[0].Goto->Dest->PageID, e.Pages()[1].ID);
  // A blank description takes the target as title.
  EXPECT_EQ(top[1].Title, "/FixedDocumentSequence.fdseq#2");
  EXPECT_EQ(top[2].Actions[0].URI->URI, "http://example.com/a");
  // javascript: stays a title without action.
  EXPECT_EQ(top[3].Title, "Script");
  EXPECT_TRUE(top[3].Actions.empty());

  // A selection without page 3: "Deep" goes, its heading parent stays.
  auto sel = openSession(pkg, {}, {}, "1-2");
  ASSERT_TRUE(sel.session) << sel.err.Text();
  const auto& st = sel.imp()->editor->OutlineEntries().OutlineElem;
  ASSERT_GE(st.size(), 1u);
  ASSERT_EQ(st[0].OutlineElem.size(), 1u);
  EXPECT_EQ(st[0].OutlineElem[0].Title, "Mid");
}

TEST(XPSImportOutlines, DepthIsCapped) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  std::string entries;
  for (int level = 1; level <= 200; ++level) entries += entry(level, "L" + std::to_string(level), "/FixedDocumentSequence.fdseq#1");
  const std::string pkg = makeXPS("{\"documents\": [{\"pages\": [" + pageJSON(1, "[816, 1056]") +
                                  "], \"structure\": \"" + structure(entries) + "\"}]}");
  ASSERT_FALSE(pkg.empty());
  auto s = openSession(pkg);
  ASSERT_TRUE(s.session) << s.err.Text();
  // Walk down: 63 single-child levels, then everything deeper as siblings at 64.
  const std::vector<OutlineElem>* level = &s.imp()->editor->OutlineEntries().OutlineElem;
  int depth = 1;
  while (level->size() == 1 && !(*level)[0].OutlineElem.empty()) {
    level = &(*level)[0].OutlineElem;
    ++depth;
  }
  EXPECT_EQ(depth, kXPSMaxOutlineDepth);
  EXPECT_EQ(level->size(), 200u - kXPSMaxOutlineDepth + 1);
}

TEST(XPSImportCorpus, MinBar06) {
  const std::string path = kCorpus + "/SampleXPS/QualityLogicMinBar/mb06.xps";
  if (!fs::exists(path)) GTEST_SKIP() << "corpus missing";
  auto s = openSession(readFile(path));
  ASSERT_TRUE(s.session) << s.err.Text();
  const Editor& e = *s.imp()->editor;
  ASSERT_EQ(e.Pages().size(), 3u);
  for (const PageContent& p : e.Pages()) EXPECT_EQ(p.Area.PhysicalBox, "0 0 215.9 279.4");
  EXPECT_EQ(s.imp()->format, "xps");
  // The outline keeps its levels: Title > DocumentStructure > Outline.
  const auto& top = e.OutlineEntries().OutlineElem;
  ASSERT_FALSE(top.empty());
  EXPECT_EQ(top[0].Title, "Title");
  ASSERT_FALSE(top[0].OutlineElem.empty());
  EXPECT_EQ(top[0].OutlineElem[0].Title, "DocumentStructure");
  ASSERT_FALSE(top[0].OutlineElem[0].OutlineElem.empty());
  EXPECT_EQ(top[0].OutlineElem[0].OutlineElem[0].Title, "Outline");

  // The saved package holds the outline nested as read, checked outside our
  // reader: Document.xml parses and its parts exist.
  platform::VectorWriter w;
  auto n = WriteTo(*s.imp()->editor, &w);
  ASSERT_TRUE(n.ok()) << n.error().Text();
  const fs::path out = fs::temp_directory_path() / ("xpsimport_mb06_" + std::to_string(::getpid()) + ".ofd");
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(w.buf.data()),
                                             static_cast<std::streamsize>(w.buf.size()));
  const std::string check =
      "python3 -c \"import sys,zipfile,xml.etree.ElementTree as E\n"
      "z=zipfile.ZipFile(sys.argv[1]);names=set(z.namelist())\n"
      "ns={'o':'http://www.ofdspec.org/2016'}\n"
      "d=E.fromstring(z.read('Doc_0/Document.xml'))\n"
      "for p in d.iter('{http://www.ofdspec.org/2016}Page'):\n"
      "  assert 'Doc_0/'+p.get('BaseLoc') in names, p.get('BaseLoc')\n"
      "t=d.find('o:Outlines/o:OutlineElem/o:OutlineElem/o:OutlineElem',ns)\n"
      "assert t is not None and t.get('Title')=='Outline'\n"
      "\" " + out.string();
  EXPECT_EQ(std::system(check.c_str()), 0);
  fs::remove(out);

  const std::string oxps = kCorpus + "/SampleOpenXPS/QualityLogicMinBar_oxps/mb06.oxps";
  if (fs::exists(oxps)) {
    auto o = openSession(readFile(oxps));
    ASSERT_TRUE(o.session) << o.err.Text();
    EXPECT_EQ(o.imp()->format, "oxps");
    EXPECT_EQ(o.imp()->report.InputFormat, "oxps");
  }
}

TEST(XPSImportSession, WarningsAreRecordedOnce) {
  xpsImporter imp;
  imp.addWarning(1, 1, 0, "/p", "E", "m");
  imp.addWarning(1, 1, 0, "/p", "E", "m");
  imp.addWarning(1, 2, 0, "/p", "E", "m");
  imp.addWarning(1, 2, 0, "/p", "E", "");
  ASSERT_EQ(imp.report.Warnings.size(), 2u);
  EXPECT_EQ(imp.report.Warnings[1].Page, 2);
}

TEST(XPSImportSession, ClosedAndFinishedStates) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  // A masked canvas cannot be converted in strict mode.
  const std::string pkg = makeXPS(
      "{\"documents\": [{\"pages\": [{\"hint\": [816, 1056], \"body\": \"<Canvas><Canvas.OpacityMask>"
      "<SolidColorBrush Color='#80000000'/></Canvas.OpacityMask><Path Data='M 0,0 L 9,0 L 9,9 Z' Fill='#FF0000'/>"
      "</Canvas>\"}]}]}");
  ImportOptions strict;
  strict.Strict = true;
  auto s = openSession(pkg, strict);
  ASSERT_TRUE(s.session);
  EXPECT_EQ(s.session->ConvertPage(Context(), 1).Text(), "invalid page index: 1");
  EXPECT_EQ(s.session->ConvertPage(Context(), -1).Text(), "invalid page index: -1");
  // A page failure that is no cancellation is sticky: every later call
  // returns the same error, and the report keeps no page.
  platform::Error first = s.session->ConvertPage(Context(), 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.Text(), "import XPS page 1: XPS isolated group requires raster fallback in strict mode");
  EXPECT_EQ(s.session->ConvertPage(Context(), 0).Text(), first.Text());
  ImportReport failed;
  EXPECT_EQ(s.session->Finish(Context(), &failed).error().Text(), first.Text());
  EXPECT_EQ(failed.Pages, 0);
  // A cancelled context fails at once without touching the page.
  auto [cancelled, cancel] = platform::WithCancel(Context());
  cancel(platform::Canceled());
  auto fresh = openSession(pkg);
  ASSERT_TRUE(fresh.session);
  EXPECT_TRUE(platform::Is(fresh.session->ConvertPage(cancelled, 0), platform::Canceled()));
  EXPECT_EQ(fresh.imp()->report.Pages, 0);
  EXPECT_FALSE(s.session->Close());
  EXPECT_FALSE(s.session->Close());
  EXPECT_EQ(s.session->ConvertPage(Context(), 0).Text(), "XPS import is closed");
  ImportReport r;
  EXPECT_EQ(s.session->Finish(Context(), &r).error().Text(), "XPS import is closed");
}

// Two documents of 3 and 2 pages with one path each; the first page of
// document 2 holds `secondFirst` instead.
std::string twoDrawnDocuments(const std::string& secondFirst = "<Path Data='M 0,0 L 9,0 L 9,9 Z' Fill='#0000FF'/>") {
  auto page = [](const std::string& body) { return "{\"hint\": [816, 1056], \"body\": \"" + body + "\"}"; };
  const std::string path = "<Path Data='M 0,0 L 9,0 L 9,9 Z' Fill='#FF0000'/>";
  return makeXPS("{\"documents\": [{\"pages\": [" + page(path) + "," + page(path) + "," + page(path) +
                 "]}, {\"pages\": [" + page(secondFirst) + "," + page(path) + "]}]}");
}

std::string runTool(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = p != nullptr ? pclose(p) : -1;
  return out;
}

// Objects on each page of each document of a saved package, read back.
std::vector<std::vector<size_t>> objectsPerPage(const std::string& bytes) {
  std::vector<std::vector<size_t>> out;
  for (int64_t d = 0;; ++d) {
    auto r = NewReaderContext(Context(), inputOf(bytes), {WithDocumentIndex(d)});
    if (!r.ok()) break;
    auto n = (*r)->PageCount();
    if (!n.ok()) break;
    std::vector<size_t> pages;
    for (int64_t i = 0; i < *n; ++i) {
      auto p = (*r)->readPageContentByIndexReadOnly(Context(), i, false);
      size_t k = 0;
      if (p.ok())
        for (const Layer& l : p->Content.Layer) k += l.Objects.size();
      pages.push_back(p.ok() ? k : size_t(-1));
    }
    out.push_back(std::move(pages));
  }
  return out;
}

TEST(XPSImportDocuments, EveryDocumentBecomesAnOFDDocument) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  const std::string pkg = twoDrawnDocuments();
  ASSERT_FALSE(pkg.empty());
  std::vector<std::pair<int64_t, int64_t>> progress;
  ImportOptions o;
  o.OnProgress = [&](const std::string& stage, int64_t done, int64_t total) {
    if (stage == "convert") progress.emplace_back(done, total);
    return platform::Error();
  };
  bool selected = true;
  ImportReport rep;
  auto ed = importXPSForConvert(Context(), inputOf(pkg), {}, "", o, &selected, &rep);
  ASSERT_TRUE(ed.ok()) << ed.error().Text();
  EXPECT_FALSE(selected);
  EXPECT_EQ(rep.Documents, 2);
  EXPECT_EQ(rep.Pages, 5);
  EXPECT_EQ(rep.PathObjects, 5);
  EXPECT_EQ((*ed)->documentCount(), 2);
  EXPECT_EQ((*ed)->selectedDocument(), 0);
  EXPECT_EQ((*ed)->Pages().size(), 3u);
  EXPECT_EQ(progress.back(), (std::pair<int64_t, int64_t>{5, 5}));

  platform::VectorWriter w;
  auto n = WriteTo(**ed, &w);
  ASSERT_TRUE(n.ok()) << n.error().Text();
  const std::string bytes(w.buf.begin(), w.buf.end());
  EXPECT_EQ(objectsPerPage(bytes), (std::vector<std::vector<size_t>>{{1, 1, 1}, {1, 1}}));
  // Outside our reader: two DocBody entries, every page present, every
  // referenced part there and every resource declared in its document.
  const fs::path out = fs::temp_directory_path() / ("xpsimport_docs_" + std::to_string(::getpid()) + ".ofd");
  std::ofstream(out, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  int status = 0;
  const std::string verdict =
      runTool("python3 " VARNEL_SOURCE_DIR "/varnel/xpsimport/testdata/check_ofd.py " + out.string(), &status);
  EXPECT_EQ(status, 0) << verdict;
  EXPECT_NE(verdict.find("pages 5 paths 5 images 0 documents 2"), std::string::npos) << verdict;
  const std::string problems =
      runTool("python3 " VARNEL_SOURCE_DIR "/varnel/save/testdata/check_package.py " + out.string(), &status);
  EXPECT_EQ(status, 0) << problems;
  fs::remove(out);
  closeEditor(ed->get()).Ignore();  // the test's own editor

  // A page range picks pages of one document: no further document.
  auto tail = importXPSForConvert(Context(), inputOf(pkg), {}, "4-5", {}, &selected, &rep);
  ASSERT_TRUE(tail.ok()) << tail.error().Text();
  EXPECT_EQ(rep.Documents, 1);
  EXPECT_EQ((*tail)->documentCount(), 1);
  EXPECT_EQ((*tail)->Pages().size(), 2u);
}

TEST(XPSImportDocuments, FurtherDocumentFailuresAndCancellation) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  // A failing page of document 2 fails the import, naming the document, and
  // stays the session's error.
  const std::string masked = twoDrawnDocuments(
      "<Canvas><Canvas.OpacityMask><SolidColorBrush Color='#80000000'/></Canvas.OpacityMask>"
      "<Path Data='M 0,0 L 9,0 L 9,9 Z' Fill='#FF0000'/></Canvas>");
  ASSERT_FALSE(masked.empty());
  ImportOptions strict;
  strict.Strict = true;
  auto s = openSession(masked, strict);
  ASSERT_TRUE(s.session) << s.err.Text();
  ImportReport r;
  const std::string want =
      "import XPS document 2: import XPS page 1: XPS isolated group requires raster fallback in strict mode";
  auto failed = s.session->Finish(Context(), &r);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), want);
  EXPECT_EQ(s.session->Finish(Context(), &r).error().Text(), want);
  EXPECT_EQ(r.Pages, 0);

  // A cancellation after the first page of document 2 is no failure: the
  // next Finish converts only the page left and merges the document.
  const std::string pkg = twoDrawnDocuments();
  auto [ctx, cancel] = platform::WithCancel(Context());
  ImportOptions o;
  int calls = 0;
  o.OnProgress = [&, cancel = cancel](const std::string& stage, int64_t done, int64_t) {
    if (stage == "convert" && done == 4 && calls++ == 0) cancel(platform::Canceled());
    return platform::Error();
  };
  auto c = openSession(pkg, o);
  ASSERT_TRUE(c.session) << c.err.Text();
  auto cancelled = c.session->Finish(ctx, &r);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(platform::Is(cancelled.error(), platform::Canceled())) << cancelled.error().Text();
  auto ed = c.session->Finish(Context(), &r);
  ASSERT_TRUE(ed.ok()) << ed.error().Text();
  EXPECT_EQ(r.Documents, 2);
  EXPECT_EQ(r.Pages, 5);
  EXPECT_EQ(r.PathObjects, 5);
  platform::VectorWriter w;
  ASSERT_TRUE(WriteTo(**ed, &w).ok());
  EXPECT_EQ(objectsPerPage(std::string(w.buf.begin(), w.buf.end())),
            (std::vector<std::vector<size_t>>{{1, 1, 1}, {1, 1}}));
  closeEditor(ed->get()).Ignore();  // the test's own editor
}

}  // namespace
}  // namespace varnel
