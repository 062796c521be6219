#include "tolvey/font/cmap/cmap.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <unordered_map>

#include "tolvey/font/sfnt/face.h"
#include "tolvey/font/sfnt/metrics.h"
#include "tolvey/font/testing/font_testing.h"
#include "tolvey/font/testing/oracle.h"

namespace tolvey {
namespace {

using namespace font_testing;

// Maps are views of their table: the tables of a test stay alive with it.
platform::Result<fontCmap> parse(const Bytes& table, uint32_t glyphs = 1000, WarningFunc w = {}) {
  static std::deque<Bytes> kept;
  kept.push_back(table);
  return parseFontCmapWithWarning(kept.back(), glyphs, "/Resources/Font.odttf", w);
}

uint16_t glyphOf(const fontCmap& m, int32_t cp) {
  auto g = m.unicodeGlyph(cp);
  EXPECT_TRUE(g.ok()) << g.error().Text();
  return g.ok() ? *g : 0xFFFF;
}

TEST(FontCmap, ChoosesByRank) {
  Bytes f4 = cmapFormat4({{0x41, 0x41, 1, {}}});
  Bytes f12 = cmapGroups(12, {{0x41, 0x41, 7}});
  auto m = parse(cmapTable({{3, 1, f4}, {3, 10, f12}}));
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_EQ(m->encoding, 10);
  EXPECT_EQ(glyphOf(*m, 0x41), 7);

  auto bmp = parse(cmapTable({{0, 3, f12}, {3, 1, f4}}));
  ASSERT_TRUE(bmp.ok());
  EXPECT_EQ(bmp->platform, 3);
  EXPECT_EQ(glyphOf(*bmp, 0x41), 0x42);

  // Two (3,1) records of different languages: the first is used; the
  // language is a warning with a callback and an error without.
  Bytes lang = cmapFormat4({{0x41, 0x41, 2, {}}}, 5);
  std::vector<Diagnostic> warnings;
  auto warned = parse(cmapTable({{3, 1, f4}, {3, 1, lang}}), 1000,
                      [&](const Diagnostic& d) { warnings.push_back(d); });
  ASSERT_TRUE(warned.ok());
  EXPECT_EQ(glyphOf(*warned, 0x41), 0x42);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], (Diagnostic{"/Resources/Font.odttf", "", "",
                                     "OpenType cmap subtable platform 3 encoding 1 has non-zero language 5"}));
  EXPECT_EQ(parse(cmapTable({{3, 1, f4}, {3, 1, lang}})).error().Text(),
            "invalid document: cmap language 5 for platform 3 encoding 1");
  // A parse that fails later delivers no warning.
  warnings.clear();
  auto failed = parse(cmapTable({{3, 1, lang}, {3, 10, Bytes{0, 3, 0, 0, 0, 0}}}), 1000,
                      [&](const Diagnostic& d) { warnings.push_back(d); });
  EXPECT_FALSE(failed.ok());
  EXPECT_TRUE(warnings.empty());
}

TEST(FontCmap, TableRefusals) {
  Bytes f4 = cmapFormat4({{0x41, 0x41, 1, {}}});
  Bytes f14;
  put16(f14, 14);
  put32(f14, 10);
  put32(f14, 0);
  Bytes f3 = {0, 3, 0, 0, 0, 0};
  Bytes f0 = cmapFormat0({});
  Bytes f0Long = f0;
  f0Long.push_back(0);
  set16(f0Long, 2, 263);
  // The terminal segment moved to 0xFFFE (its delta keeps its glyph 0).
  Bytes f4NoTerminal = f4;
  set16(f4NoTerminal, 16, 0xFFFE);
  set16(f4NoTerminal, 22, 0xFFFE);
  set16(f4NoTerminal, 26, 2);
  Bytes f4Search = f4;
  set16(f4Search, 8, fontU16(f4.data() + 8) + 1);
  Bytes ascii = cmapFormat4({{0x20, 0x7E, -29, {}}});
  Bytes wrap = cmapFormat4({{0x20, 0x7E, int16_t(-0x21), {}}});
  struct Case {
    const char* name;
    Bytes table;
    uint32_t glyphs;
    const char* error;
  };
  const Case cases[] = {
      {"short", {0, 0}, 10, "invalid document: invalid cmap header or glyph count"},
      {"no glyphs", cmapTable({{3, 1, f4}}), 0, "invalid document: invalid cmap header or glyph count"},
      {"version", {0, 1, 0, 0}, 10, "unsupported feature: cmap version"},
      {"no records", {0, 0, 0, 0}, 10, "invalid document: truncated cmap encoding records"},
      {"johab only", cmapTable({{3, 6, f4}}), 1000, "unsupported feature: no XPS-compatible cmap encoding"},
      {"variations only", cmapTable({{0, 5, f14}}), 1000, "unsupported feature: no XPS-compatible cmap encoding"},
      {"format 3", cmapTable({{3, 1, f3}}), 1000, "unsupported feature: cmap format 3"},
      {"format 14 elsewhere", cmapTable({{3, 1, f4}, {0, 3, f14}}), 1000,
       "invalid document: cmap format 14 requires platform 0 encoding 5"},
      {"duplicate", cmapTable({{3, 1, f4}, {3, 1, f4}}), 1000, "invalid document: duplicate cmap encoding (3, 1, 0)"},
      {"format 0 length", cmapTable({{1, 0, f0Long}}), 1000, "invalid document: cmap format 0 length"},
      {"no terminal", cmapTable({{3, 1, f4NoTerminal}}), 1000, "invalid document: cmap missing terminal segment"},
      {"search fields", cmapTable({{3, 1, f4Search}}), 1000,
       "invalid document: cmap segment search fields or reserved padding"},
      {"ascii 97", cmapTable({{3, 1, ascii}}), 97, "invalid document: cmap glyph outside maxp at code 20"},
      {"wrap", cmapTable({{3, 1, wrap}}), 1000, "invalid document: cmap glyph outside maxp at code 20"},
      {"group order", cmapTable({{3, 10, cmapGroups(12, {{5, 6, 1}, {6, 7, 1}})}}), 1000,
       "invalid document: cmap group order or glyph range"},
      {"group glyph", cmapTable({{3, 10, cmapGroups(12, {{5, 6, 999}})}}), 1000,
       "invalid document: cmap group order or glyph range"},
      {"trimmed glyph", cmapTable({{3, 1, cmapTrimmed(6, 10, {1, 1000})}}), 1000, "invalid document: cmap glyph outside maxp"},
      {"trimmed range", cmapTable({{3, 1, cmapTrimmed(6, 65535, {1, 2})}}), 1000, "invalid document: cmap trimmed array range"},
      {"length past table", cmapTable({{3, 1, Bytes(f4.begin(), f4.end() - 2)}}), 1000,
       "invalid document: cmap length exceeds table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = parse(c.table, c.glyphs);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().Text(), c.error);
  }
  EXPECT_TRUE(parse(cmapTable({{3, 1, ascii}}), 100).ok());
}

TEST(FontCmap, EncodingsReachTheirSubtables) {
  // Symbol: U+0041 falls back to U+F041.
  auto symbol = parse(cmapTable({{3, 0, cmapFormat4({{0xF020, 0xF0FF, int16_t(-0xF000), {}}})}}), 300);
  ASSERT_TRUE(symbol.ok()) << symbol.error().Text();
  EXPECT_EQ(glyphOf(*symbol, 0x41), 0x41);
  EXPECT_EQ(glyphOf(*symbol, 0xF041), 0x41);
  EXPECT_EQ(glyphOf(*symbol, 0x100), 0);

  // PRC: U+4E00 is looked up as 0xD2BB; U+0E01 and U+1F600 have no code.
  auto prc = parse(cmapTable({{3, 3, cmapFormat4({{0x41, 0x41, 1, {}}, {0xD2BB, 0xD2BB, 0, {7}}})}}));
  ASSERT_TRUE(prc.ok()) << prc.error().Text();
  EXPECT_EQ(glyphOf(*prc, 0x4E00), 7);
  EXPECT_EQ(glyphOf(*prc, 0x41), 0x42);
  EXPECT_EQ(glyphOf(*prc, 0x0E01), 0);
  EXPECT_EQ(glyphOf(*prc, 0x1F600), 0);

  // Mac Roman: U+00C4 is code 0x80.
  std::vector<uint8_t> roman(256, 0);
  roman[0x80] = 9;
  roman[0x41] = 3;
  auto mac = parse(cmapTable({{1, 0, cmapFormat0(roman)}}));
  ASSERT_TRUE(mac.ok());
  EXPECT_EQ(glyphOf(*mac, 0xC4), 9);
  EXPECT_EQ(glyphOf(*mac, 0x41), 3);
  EXPECT_EQ(glyphOf(*mac, 0x4E00), 0);

  // Format 12 reaches U+1F600 directly, format 8 through its UTF-16 pair.
  auto f12 = parse(cmapTable({{3, 10, cmapGroups(12, {{0x1F600, 0x1F600, 5}})}}));
  EXPECT_EQ(glyphOf(*f12, 0x1F600), 5);
  Bytes is32(8192, 0);
  is32[0xD83D / 8] |= uint8_t(0x80 >> (0xD83D % 8));
  auto f8 = parse(cmapTable({{3, 10, cmapGroups(8, {{0x41, 0x41, 4}, {0xD83DDE00, 0xD83DDE00, 5}}, is32)}}));
  ASSERT_TRUE(f8.ok()) << f8.error().Text();
  EXPECT_EQ(glyphOf(*f8, 0x1F600), 5);
  EXPECT_EQ(glyphOf(*f8, 0x41), 4);
  EXPECT_EQ(f8->unicodeGlyph(0xD83D).error().Text(), "invalid document: invalid Unicode scalar U+D83D");
  EXPECT_EQ(f8->unicodeGlyph(0x110000).error().Text(), "invalid document: invalid Unicode scalar U+110000");
  Bytes leading = is32;
  leading[0] |= 0x80;
  auto conflict = parse(cmapTable({{3, 10, cmapGroups(8, {{0xD83DDE00, 0xD83DDE00, 5}}, leading)}}));
  ASSERT_TRUE(conflict.ok());
  EXPECT_EQ(conflict->unicodeGlyph(0x41).error().Text(),
            "unsupported feature: cmap format 8 leading-word bitmap conflicts with standalone UTF-16 code U+0041");
  // A group whose 16-bit code is marked as a high word, and one whose high
  // word is not marked.
  EXPECT_EQ(parse(cmapTable({{3, 10, cmapGroups(8, {{0xD83D, 0xD83D, 5}}, is32)}})).error().Text(),
            "invalid document: cmap format 8 standalone code is a leading word");
  EXPECT_EQ(parse(cmapTable({{3, 10, cmapGroups(8, {{0xD83CDE00, 0xD83CDE00, 5}}, is32)}})).error().Text(),
            "invalid document: cmap format 8 missing leading-word bit");

  // Formats 6, 10 and 13.
  auto f6 = parse(cmapTable({{3, 1, cmapTrimmed(6, 0x30, {4, 5, 6})}}));
  EXPECT_EQ(glyphOf(*f6, 0x32), 6);
  EXPECT_EQ(glyphOf(*f6, 0x33), 0);
  auto f10 = parse(cmapTable({{0, 4, cmapTrimmed(10, 0x10000, {4, 5})}}));
  EXPECT_EQ(glyphOf(*f10, 0x10001), 5);
  auto f13 = parse(cmapTable({{3, 10, cmapGroups(13, {{0x100, 0x1FF, 9}})}}));
  EXPECT_EQ(glyphOf(*f13, 0x180), 9);
  EXPECT_EQ(glyphOf(*f13, 0x200), 0);
}

TEST(FontCmap, Format2) {
  // Single bytes 0x00-0x7F through sub-header 0; first byte 0x81 through a
  // sub-header covering trailing bytes 0x40-0x41.
  Bytes b;
  put16(b, 2);
  put16(b, 0);
  put16(b, 0);
  for (int i = 0; i < 256; ++i) put16(b, i == 0x81 ? 8 : 0);
  // sub-header 0: first 0, count 128, delta 0, glyph array after both sub-headers
  put16(b, 0);
  put16(b, 128);
  put16(b, 0);
  put16(b, 2 * 8 - 6 + 0);  // from its idRangeOffset field (at 524) to the array at 534
  // sub-header 1: first 0x40, count 2, delta 10, array after the first one
  put16(b, 0x40);
  put16(b, 2);
  put16(b, 10);
  put16(b, 2 + 256);
  for (int i = 0; i < 128; ++i) put16(b, i == 0x41 ? 3 : 0);
  put16(b, 1);
  put16(b, 0);
  set16(b, 2, uint16_t(b.size()));
  auto m = parse(cmapTable({{3, 2, b}}), 20);
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_EQ(m->lookup(0x41), 3);
  EXPECT_EQ(m->lookup(0x8140), 11);
  EXPECT_EQ(m->lookup(0x8141), 0);
  EXPECT_EQ(m->lookup(0x81), 0);  // a first byte is no single-byte code
  EXPECT_EQ(m->arrayOffset, 534u);
  EXPECT_EQ(parse(cmapTable({{3, 2, b}}), 11).error().Text(), "invalid document: cmap glyph outside maxp at code 8140");
  Bytes misaligned = b;
  set16(misaligned, 6 + 2 * 0x81, 4);
  EXPECT_EQ(parse(cmapTable({{3, 2, misaligned}}), 20).error().Text(), "invalid document: cmap subheader key alignment");
}

TEST(FontCmap, VariationSubtable) {
  auto f14 = [](std::vector<std::tuple<uint32_t, std::vector<std::pair<uint32_t, uint8_t>>,
                                       std::vector<std::pair<uint32_t, uint16_t>>>> records) {
    Bytes b;
    put16(b, 14);
    put32(b, 0);
    put32(b, uint32_t(records.size()));
    uint32_t off = 10 + 11 * uint32_t(records.size());
    Bytes tail;
    for (auto& [sel, def, nonDef] : records) {
      put24(b, sel);
      put32(b, def.empty() ? 0 : off + uint32_t(tail.size()));
      if (!def.empty()) {
        put32(tail, uint32_t(def.size()));
        for (auto [s, n] : def) put24(tail, s), put8(tail, n);
      }
      put32(b, nonDef.empty() ? 0 : off + uint32_t(tail.size()));
      if (!nonDef.empty()) {
        put32(tail, uint32_t(nonDef.size()));
        for (auto [c, g] : nonDef) put24(tail, c), put16(tail, g);
      }
    }
    b.insert(b.end(), tail.begin(), tail.end());
    set32(b, 2, uint32_t(b.size()));
    return b;
  };
  Bytes f4 = cmapFormat4({{0x41, 0x41, 1, {}}});
  auto ok = parse(cmapTable({{3, 1, f4}, {0, 5, f14({{0xFE00, {{0x4E00, 3}}, {{0x4E10, 2}}}})}}));
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_FALSE(ok->uvsData.empty());
  struct Case {
    const char* name;
    Bytes table;
    const char* error;
  };
  const Case cases[] = {
      {"overlap", f14({{0xFE00, {{0x4E00, 3}}, {{0x4E02, 2}}}}),
       "invalid document: overlapping cmap format 14 default and non-default UVS scalar"},
      {"selector order", f14({{0xFE01, {{1, 0}}, {}}, {0xFE00, {{1, 0}}, {}}}),
       "invalid document: invalid cmap format 14 variation selector"},
      {"empty record", f14({{0xFE00, {}, {}}}), "invalid document: cmap format 14 empty variation selector record"},
      {"surrogate range", f14({{0xFE00, {{0xD7FF, 1}}, {}}}), "invalid document: invalid cmap format 14 default UVS range"},
      {"mapping glyph", f14({{0xFE00, {}, {{0x41, 1000}}}}), "invalid document: invalid cmap format 14 non-default UVS mapping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = parse(cmapTable({{3, 1, f4}, {0, 5, c.table}}));
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().Text(), c.error);
  }
}

// Every code point U+0000-U+10FFFF maps as the chosen subtable does in
// fontTools, on DejaVuSans, wqy-zenhei face 0 and NimbusRoman.
TEST(FontCmap, AllCodePointsEqualFontTools) {
  struct Font {
    const char* path;
    int face;
  } fonts[] = {{"truetype/dejavu/DejaVuSans.ttf", 0},
               {"truetype/wqy/wqy-zenhei.ttc", 0},
               {"opentype/urw-base35/NimbusRoman-Regular.otf", 0}};
  for (const Font& f : fonts) {
    SCOPED_TRACE(f.path);
    std::string path = debianFont(f.path);
    if (path.empty()) GTEST_SKIP() << f.path << " missing";
    Bytes data = *readFile(path);
    auto face = parseFontFace(data, f.face);
    ASSERT_TRUE(face.ok());
    auto metrics = parseFontMetricsWithOS2(*face, std::nullopt);
    ASSERT_TRUE(metrics.ok());
    auto m = parseFontCmapWithWarning(*face->table(fontTag("cmap")), metrics->numGlyphs, "", {});
    ASSERT_TRUE(m.ok()) << m.error().Text();
    auto dump = runOracle({"cmap_choice", path, std::to_string(f.face), std::to_string(m->platform),
                           std::to_string(m->encoding)});
    if (!dump) GTEST_SKIP() << "fontTools missing";
    std::unordered_map<uint32_t, uint32_t> expected;
    std::istringstream in(*dump);
    uint32_t c, g;
    while (in >> c >> g) expected[c] = g;
    ASSERT_GT(expected.size(), 100u);
    for (int32_t cp = 0; cp <= 0x10FFFF; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      auto it = expected.find(uint32_t(cp));
      uint32_t want = it == expected.end() ? 0 : it->second;
      auto got = m->unicodeGlyph(cp);
      ASSERT_TRUE(got.ok()) << got.error().Text();
      ASSERT_EQ(*got, want) << "U+" << std::hex << cp;
    }
  }
}

}  // namespace
}  // namespace tolvey
