#include "varnel/convert/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "internal/platform/scope.h"
#include "internal/platform/zip/zip.h"
#include "varnel/runtime/conversion_pool.h"
#include "tolvey/package/opc.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using platform::Context;

const std::string kCorpus = std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus/ofd";

std::shared_ptr<Input> Bytes(const std::string& s) { return Input::FromBytes(std::vector<uint8_t>(s.begin(), s.end())); }

std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  platform::VectorWriter out;
  platform::zip::Writer w(out);
  for (const auto& [name, data] : entries) {
    auto f = w.Create(name);
    EXPECT_TRUE(f.ok());
    EXPECT_FALSE((*f)->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size())));
  }
  EXPECT_FALSE(w.Close());
  return std::string(out.buf.begin(), out.buf.end());
}

std::string OFDXML(const std::vector<std::string>& roots) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\" Version=\"1.0\">";
  for (const auto& r : roots)
    s += "<ofd:DocBody><ofd:DocInfo><ofd:DocID>x</ofd:DocID></ofd:DocInfo><ofd:DocRoot>" + r + "</ofd:DocRoot></ofd:DocBody>";
  return s + "</ofd:OFD>";
}

std::string DocumentXML(int pages) {
  std::string s = "<ofd:Document xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:CommonData><ofd:MaxUnitID>99</ofd:MaxUnitID>"
                  "<ofd:PageArea><ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox></ofd:PageArea></ofd:CommonData><ofd:Pages>";
  for (int i = 0; i < pages; ++i)
    s += "<ofd:Page ID=\"" + std::to_string(i + 1) + "\" BaseLoc=\"Pages/Page_" + std::to_string(i) + "/Content.xml\"/>";
  return s + "</ofd:Pages></ofd:Document>";
}

std::string XPSPackage(const std::string& ns) {
  return ZipOf({{"[Content_Types].xml",
                 "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                 "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                 "<Override PartName=\"/FixedDocSeq.fdseq\" "
                 "ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/></Types>"},
                {"_rels/.rels",
                 "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                 "<Relationship Id=\"R1\" Type=\"" +
                     ns + "/fixedrepresentation\" Target=\"/FixedDocSeq.fdseq\"/></Relationships>"},
                {"FixedDocSeq.fdseq", "<FixedDocumentSequence/>"}});
}

TEST(OutputFormatsTest, TableAndCopies) {
  auto rows = OutputFormats();
  ASSERT_EQ(rows.size(), 8u);
  const char* values[] = {"ofd", "pdf", "svg", "png", "jpg", "txt", "xps", "oxps"};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(rows[i].Value, values[i]);
  EXPECT_EQ(rows[3].MIME, "image/png");
  EXPECT_TRUE(rows[3].Paged && rows[3].Raster);
  EXPECT_TRUE(rows[2].Paged && !rows[2].Raster);
  rows[0].Label = "changed";
  EXPECT_EQ(OutputFormats()[0].Label, "OFD");
  nlohmann::ordered_json j = rows[3];
  EXPECT_EQ(j.dump(), R"({"value":"png","label":"PNG","extension":"png","mime":"image/png","paged":true,"raster":true})");
  j = OutputFormats()[0];
  EXPECT_EQ(j.dump(), R"({"value":"ofd","label":"OFD","extension":"ofd","mime":"application/ofd"})");
}

TEST(DetectFormatTest, ByContent) {
  const std::string pdf = "%PDF-1.7\n%...";
  struct Case {
    std::string what;
    std::string data;
    std::string want;  // a format, or the error text after '!'
  } cases[] = {
      {"empty", "", "!empty document input"},
      {"three bytes", "abc", "!unsupported input format"},
      {"pdf", pdf, "pdf"},
      {"pdf after junk", std::string(500, 'j') + pdf, "pdf"},
      {"pdf too late", std::string(1100, 'j') + pdf, "!unsupported input format"},
      {"pdf header before an archive", pdf + ZipOf({{"OFD.xml", "<x/>"}}), "pdf"},
      {"ofd", ZipOf({{"OFD.xml", OFDXML({"Doc_0/Document.xml"})}}), "ofd"},
      {"ofd with xps parts", ZipOf({{"OFD.xml", "<x/>"}, {"_rels/.rels", "<x/>"}, {"FixedDocSeq.fdseq", "<x/>"}}), "ofd"},
      {"encrypted ofd", ZipOf({{"Encryptions.xml", "<x/>"}, {"Doc_0/x", "y"}}), "ofd"},
      {"plain archive", ZipOf({{"readme.txt", "hello"}}), "!unsupported input format"},
      {"xps", XPSPackage(tolvey::kXPSNamespace), "xps"},
      {"openxps", XPSPackage(tolvey::kOpenXPSNamespace), "oxps"},
  };
  for (const auto& c : cases) {
    auto in = Bytes(c.data);
    auto got = DetectFormat(in.get());
    if (c.want[0] == '!') {
      ASSERT_FALSE(got.ok()) << c.what;
      EXPECT_EQ(got.error().Text(), c.want.substr(1)) << c.what;
    } else {
      ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.what;
    }
  }
  EXPECT_EQ(DetectFormat(nullptr).error().Text(), "empty document input");
}

TEST(DetectFormatTest, ZeroesPasswordsOfItsOptions) {
  Credentials creds;
  creds.Password = {'s', 'e', 'c', 'r', 'e', 't'};
  readerOptions seen;
  auto capture = [&seen](readerOptions& o) { seen = o; };
  auto in = Bytes("abc");
  EXPECT_FALSE(DetectFormat(in.get(), {WithCredentials(creds), capture}).ok());
  ASSERT_EQ(seen.credentials.size(), 1u);
  for (uint8_t b : seen.credentials[0]->Password) EXPECT_EQ(b, 0);
  EXPECT_EQ(creds.Password[0], 's');  // the caller's bytes are untouched
}

struct Sink final : platform::Writer {
  std::string data;
  platform::Error fail;
  platform::Error Write(std::span<const uint8_t> d) override {
    if (fail) return fail;
    data.append(reinterpret_cast<const char*>(d.data()), d.size());
    return {};
  }
};

TEST(ConvertTest, Refusals) {
  const std::string ofd = ZipOf({{"OFD.xml", OFDXML({"Doc_0/Document.xml"})}, {"Doc_0/Document.xml", DocumentXML(2)}});
  struct Case {
    std::string what;
    std::function<void(ConvertOptions&)> set;
    std::string err;
    std::string input = "ofd";
  } cases[] = {
      {"output format kept as given", [](ConvertOptions& o) { o.OutputFormat = " tiff "; }, "unsupported output format  tiff "},
      {"font mode with pdf", [](ConvertOptions& o) { o.OutputFormat = "pdf"; o.FontMode = 1; },
       "font processing requires OFD output with a valid mode"},
      {"font mode 3", [](ConvertOptions& o) { o.FontMode = 3; }, "font processing requires OFD output with a valid mode"},
      {"page output for pdf", [](ConvertOptions& o) { o.OutputFormat = "pdf"; o.PageOutput = [](int, const PageWriter&) { return platform::Error(); }; },
       "page output requires a paged format"},
      {"negative document", [](ConvertOptions& o) { o.DocumentIndex = -1; }, "document index -1 out of range"},
      {"two versions", [](ConvertOptions& o) { o.PrimaryVersion = true; o.VersionID = "v1"; }, "conflicting version selections"},
      {"empty pages first", [](ConvertOptions& o) { o.Pages = std::vector<int64_t>{}; o.PageRange = "1"; }, "no pages selected"},
      {"two page selections", [](ConvertOptions& o) { o.Pages = std::vector<int64_t>{0}; o.PageRange = "1"; }, "conflicting page selections"},
      {"raster dpi", [](ConvertOptions& o) { o.FallbackRasterDPI = -1; }, "invalid fallback raster DPI"},
      {"raster dpi nan", [](ConvertOptions& o) { o.FallbackRasterDPI = std::nan(""); }, "invalid fallback raster DPI"},
      {"stamp opacity", [](ConvertOptions& o) { o.Compatibility.StampOpacity = 101; }, "compatibility stamp opacity must be between 0 and 100"},
      {"compression", [](ConvertOptions& o) { o.Compression.Mode = 3; }, "invalid compression mode 3"},
      {"progress refuses open", [](ConvertOptions& o) { o.OnProgress = [](const ConvertProgress& p) { return p.Stage == "open" ? platform::Error::New("stop") : platform::Error(); }; }, "stop"},
      {"empty input", [](ConvertOptions&) {}, "empty document input", ""},
      {"pdf with a version", [](ConvertOptions& o) { o.PrimaryVersion = true; }, "PDF input does not support document index or version selection", "%PDF-1.4"},
      {"xps with a version", [](ConvertOptions& o) { o.VersionID = "v"; }, "XPS input does not support version selection", "xps"},
      {"input format name", [](ConvertOptions& o) { o.InputFormat = "tiff"; }, "unsupported input format"},
  };
  for (const auto& c : cases) {
    ConvertOptions o;
    o.OutputFormat = "ofd";
    c.set(o);
    std::string data = c.input == "ofd" ? ofd : c.input == "xps" ? XPSPackage(tolvey::kXPSNamespace) : c.input;
    Sink sink;
    ConvertReport rep;
    platform::Error e = Convert(Context::Background(), Bytes(data), &sink, o, &rep);
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(e.Text(), c.err) << c.what;
    EXPECT_TRUE(sink.data.empty()) << c.what;
  }

  // The output is needed unless nothing would be written.
  ConvertOptions o;
  o.OutputFormat = "ofd";
  ConvertReport rep;
  EXPECT_EQ(Convert(Context::Background(), Bytes(ofd), nullptr, o, &rep).Text(), "missing output writer");
  o.SkipUnchanged = true;
  EXPECT_FALSE(Convert(Context::Background(), Bytes(ofd), nullptr, o, &rep));
  EXPECT_TRUE(rep.Unchanged);
  EXPECT_EQ(rep.Bytes, 0);
  EXPECT_EQ(rep.Pages, 2);
}

TEST(ConvertTest, RoadsNotYetBuiltSayWhatIsMissing) {
  struct Case {
    std::string input, output, want;
  } cases[] = {
      {"%PDF-1.4 ...", "pdf", "PDF reader: not available in this build"},
      {"%PDF-1.4 ...", "ofd", "PDF import: not available in this build"},
      {"xps", "oxps", "XPS conversion: not available in this build"},
      {"xps", "png", "OFD rendering: not available in this build"},
      {"ofd", "pdf", "OFD rendering: not available in this build"},
  };
  const std::string ofd = ZipOf({{"OFD.xml", OFDXML({"Doc_0/Document.xml"})}, {"Doc_0/Document.xml", DocumentXML(1)}});
  for (const auto& c : cases) {
    ConvertOptions o;
    o.OutputFormat = c.output;
    Sink sink;
    ConvertReport rep;
    const std::string data = c.input == "xps" ? XPSPackage(tolvey::kXPSNamespace) : c.input == "ofd" ? ofd : c.input;
    platform::Error e = Convert(Context::Background(), Bytes(data), &sink, o, &rep);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Text(), c.want);
    EXPECT_TRUE(platform::Is(e, errNotAvailable()));
  }
}

TEST(ConvertTest, OFDPassesThroughUnchangedWithProgressAndAllDocumentsCounted) {
  // Two documents of 3 and 4 pages: without a selection the report counts 7.
  const std::string ofd = ZipOf({{"OFD.xml", OFDXML({"Doc_0/Document.xml", "Doc_1/Document.xml"})},
                                 {"Doc_0/Document.xml", DocumentXML(3)},
                                 {"Doc_1/Document.xml", DocumentXML(4)}});
  std::vector<std::string> stages;
  ConvertOptions o;
  o.OutputFormat = "OFD";
  o.OnProgress = [&](const ConvertProgress& p) {
    stages.push_back(p.Stage);
    return platform::Error();
  };
  auto rt = NewRuntime({});
  ASSERT_TRUE(rt.ok());
  o.Runtime = *rt;
  Sink sink;
  ConvertReport rep;
  ASSERT_FALSE(Convert(Context::Background(), Bytes(ofd), &sink, o, &rep));
  EXPECT_EQ(sink.data, ofd);
  EXPECT_TRUE(rep.Unchanged);
  EXPECT_EQ(rep.Bytes, static_cast<int64_t>(ofd.size()));
  EXPECT_EQ(rep.Pages, 7);
  EXPECT_EQ(rep.InputFormat, "ofd");
  EXPECT_EQ(rep.Output.Value, "ofd");
  EXPECT_EQ(stages, (std::vector<std::string>{"open", "write"}));
  EXPECT_EQ((*rt)->pool()->usage().active, 0);  // the slot was given back

  // A page selection needs the package opened for editing, which says it is missing.
  o.PageRange = "2";
  const platform::Error missing = Convert(Context::Background(), Bytes(ofd), &sink, o, &rep);
  EXPECT_TRUE(platform::Is(missing, errNotAvailable()));
  EXPECT_EQ(missing.Text(), "opening OFD packages for editing: not available in this build");
  o.PageRange = "9";
  EXPECT_EQ(Convert(Context::Background(), Bytes(ofd), &sink, o, &rep).Text(), "page range \"9\" outside 1-3");
}

TEST(ConvertTest, APageSelectionCountsOnlyTheSelectedDocument) {
  // Two documents of 2 and 3 pages: the all-documents count belongs to a
  // conversion without a selection; a selection counts its own pages.
  const std::string ofd = ZipOf({{"OFD.xml", OFDXML({"Doc_0/Document.xml", "Doc_1/Document.xml"})},
                                 {"Doc_0/Document.xml", DocumentXML(2)},
                                 {"Doc_1/Document.xml", DocumentXML(3)}});
  struct Case {
    std::string range;
    std::optional<std::vector<int64_t>> pages;
    int want;
  } cases[] = {
      {"", std::nullopt, 5},
      {"1", std::nullopt, 1},
      {" 1-2 ", std::nullopt, 2},
      {"", std::vector<int64_t>{1}, 1},
  };
  for (const auto& c : cases) {
    ConvertOptions o;
    o.OutputFormat = "ofd";
    o.PageRange = c.range;
    o.Pages = c.pages;
    Sink sink;
    ConvertReport rep;
    const platform::Error e = Convert(Context::Background(), Bytes(ofd), &sink, o, &rep);
    // A selection needs the editing road, which is not built; the report
    // still holds the count known by then.
    EXPECT_EQ(static_cast<bool>(e), c.pages.has_value() || !c.range.empty()) << c.range;
    EXPECT_EQ(rep.Pages, c.want) << "range \"" << c.range << "\"";
  }
}

TEST(ConvertTest, RunsUnderThePoolItTookItsSlotFrom) {
  auto carried = NewConversionPool({});
  auto admitting = NewConversionPool({});
  ASSERT_TRUE(carried.ok() && admitting.ok());
  const Context callerCtx = withConversionPool(Context::Background(), *carried);
  const std::string ofd = ZipOf({{"OFD.xml", OFDXML({"Doc_0/Document.xml"})}, {"Doc_0/Document.xml", DocumentXML(1)}});
  std::shared_ptr<ConversionPool> seen;
  int64_t activeSeen = -1;
  setConvertContextHookForTesting([&](const Context& ctx) {
    seen = conversionPoolFromContext(ctx);
    activeSeen = seen ? seen->usage().active : -1;
  });
  platform::ScopeExit clearHook([] { setConvertContextHookForTesting(nullptr); });
  ConvertOptions o;
  o.OutputFormat = "ofd";
  o.Pool = *admitting;
  Sink sink;
  ConvertReport rep;
  ASSERT_FALSE(Convert(callerCtx, Bytes(ofd), &sink, o, &rep));
  EXPECT_EQ(seen, *admitting);
  EXPECT_EQ(activeSeen, 1);
  EXPECT_EQ((*admitting)->usage().active, 0);
  EXPECT_EQ((*carried)->usage().active, 0);

  // Without a pool of its own the conversion keeps the caller's context.
  o.Pool = nullptr;
  seen = nullptr;
  ASSERT_FALSE(Convert(callerCtx, Bytes(ofd), &sink, o, &rep));
  EXPECT_EQ(seen, *carried);
}

TEST(ConvertTest, CancellationAndWriteFailures) {
  const std::string ofd = ZipOf({{"OFD.xml", OFDXML({"Doc_0/Document.xml"})}, {"Doc_0/Document.xml", DocumentXML(1)}});
  ConvertOptions o;
  o.OutputFormat = "ofd";
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  cancel({});
  Sink sink;
  ConvertReport rep;
  EXPECT_TRUE(platform::Is(Convert(ctx, Bytes(ofd), &sink, o, &rep), platform::Canceled()));

  // Cancelled while the bytes are copied: the copy stops.
  auto [ctx2, cancel2] = platform::WithCancel(Context::Background());
  o.OnProgress = [c = cancel2](const ConvertProgress& p) {
    if (p.Stage == "write") c({});
    return platform::Error();
  };
  EXPECT_TRUE(platform::Is(Convert(ctx2, Bytes(ofd), &sink, o, &rep), platform::Canceled()));
  EXPECT_FALSE(rep.Unchanged);

  o.OnProgress = nullptr;
  Sink broken;
  broken.fail = platform::Error::New("disk full");
  EXPECT_EQ(Convert(Context::Background(), Bytes(ofd), &broken, o, &rep).Text(), "disk full");
  EXPECT_FALSE(rep.Unchanged);
  EXPECT_EQ(rep.Bytes, 0);
}

TEST(ConvertTest, ReaderOptionPasswordsAreZeroedCallerBytesKept) {
  Credentials creds;
  creds.Password = {'p', 'w'};
  readerOptions seen;
  ConvertOptions o;
  o.OutputFormat = "ofd";
  o.ReaderOptions = {WithCredentials(creds), [&seen](readerOptions& r) { seen = r; }};
  ConvertReport rep;
  Sink sink;
  EXPECT_TRUE(Convert(Context::Background(), Bytes("abc"), &sink, o, &rep));
  ASSERT_FALSE(seen.credentials.empty());
  for (uint8_t b : seen.credentials[0]->Password) EXPECT_EQ(b, 0);
  EXPECT_EQ(creds.Password, (std::vector<uint8_t>{'p', 'w'}));
}

TEST(ConvertTest, CorpusPackagesPassThroughWithIndependentPageCounts) {
  if (!fs::exists(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
  const std::string cmd = "python3 '" + std::string(VARNEL_SOURCE_DIR) + "/varnel/convert/testdata/page_counts.py' '" + kCorpus + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) GTEST_SKIP() << "python3 not available";
  std::map<std::string, int> want;
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    const size_t tab = s.find('\t');
    if (tab != std::string::npos) want[s.substr(0, tab)] = std::stoi(s.substr(tab + 1));
  }
  pclose(p);
  if (want.empty()) GTEST_SKIP() << "python3 reference produced nothing";
  for (const auto& [rel, pages] : want) {
    std::ifstream f(kCorpus + "/" + rel, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(f)), {});
    ConvertOptions o;
    o.OutputFormat = "ofd";
    Sink sink;
    ConvertReport rep;
    platform::Error e = Convert(Context::Background(), Bytes(data), &sink, o, &rep);
    ASSERT_FALSE(e) << rel << ": " << e.Text();
    EXPECT_EQ(rep.Pages, pages) << rel;
    EXPECT_TRUE(sink.data == data) << rel;
    EXPECT_EQ(rep.InputFormat, "ofd") << rel;
  }
}

}  // namespace
}  // namespace varnel
