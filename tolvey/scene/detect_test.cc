#include "tolvey/scene/detect.h"

#include <gtest/gtest.h>

#include "internal/platform/zip/zip.h"

namespace tolvey {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

std::shared_ptr<platform::BytesReader> Zip(const Entries& entries, std::vector<uint8_t>& store) {
  platform::VectorWriter out;
  platform::zip::Writer w(out);
  for (const auto& [name, data] : entries) {
    auto f = w.Create(name);
    EXPECT_TRUE(f.ok());
    EXPECT_FALSE((*f)->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size())));
  }
  EXPECT_FALSE(w.Close());
  store = out.buf;
  return std::make_shared<platform::BytesReader>(store);
}

std::string Types(const std::string& seqType) {
  return "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Override PartName=\"/FixedDocSeq.fdseq\" ContentType=\"" +
         seqType + "\"/></Types>";
}

std::string Rels(const std::vector<std::pair<std::string, std::string>>& rels) {
  std::string s = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  int i = 0;
  for (const auto& [type, extra] : rels)
    s += "<Relationship Id=\"R" + std::to_string(++i) + "\" Type=\"" + type + "\" Target=\"/FixedDocSeq.fdseq\"" + extra +
         "/>";
  return s + "</Relationships>";
}

const std::string kSeq = "application/vnd.ms-package.xps-fixeddocumentsequence+xml";
const std::string kXps = std::string(kXPSNamespace) + "/fixedrepresentation";
const std::string kOxps = std::string(kOpenXPSNamespace) + "/fixedrepresentation";

TEST(DetectFormatTest, Kinds) {
  struct Case {
    const char* what;
    Entries entries;
    Format want;
    std::string err;  // expected error text when want is kUnknown
  } cases[] = {
      {"xps", {{"[Content_Types].xml", Types(kSeq)}, {"_rels/.rels", Rels({{kXps, ""}})}, {"FixedDocSeq.fdseq", "<x/>"}},
       Format::kXPS, ""},
      {"openxps",
       {{"[Content_Types].xml", Types(kSeq)}, {"_rels/.rels", Rels({{kOxps, ""}})}, {"FixedDocSeq.fdseq", "<x/>"}},
       Format::kOpenXPS, ""},
      {"content type in upper case",
       {{"[Content_Types].xml", Types("APPLICATION/VND.MS-PACKAGE.XPS-FIXEDDOCUMENTSEQUENCE+XML")},
        {"_rels/.rels", Rels({{kXps, ""}})},
        {"FixedDocSeq.fdseq", "<x/>"}},
       Format::kXPS, ""},
      {"interleaved relationships",
       {{"[Content_Types].xml", Types(kSeq)},
        {"_rels/.rels/[0].piece", Rels({{kOxps, ""}}).substr(0, 40)},
        {"_rels/.rels/[1].last.piece", Rels({{kOxps, ""}}).substr(40)},
        {"FixedDocSeq.fdseq", "<x/>"}},
       Format::kOpenXPS, ""},
      {"both kinds",
       {{"[Content_Types].xml", Types(kSeq)},
        {"_rels/.rels", Rels({{kOxps, ""}, {kXps, ""}})},
        {"FixedDocSeq.fdseq", "<x/>"}},
       Format::kUnknown, "invalid document: multiple fixed representations"},
      {"external",
       {{"[Content_Types].xml", Types(kSeq)},
        {"_rels/.rels", Rels({{kXps, " TargetMode=\"External\""}})},
        {"FixedDocSeq.fdseq", "<x/>"}},
       Format::kUnknown, "invalid document: external fixed representation"},
      {"parameter", {{"[Content_Types].xml", Types(kSeq + ";v=1")}, {"_rels/.rels", Rels({{kXps, ""}})}, {"FixedDocSeq.fdseq", "<x/>"}},
       Format::kUnknown, "invalid document: fixed document sequence content type \"" + kSeq + ";v=1\""},
      {"missing sequence", {{"[Content_Types].xml", Types(kSeq)}, {"_rels/.rels", Rels({{kXps, ""}})}}, Format::kUnknown,
       "invalid document: missing fixed document sequence \"/FixedDocSeq.fdseq\""},
      {"no relationship", {{"[Content_Types].xml", Types(kSeq)}, {"FixedDocSeq.fdseq", "<x/>"}}, Format::kUnknown,
       "invalid document: missing fixed representation relationship"},
      {"plain zip", {{"readme.txt", "hello"}}, Format::kUnknown,
       "content types: part not found: part \"/[content_types].xml\": file does not exist"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> store;
    auto src = Zip(c.entries, store);
    auto got = DetectFormat(platform::Context::Background(), src, static_cast<int64_t>(store.size()));
    if (c.want != Format::kUnknown) {
      ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.what;
    } else {
      ASSERT_FALSE(got.ok()) << c.what;
      EXPECT_EQ(got.error().Text(), c.err) << c.what;
      EXPECT_TRUE(platform::Is(got.error(), ErrInvalidDocument()) || platform::Is(got.error(), ErrPartNotFound()))
          << c.what;
    }
  }
}

TEST(DetectFormatTest, NotAnArchiveAndCancelled) {
  const std::string junk = "not a zip at all";
  auto src = std::make_shared<platform::BytesReader>(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(junk.data()), junk.size()));
  auto r = DetectFormat(platform::Context::Background(), src, static_cast<int64_t>(junk.size()));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(platform::Is(r.error(), ErrInvalidDocument()));
  EXPECT_FALSE(DetectFormat(platform::Context::Background(), nullptr, 0).ok());
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  EXPECT_TRUE(platform::Is(DetectFormat(ctx, src, 3).error(), platform::Canceled()));
}

}  // namespace
}  // namespace tolvey
