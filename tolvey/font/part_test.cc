#include "tolvey/font/part.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <sstream>

#include "tolvey/font/sfnt/assemble.h"
#include "tolvey/font/testing/font_testing.h"
#include "tolvey/font/testing/oracle.h"
#include "tolvey/package/testing.h"

namespace tolvey {
namespace {

using namespace font_testing;

TEST(FontParts, Obfuscation) {
  // GUID digits written b0 .. b15 = 00 11 22 ... ff: byte 0 and 16 take b15,
  // bytes 15 and 31 b0; byte 32 stays.
  const std::string guid = "00112233-4455-6677-8899-AABBCCDDEEFF";
  std::vector<uint8_t> data(40, 0);
  ASSERT_FALSE(xorFontHeaderInPlace("/Resources/" + guid + ".odttf", data));
  EXPECT_EQ(data[0], 0xFF);
  EXPECT_EQ(data[16], 0xFF);
  EXPECT_EQ(data[15], 0x00);
  EXPECT_EQ(data[14], 0x11);
  EXPECT_EQ(data[31], 0x00);
  EXPECT_EQ(data[32], 0);
  auto lower = xorFontHeader("/r/00112233-4455-6677-8899-aabbccddeeff.odttf", std::vector<uint8_t>(40, 0));
  ASSERT_TRUE(lower.ok());
  EXPECT_EQ(*lower, data);
  auto twice = xorFontHeader("/Resources/" + guid + ".odttf", data);
  EXPECT_EQ(*twice, std::vector<uint8_t>(40, 0)) << "the XOR is its own inverse";
  EXPECT_TRUE(FontObfuscationKey("/" + guid).ok()) << "exactly 36 characters";
  struct Case {
    std::string name;
    const char* error;
  } cases[] = {
      {"/" + guid + ".", "invalid document: invalid GUID font extension"},
      {"/" + guid + "x", "invalid document: invalid GUID font extension"},
      {"/font.odttf", "invalid document: font part name must contain an 8-4-4-4-12 GUID"},
      {"/00112233-4455-6677-8899-AABBCCDDEEFG.odttf", "invalid document: invalid font GUID: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto k = FontObfuscationKey(c.name);
    ASSERT_FALSE(k.ok());
    EXPECT_EQ(k.error().Text().substr(0, std::string(c.error).size()), c.error);
  }
  std::vector<uint8_t> short31(31, 0);
  EXPECT_EQ(xorFontHeaderInPlace("/nothing-like-a-guid", short31).Text(),
            "invalid document: font data must contain at least 32 bytes");
}

std::shared_ptr<const packageReader> packageOf(std::vector<std::pair<std::string, std::string>> parts,
                                               std::string types) {
  tolvey::testing::PackageSpec spec;
  spec.extraParts = std::move(parts);
  spec.extraTypes = std::move(types);
  tolvey::testing::ZipSpec zip;
  zip.entries = tolvey::testing::PackageEntries(spec);
  std::string bytes = tolvey::testing::BuildZip(zip);
  size_t size = bytes.size();
  auto pkg = newPackageReaderWithWarning(platform::Context(), tolvey::testing::StringSource(std::move(bytes)),
                                         int64_t(size), {}, DefaultLimits());
  EXPECT_TRUE(pkg.ok()) << pkg.error().Text();
  return pkg.ok() ? *pkg : nullptr;
}

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A collection of two faces of one small TrueType font.
Bytes collectionOf(const Bytes& font) {
  Bytes c;
  putTag(c, "ttcf");
  put32(c, 0x00010000);
  put32(c, 2);
  put32(c, 20);
  put32(c, 20);
  // Both faces share the font's directory; its offsets are rebased by 20.
  Bytes shifted = font;
  uint16_t n = fontU16(font.data() + 4);
  for (uint16_t i = 0; i < n; ++i) set32(shifted, 12 + 16 * i + 8, fontU32(font.data() + 12 + 16 * i + 8) + 20);
  c.insert(c.end(), shifted.begin(), shifted.end());
  return c;
}

TEST(FontParts, ReadingAndCaching) {
  Bytes font = trueTypeFontBytes({glyfSimple({{{0, 0, true}, {10, 0, true}, {10, 10, true}}})}, {{500, 0}});
  std::string types =
      "<Default Extension=\"ttc\" ContentType=\"application/vnd.ms-opentype\"/>"
      "<Default Extension=\"odttf\" ContentType=\"application/vnd.ms-package.obfuscated-opentype\"/>"
      "<Default Extension=\"bin\" ContentType=\"application/octet-stream\"/>";
  const std::string guid = "00112233-4455-6677-8899-AABBCCDDEEFF";
  Bytes obfuscated = *xorFontHeader("/" + guid + ".odttf", font);
  auto pkg = packageOf({{"Fonts/C.ttc", str(collectionOf(font))},
                        {guid + ".odttf", str(obfuscated)},
                        {"short/" + guid + ".odttf", std::string(31, 'x')},
                        {"Fonts/D.bin", str(font)}},
                       types);
  ASSERT_TRUE(pkg);
  platform::Context ctx;
  auto info = readFontFaceInfo(*pkg, ctx, "/" + guid + ".odttf", 0, 1 << 20);
  ASSERT_TRUE(info.ok()) << info.error().Text();
  EXPECT_TRUE(info->obfuscated);
  EXPECT_EQ(*info->bytes, font);
  auto shortPart = readFontFaceInfo(*pkg, ctx, "/short/" + guid + ".odttf", 0, 1 << 20);
  EXPECT_EQ(shortPart.error().Text(), "/short/" + guid + ".odttf: invalid document: truncated obfuscated font");
  auto binary = readFontFaceInfo(*pkg, ctx, "/Fonts/D.bin", 0, 1 << 20);
  EXPECT_EQ(binary.error().Text(), "/Fonts/D.bin: invalid document: unexpected font content type \"application/octet-stream\"");

  // Two faces of one collection: one read, one charge; a third distinct face
  // past maxFaces fails while cached faces still come back.
  int64_t budget = 1 << 20;
  fontCache cache(pkg, budget, 2);
  auto f0 = cache.load(ctx, "/Fonts/C.ttc", 0);
  ASSERT_TRUE(f0.ok()) << f0.error().Text();
  auto f1 = cache.load(ctx, "/fonts/c.ttc", 1);
  ASSERT_TRUE(f1.ok()) << f1.error().Text();
  EXPECT_EQ(cache.remainingForTesting(), budget - int64_t(collectionOf(font).size()));
  EXPECT_EQ(cache.load(ctx, "/" + guid + ".odttf", 0).error().Text(), "resource limit exceeded: font face budget");
  EXPECT_EQ(cache.load(ctx, "/Fonts/C.ttc", 0)->get(), f0->get());
  fontCache tight(pkg, 10, 5);
  EXPECT_EQ(tight.load(ctx, "/Fonts/C.ttc", 0).error().Text(), "resource limit exceeded: font byte budget");
}

Bytes nameTable(std::vector<std::tuple<uint16_t, uint16_t, uint16_t, uint16_t, Bytes>> records) {
  Bytes b, strings;
  put16(b, 0);
  put16(b, uint16_t(records.size()));
  put16(b, uint16_t(6 + 12 * records.size()));
  for (auto& [p, e, l, id, s] : records) {
    put16(b, p);
    put16(b, e);
    put16(b, l);
    put16(b, id);
    put16(b, uint16_t(s.size()));
    put16(b, uint16_t(strings.size()));
    strings.insert(strings.end(), s.begin(), s.end());
  }
  b.insert(b.end(), strings.begin(), strings.end());
  return b;
}

Bytes utf16(const std::string& ascii) {
  Bytes b;
  for (char c : ascii) put16(b, uint8_t(c));
  return b;
}

TEST(FontParts, NamesAndEmbedding) {
  auto namesOf = [](Bytes name) {
    static std::deque<Bytes> kept;
    const Bytes& font = kept.emplace_back(buildSfnt({{"name", std::move(name)}}));
    return parseFontResourceNames(*parseFontFace(font, 0));
  };
  auto windows = namesOf(nameTable({{0, 3, 0, 1, utf16("Unicode Family")},
                                    {3, 1, 0x0409, 1, utf16("Windows Family")},
                                    {3, 1, 0x0407, 2, utf16("Fett")},
                                    {3, 1, 0x0409, 17, utf16("Typo Sub")}}));
  EXPECT_EQ(windows.family, "Windows Family");
  EXPECT_EQ(windows.subfamily, "Fett") << "17 without 16 gives the nameID 2 subfamily";
  auto mac = namesOf(nameTable({{1, 0, 5, 1, {'O', 't', 'h', 'e', 'r'}}, {1, 0, 0, 1, {' ', 'M', 'a', 'c', 0x80, ' '}}}));
  EXPECT_EQ(mac.family, "Mac\xC3\x84");
  EXPECT_EQ(namesOf(Bytes{0, 2, 0, 0, 0, 6}).family, "");

  struct Case {
    uint16_t version, fsType;
    FontEmbeddingPermission want;
    bool noSubsetting;
  } cases[] = {{2, 0x0200, FontEmbeddingPermission::Restricted, true},
               {2, 0x0108, FontEmbeddingPermission::Editable, true},
               {1, 0x0108, FontEmbeddingPermission::Editable, false},
               {3, 0x0004, FontEmbeddingPermission::PreviewPrint, true},
               {4, 0x0006, FontEmbeddingPermission::Restricted, true},
               {4, 0x0000, FontEmbeddingPermission::Installable, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.version << " " << c.fsType);
    auto e = fontResourceEmbedding(fontOS2Metrics{c.version, c.fsType, 0, 0});
    EXPECT_EQ(e.permission, c.want);
    EXPECT_EQ(e.noSubsetting, c.noSubsetting);
    EXPECT_EQ(e.fsType, c.fsType);
  }
  auto none = fontResourceEmbedding(std::nullopt);
  EXPECT_EQ(none.permission, FontEmbeddingPermission::Installable);
  EXPECT_EQ(none.fsType, 0);
  EXPECT_EQ(String(FontEmbeddingPermission::Restricted), "Restricted");
  EXPECT_EQ(String(FontEmbeddingPermission(9)), "FontEmbeddingPermission(9)");
}

TEST(FontParts, StandaloneFaces) {
  std::string wqy = debianFont("truetype/wqy/wqy-zenhei.ttc");
  if (wqy.empty()) GTEST_SKIP() << "fonts-wqy-zenhei missing";
  Bytes data = *readFile(wqy);
  auto face1 = ExtractFontFace(data, 1, 256 << 20);
  ASSERT_TRUE(face1.ok()) << face1.error().Text();
  auto parsed = parseFontFace(*face1, 0);
  ASSERT_TRUE(parsed.ok());
  EXPECT_FALSE(parsed->has(fontTag("DSIG")));
  EXPECT_EQ(newFontChecksums(*face1, 0).rangeSum(0, uint32_t(face1->size())), 0xB1B0AFBAu);
  EXPECT_TRUE(parsed->validateDirectory().empty());
  if (haveFontTools()) {
    std::string path = "/tmp/tolvey_font_face1.ttf";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(face1->data(), 1, face1->size(), f);
    std::fclose(f);
    auto glyphs = runOracle({"opens", path});
    std::remove(path.c_str());
    ASSERT_TRUE(glyphs.has_value()) << "fontTools cannot read the extracted face";
    EXPECT_EQ(std::stoi(*glyphs), 44960);
  }
}

TEST(FontParts, ValidateCreated) {
  std::string dejavu = debianFont("truetype/dejavu/DejaVuSans.ttf"), wqy = debianFont("truetype/wqy/wqy-zenhei.ttc");
  if (dejavu.empty() || wqy.empty()) GTEST_SKIP() << "fonts missing";
  fontCache cache(nullptr, 0, 0);
  Bytes good = *readFile(dejavu);
  auto face = parseFontFace(good, 0);
  EXPECT_TRUE(cache.validateCreated("/good.ttf", 0, *face).ok());
  EXPECT_TRUE(cache.validateCreated("/good.ttf", 0, *face).ok());
  // One changed byte of a table: the whole-file sum (sorted first) and the table's.
  Bytes changed = good;
  const fontTable* name = face->find(fontTag("name"));
  changed[name->offset + name->length - 1] ^= 1;
  auto changedFace = parseFontFace(changed, 0);
  EXPECT_EQ(cache.validateCreated("/changed.ttf", 0, *changedFace).Text(),
            "invalid document: producer font directory : font checksum adjustment mismatch");
  // wqy-zenhei's post table is no table this library would produce.
  Bytes collection = *readFile(wqy);
  auto face0 = parseFontFace(collection, 0);
  EXPECT_EQ(cache.validateCreated("/wqy.ttc", 0, *face0).Text(), "invalid document: reserved post name index");
}

// A collection face whose tables all point at one range would assemble to
// many times the part's size; the budget refuses it before anything is
// allocated.
TEST(FontParts, StandaloneBudget) {
  Bytes c;
  putTag(c, "ttcf");
  put32(c, 0x00010000);
  put32(c, 1);
  put32(c, 16);
  size_t dir = c.size();
  uint16_t n = 4000;
  put32(c, 0x00010000);
  put16(c, n);
  c.resize(dir + 12, 0);
  size_t range = dir + 12 + 16 * n;
  for (uint16_t i = 0; i < n; ++i) {
    char tag[5];
    std::snprintf(tag, sizeof tag, "t%03x", i);
    if (i == 0) std::memcpy(tag, "head", 4);
    putTag(c, tag);
    put32(c, 0);
    put32(c, uint32_t(range));
    put32(c, 100000);
  }
  c.resize(range + 100000, 0);
  auto face = parseFontFace(c, 0);
  ASSERT_TRUE(face.ok()) << face.error().Text();
  EXPECT_EQ(ExtractFontFace(c, 0, 256 << 20).error().Text(), "resource limit exceeded: font output size budget");
}

std::string sha256(const std::vector<uint8_t>& b) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(b.data(), b.size(), d);
  std::string hex;
  char buf[3];
  for (unsigned char x : d) std::snprintf(buf, sizeof buf, "%02x", x), hex += buf;
  return hex;
}

// Every .odttf of mb07 and mb09 is read as obfuscated; its standalone data
// equals the bytes de-obfuscated by an independent reading, and its names
// and weight equal fontTools'.
TEST(FontParts, MinBarFonts) {
  const std::string dir = std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus/xps/SampleXPS/QualityLogicMinBar/";
  std::vector<std::string> packages = {dir + "mb07.xps", dir + "mb09.xps"};
  for (const auto& p : packages)
    if (!readFile(p)) GTEST_SKIP() << p << " missing";
  std::vector<std::string> args = {"odttf"};
  args.insert(args.end(), packages.begin(), packages.end());
  auto dump = runOracle(args);
  if (!dump) GTEST_SKIP() << "fontTools missing";
  std::map<std::string, std::shared_ptr<const packageReader>> opened;
  std::istringstream lines(*dump);
  std::string line;
  int checked = 0;
  while (std::getline(lines, line)) {
    std::istringstream head(line.substr(0, line.find('|')));
    std::string pkgPath, part, digest;
    int weight = 0;
    head >> pkgPath >> part >> digest >> weight;
    if (!opened.count(pkgPath)) {
      Bytes bytes = *readFile(pkgPath);
      size_t size = bytes.size();
      auto pkg = newPackageReaderWithWarning(platform::Context(), tolvey::testing::StringSource(str(bytes)),
                                             int64_t(size), {}, DefaultLimits());
      ASSERT_TRUE(pkg.ok()) << pkg.error().Text();
      opened[pkgPath] = *pkg;
    }
    auto pkg = opened[pkgPath];
    fontCache cache(pkg, pkg->limits.MaxPackageBytes, pkg->limits.MaxPartCount);
    platform::Context ctx;
    auto info = readFontFaceInfo(*pkg, ctx, part, 0, pkg->limits.MaxPartBytes);
    ASSERT_TRUE(info.ok()) << info.error().Text();
    EXPECT_TRUE(info->obfuscated) << part;
    auto source = cache.load(ctx, part, 0);
    ASSERT_TRUE(source.ok()) << source.error().Text();
    auto uri = ParseFontURI(part);
    auto resource = newFontResource(ctx, *uri, part, *source, true, pkg->limits.MaxPartBytes);
    ASSERT_TRUE(resource.ok()) << resource.error().Text();
    auto standalone = resource->StandaloneData(ctx);
    ASSERT_TRUE(standalone.ok()) << standalone.error().Text();
    EXPECT_EQ(sha256(*standalone), digest) << part;
    EXPECT_EQ(newFontChecksums(*standalone, 0).rangeSum(0, uint32_t(standalone->size())), 0xB1B0AFBAu) << part;
    std::string names = resource->FamilyName + "|" + resource->SubfamilyName + "|" + resource->FullName + "|" +
                        resource->PostScriptName;
    EXPECT_EQ(names, line.substr(line.find('|') + 1)) << part;
    EXPECT_EQ(resource->Weight, weight) << part;
    ++checked;
  }
  EXPECT_EQ(checked, 9);
}

}  // namespace
}  // namespace tolvey
