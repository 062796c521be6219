// Bounded part reads, part streams, content types, OPC metadata markup,
// relationships and XML parts.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/platform/format.h"
#include "internal/platform/zip/flate.h"
#include "tolvey/package/opc.h"
#include "tolvey/package/testing.h"

namespace tolvey {
namespace {

using namespace tolvey::testing;
using std::string_literals::operator""s;

const std::string kRelsNS = "http://schemas.openxmlformats.org/package/2006/relationships";

std::shared_ptr<packageReader> openOK(const ZipSpec& spec, WarningFunc warning = nullptr,
                                      const Limits& limits = DefaultLimits()) {
  const std::string bytes = BuildZip(spec);
  auto r = newPackageReaderWithWarning(platform::Context(), StringSource(bytes), static_cast<int64_t>(bytes.size()),
                                       std::move(warning), limits);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : nullptr;
}

std::string openError(const ZipSpec& spec, WarningFunc warning = nullptr) {
  const std::string bytes = BuildZip(spec);
  auto r = newPackageReaderWithWarning(platform::Context(), StringSource(bytes), static_cast<int64_t>(bytes.size()),
                                       std::move(warning), DefaultLimits());
  return r.ok() ? "ok" : r.error().Text();
}

ZipSpec withParts(std::vector<ZipEntrySpec> extra, const std::string& types = "") {
  PackageSpec ps;
  ps.extraTypes = "<Default Extension=\"bin\" ContentType=\"application/octet-stream\"/>"
                  "<Default Extension=\"xml\" ContentType=\"application/xml\"/>" +
                  types;
  ZipSpec s;
  s.entries = PackageEntries(ps);
  for (auto& e : extra) s.entries.push_back(std::move(e));
  return s;
}

std::string text(const platform::Result<std::vector<uint8_t>>& r) {
  return r.ok() ? std::string(r->begin(), r->end()) : "!" + r.error().Text();
}

TEST(PartReading, Budgets) {
  const std::string payload(100, 'p');
  ZipEntrySpec deflated = Entry("d.bin", payload, 8);
  ZipEntrySpec lying = Entry("lie.bin", std::string(11, 'x'), 8);
  lying.declaredSize = 10;
  lying.crc = platform::zip::Crc32(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("xxxxxxxxxx"), 10));
  ZipEntrySpec badCRC = Entry("crc.bin", "abcdef");
  badCRC.crc = 1234;
  ZipEntrySpec shortEntry = Entry("short.bin", std::string(10, 'y'), 8);
  shortEntry.declaredSize = 20;
  const std::string big(9 << 20, 'b');
  ZipEntrySpec bigEntry = Entry("big.bin", big, 8);
  auto pkg = openOK(withParts({deflated, lying, badCRC, shortEntry, bigEntry, Entry("i.bin/[0].piece", "one"),
                               Entry("i.bin/[1].piece", "two"), Entry("i.bin/[2].last.piece", "three")}));
  ASSERT_TRUE(pkg);
  const platform::Context ctx;
  EXPECT_EQ(text(pkg->readItemsContext(ctx, "/d.bin", 100)), payload);
  EXPECT_EQ(text(pkg->readItemsContext(ctx, "/d.bin", 99)), "!resource limit exceeded: part \"/d.bin\" exceeds byte limit");
  EXPECT_EQ(text(pkg->readItemsContext(ctx, "/lie.bin", 100)).substr(0, 40), "!invalid document: read \"lie.bin\": zip: ");
  EXPECT_EQ(text(pkg->readItemsContext(ctx, "/crc.bin", 100)), "!invalid document: read \"crc.bin\": zip: checksum error");
  EXPECT_EQ(text(pkg->readItemsContext(ctx, "/short.bin", 100)), "!invalid document: read \"short.bin\": unexpected EOF");
  EXPECT_EQ(text(pkg->readItemsContext(ctx, "/big.bin", int64_t{10} << 20)), big);
  EXPECT_EQ(text(pkg->readItemsContext(ctx, "/i.bin", 100)), "onetwothree");
  EXPECT_EQ(text(pkg->readItemsContext(ctx, "/i.bin", 10)), "!resource limit exceeded: part \"/i.bin\" exceeds byte limit");
  EXPECT_EQ(text(pkg->readItemsContext(ctx, "/none.bin", 10)),
            "!part not found: part \"/none.bin\": file does not exist");
  EXPECT_TRUE(platform::Is(pkg->readItemsContext(ctx, "/crc.bin", 100).error(), ErrInvalidDocument()));
  ASSERT_NE(pkg->readItemsContext(ctx, "/crc.bin", 100).error().As<packageReadError>(), nullptr);

  // The read allowance hook.
  packageReader hooked = *pkg;
  hooked.beforeRead = [](const std::string&, uint64_t, int64_t) -> platform::Result<int64_t> { return -1; };
  EXPECT_EQ(text(hooked.readItemsContext(ctx, "/d.bin", 100)), "!resource limit exceeded: part read allowance");
  hooked.beforeRead = [](const std::string&, uint64_t, int64_t) -> platform::Result<int64_t> { return 50; };
  EXPECT_EQ(text(hooked.readItemsContext(ctx, "/d.bin", 100)), "!resource limit exceeded: part \"/d.bin\" exceeds byte limit");

  // Relationships parts are metadata: MaxMetadataBytes bounds them.
  packageReader meta = *pkg;
  meta.limits.MaxMetadataBytes = 50;
  EXPECT_EQ(text(meta.readPartContext(ctx, "/_rels/.rels")).substr(0, 45), "!resource limit exceeded: part \"/_rels/.rels\"");
  EXPECT_EQ(text(meta.readPartContext(ctx, "/d.bin")), payload);
}

TEST(PartReading, Streams) {
  ZipEntrySpec shortPiece = Entry("s.bin/[1].last.piece", std::string(5, 'q'), 8);
  shortPiece.declaredSize = 6;
  auto pkg = openOK(withParts({Entry("i.bin/[0].piece", "one"), Entry("i.bin/[1].piece", "two"),
                               Entry("i.bin/[2].last.piece", "three"), Entry("s.bin/[0].piece", "ab"), shortPiece}));
  ASSERT_TRUE(pkg);
  const platform::Context ctx;
  auto s = pkg->openPartStream(ctx, "/i.bin", 100);
  ASSERT_TRUE(s.ok());
  std::string got;
  uint8_t buf[64];
  EXPECT_EQ((*s)->Read(std::span<uint8_t>(buf, 0)).value_or(99), 0u);
  for (;;) {
    auto n = (*s)->Read(buf);
    if (!n.ok()) {
      EXPECT_TRUE(n.error().SameAs(platform::Eof()));
      break;
    }
    EXPECT_GT(*n, 0u);  // a piece's end never shows as an empty read
    got.append(reinterpret_cast<char*>(buf), *n);
  }
  EXPECT_EQ(got, "onetwothree");
  EXPECT_TRUE((*s)->Read(buf).error().SameAs(platform::Eof()));  // the end repeats
  EXPECT_FALSE((*s)->Close());
  EXPECT_FALSE((*s)->Close());
  EXPECT_TRUE((*s)->Read(buf).error().SameAs(ErrReaderClosed()));

  auto bad = pkg->openPartStream(ctx, "/s.bin", 100);
  ASSERT_TRUE(bad.ok());
  platform::Error first;
  for (;;) {
    auto n = (*bad)->Read(buf);
    if (!n.ok()) {
      first = n.error();
      break;
    }
  }
  ASSERT_NE(first.As<PartError>(), nullptr);
  EXPECT_EQ(first.As<PartError>()->Part, "/s.bin");
  EXPECT_TRUE(platform::Is(first, ErrInvalidDocument()));
  EXPECT_TRUE((*bad)->Read(buf).error().SameAs(first));  // a failure repeats

  EXPECT_EQ(pkg->openPartStream(ctx, "/i.bin", 0).error().Text(), "invalid document: part stream byte limit");
  EXPECT_EQ(pkg->openPartStream(ctx, "/i.bin", 10).error().Text(),
            "/i.bin: resource limit exceeded: part stream bytes");
}

TEST(ContentTypesStream, Rules) {
  auto types = [](const std::string& body) {
    ZipSpec s;
    s.entries = PackageEntries({});
    s.entries[0].data = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">" + body + "</Types>";
    return openError(s);
  };
  const std::string rels =
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>";
  const std::string rest =
      "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
      "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
      "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>";
  struct Case {
    const char* what;
    std::string got, want;
  } cases[] = {
      {"empty", types(""), "invalid document: empty content types stream"},
      {"duplicate defaults", types(rels + rest + "<Default Extension=\"XML\" ContentType=\"a/b\"/><Default Extension=\"xml\" ContentType=\"a/b\"/>"),
       "invalid document: duplicate content type default \"xml\""},
      {"duplicate overrides", types(rels + rest + "<Override PartName=\"/a.xml\" ContentType=\"a/b\"/><Override PartName=\"/A.XML\" ContentType=\"a/b\"/>"),
       "invalid document: duplicate content type override \"/A.XML\""},
      {"leading space", types(rels + rest + "<Default Extension=\"x\" ContentType=\" text/xml\"/>"),
       "invalid document: invalid content type \" text/xml\""},
      {"trailing semicolon", types(rels + rest + "<Default Extension=\"x\" ContentType=\"text/xml;\"/>"),
       "invalid document: invalid content type \"text/xml;\""},
      {"space in type", types(rels + rest + "<Default Extension=\"x\" ContentType=\"text /xml\"/>"),
       "invalid document: invalid content type \"text /xml\""},
      {"no subtype", types(rels + rest + "<Default Extension=\"x\" ContentType=\"text\"/>"),
       "invalid document: invalid content type \"text\""},
      {"parameter is fine", types(rels + rest + "<Default Extension=\"x\" ContentType=\"text/xml; charset=utf-8\"/>"),
       "ok"},
      {"package-specific parameter",
       types("<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml; a=b\"/>" + rest),
       "invalid document: parameters on package-specific content type "
       "\"application/vnd.openxmlformats-package.relationships+xml; a=b\""},
      {"unknown attribute", types(rels + rest + "<Override PartName=\"/a.xml\" ContentType=\"a/b\" Extra=\"1\"/>"),
       "invalid document: unexpected OPC attribute \"Extra\""},
      {"override with an extension", types(rels + rest + "<Override PartName=\"/a.xml\" ContentType=\"a/b\" Extension=\"x\"/>"),
       "invalid document: invalid Override part name or attributes"},
      {"default with a part name", types(rels + rest + "<Default PartName=\"/a.xml\" Extension=\"x\"/>"),
       "invalid document: invalid content type \"\""},
      {"bad extension", types(rels + rest + "<Default Extension=\"a.b\" ContentType=\"a/b\"/>"),
       "invalid document: invalid extension \"a.b\""},
      {"unknown element", types(rels + rest + "<Other ContentType=\"a/b\"/>"), "invalid document: unexpected content type element \"Other\""},
      {"text in an element", types(rels + rest + "<Default Extension=\"x\" ContentType=\"a/b\">t</Default>"),
       "invalid document: unexpected OPC XML text"},
      {"nested", types(rels + rest + "<Default Extension=\"x\" ContentType=\"a/b\"><Default/></Default>"),
       "invalid document: nested OPC metadata content"},
      {"foreign child", types(rels + rest + "<x:Q xmlns:x=\"urn:x\"/>"), "unsupported feature: element namespace \"urn:x\""},
      {"ignorable child",
       types(rels + rest + "<x:Q xmlns:x=\"urn:x\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" mc:Ignorable=\"x\"/>"),
       "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  ZipSpec rooted;
  rooted.entries = PackageEntries({});
  rooted.entries[0].data.insert(6, " a=\"1\"");
  EXPECT_EQ(openError(rooted), "invalid document: attributes on OPC XML root");
  ZipSpec wrongNS;
  wrongNS.entries = PackageEntries({});
  wrongNS.entries[0].data = "<Types xmlns=\"urn:other\"><Default Extension=\"x\" ContentType=\"a/b\"/></Types>";
  EXPECT_EQ(openError(wrongNS), "unsupported feature: element namespace \"urn:other\"");

  // Lookups: an override wins over a default; relationships report the standard spelling.
  auto pkg = openOK(withParts({Entry("a/b.xml", "<x/>"), Entry("noext", "x")},
                              "<Override PartName=\"/A/B.XML\" ContentType=\"text/special\"/>"
                              "<Override PartName=\"/noext\" ContentType=\"text/plain\"/>"));
  ASSERT_TRUE(pkg);
  EXPECT_EQ(pkg->contentType("/a/b.xml").value_or("?"), "text/special");
  EXPECT_EQ(pkg->contentType("/noext").value_or("?"), "text/plain");
  EXPECT_EQ(pkg->contentType("/_rels/.rels").value_or("?"), kRelationshipsContentType);
  EXPECT_EQ(pkg->contentType("/missing.xml").error().Text(),
            "part not found: part \"/missing.xml\": file does not exist");
  EXPECT_EQ(pkg->partSize("/a/b.xml").value_or(0), 4u);
}

TEST(Relationships, Rules) {
  auto rels = [](const std::string& body) {
    return "<Relationships xmlns=\"" + kRelsNS + "\">" + body + "</Relationships>";
  };
  auto relsOf = [&](const std::string& body) -> std::string {
    auto pkg = openOK(withParts({Entry("a.xml", "<a/>"), Entry("_rels/a.xml.rels", rels(body))}));
    if (!pkg) return "open failed";
    auto r = pkg->relationshipsContext(platform::Context(), "/a.xml");
    if (!r.ok()) return r.error().Text();
    std::string out;
    for (const auto& x : *r) out += x.ID + "|" + x.Type + "|" + x.Target + "|" + x.TargetMode + ";";
    return out;
  };
  const std::string t = " Type=\"http://x/t\"";
  struct Case {
    std::string body, want;
  } cases[] = {
      {"<Relationship Id=\" r1 \"" + t + " Target=\"b.xml\"/>", "r1|http://x/t|b.xml|Internal;"},
      {"<Relationship Id=\"r1\"" + t + " Target=\"b\"/><Relationship Id=\" r1 \"" + t + " Target=\"c\"/>",
       "relationship part \"/_rels/a.xml.rels\": invalid document: invalid or duplicate relationship ID \"r1\""},
      {"<Relationship Id=\"1r\"" + t + " Target=\"b\"/>",
       "relationship part \"/_rels/a.xml.rels\": invalid document: invalid or duplicate relationship ID \"1r\""},
      {"<Relationship Id=\"r\" Type=\"relative/type\" Target=\"b\"/>",
       "relationship part \"/_rels/a.xml.rels\": invalid document: relationship type must be an absolute URI"},
      {"<Relationship Id=\"r\"" + t + " Target=\"b\" TargetMode=\"internal\"/>",
       "relationship part \"/_rels/a.xml.rels\": invalid document: invalid TargetMode \"internal\""},
      {"<Relationship Id=\"r\"" + t + " Target=\"/_rels/.rels\"/>",
       "relationship part \"/_rels/a.xml.rels\": invalid document: relationship targets a relationships part"},
      {"<Relationship Id=\"r\"" + t + " Target=\"b?q\"/>",
       "relationship part \"/_rels/a.xml.rels\": invalid document: relationship \"r\": unsupported feature: query or "
       "fragment in part reference: \"b?q\""},
      {"<Relationship Id=\"r\"" + t + " Target=\"http://h/a b\" TargetMode=\"External\"/>",
       "relationship part \"/_rels/a.xml.rels\": invalid document: relationship \"r\": invalid document: invalid URI "
       "\"http://h/a b\""},
      {"<Relationship Id=\"r\"" + t + " Target=\"\"/>",
       "relationship part \"/_rels/a.xml.rels\": invalid document: empty relationship target"},
      {"<Relationship Id=\"r\"" + t + " Target=\"b\">text is fine here</Relationship>", "r|http://x/t|b|Internal;"},
      {"<Relationship Id=\"r\"" + t + " Target=\"b\" xml:lang=\"en\"/>",
       "relationship part \"/_rels/a.xml.rels\": unsupported feature: namespaced OPC attribute \"lang\""},
  };
  for (const auto& c : cases) EXPECT_EQ(relsOf(c.body), c.want) << c.body;

  auto pkg = openOK(withParts({Entry("a.xml", "<a/>")}));
  ASSERT_TRUE(pkg);
  std::string missed;
  packageReader watched = *pkg;
  watched.missing = [&](const std::string& key) { missed = key; };
  auto none = watched.relationshipsContext(platform::Context(), "/a.xml");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(missed, "/_rels/a.xml.rels");
  EXPECT_EQ(pkg->relationshipsContext(platform::Context(), "/_rels/.rels").error().Text(),
            "invalid document: relationships cannot originate from a relationships part");
  EXPECT_EQ(pkg->relationshipsContext(platform::Context(), "/absent.xml").error().Text(),
            "part not found: part \"/absent.xml\": file does not exist");

  // Lenient reading refuses an untyped relationships part when it is read.
  ZipSpec untyped;
  untyped.entries = PackageEntries({});
  untyped.entries.push_back(Entry("a.fpage", "<a/>"));
  untyped.entries.push_back(Entry("_rels/a.fpage.rels", rels("")));
  untyped.entries[0].data.replace(untyped.entries[0].data.find("<Default Extension=\"rels\""),
                                  std::string("<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>").size(),
                                  "<Override PartName=\"/_rels/.rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>");
  std::vector<Diagnostic> warnings;
  auto lenient = openOK(untyped, [&](const Diagnostic& d) { warnings.push_back(d); });
  ASSERT_TRUE(lenient);
  ASSERT_EQ(lenient->diagnostics.size(), 1u);
  EXPECT_EQ(lenient->diagnostics[0].Message, "package part has no declared ContentType, skipped unless referenced");
  EXPECT_EQ(lenient->relationshipsContext(platform::Context(), "/a.fpage").error().Text(),
            "invalid document: no content type for \"/_rels/a.fpage.rels\"");
  EXPECT_TRUE(warnings.empty());  // collected, not delivered, while opening
}

TEST(XMLParts, RoutesGiveTheSameTree) {
  std::string page = "<a xmlns=\"urn:a\">";
  for (int i = 0; i < 3000; ++i) page += "<b c=\"" + std::to_string(i) + "\"/>";
  page += "</a>";
  ZipEntrySpec interleaved0 = Entry("p.xml/[0].piece", page.substr(0, 100));
  ZipEntrySpec interleaved1 = Entry("p.xml/[1].last.piece", page.substr(100));
  auto pkg = openOK(withParts({Entry("whole.xml", page, 8), interleaved0, interleaved1}));
  ASSERT_TRUE(pkg);
  auto whole = pkg->readXMLPart("/whole.xml", platform::Context());
  auto pieces = pkg->readXMLPart("/p.xml", platform::Context());
  int starts = 0;
  auto visited = pkg->readXMLPartLimits(
      "/whole.xml", platform::Context(),
      [&](const xmlToken& t, const xmlElement*, int64_t, int64_t) {
        starts += t.kind == platform::xml::Kind::kStartElement;
        return platform::Error();
      },
      pkg->limits);
  ASSERT_TRUE(whole.ok() && pieces.ok() && visited.ok());
  EXPECT_EQ((*whole)->Children.size(), 3000u);
  EXPECT_EQ((*pieces)->Children.size(), 3000u);
  EXPECT_EQ((*visited)->Children.size(), 3000u);
  EXPECT_EQ(starts, 3001);
  // The root relationships are metadata on every route.
  packageReader meta = *pkg;
  meta.limits.MaxMetadataBytes = 20;
  EXPECT_EQ(meta.readXMLPart("/_rels/.rels", platform::Context()).error().Text(),
            "/_rels/.rels: resource limit exceeded: part stream bytes");
}

TEST(PartReading, ManyThreadsAtOnce) {
  std::vector<ZipEntrySpec> parts;
  for (int i = 0; i < 16; ++i) parts.push_back(Entry(platform::Sprintf("p%d.xml", i), "<p n=\"" + std::to_string(i) + "\"/>", 8));
  auto pkg = openOK(withParts(parts));
  ASSERT_TRUE(pkg);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 50; ++k) {
        const int i = (t * 7 + k) % 16;
        auto tree = pkg->readXMLPart(platform::Sprintf("/p%d.xml", i), platform::Context());
        if (tree.ok() && (*tree)->Attr[0].Value == std::to_string(i)) ok.fetch_add(1);
        auto rels = pkg->relationshipsContext(platform::Context(), "/");
        if (rels.ok() && rels->size() == 1) ok.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 8 * 50 * 2);
}

}  // namespace
}  // namespace tolvey
