#include "tolvey/font/sfnt/metrics.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "tolvey/font/testing/font_testing.h"
#include "tolvey/font/testing/oracle.h"

namespace tolvey {
namespace {

using namespace font_testing;

using Tables = std::map<std::string, Bytes>;

Tables basic(uint16_t glyphs = 3, uint16_t longMetrics = 1) {
  std::vector<std::pair<uint16_t, int16_t>> m;
  for (uint16_t i = 0; i < glyphs; ++i) m.push_back({uint16_t(500 + i), int16_t(10 * i - 5)});
  return {{"head", headTable()},
          {"maxp", maxpTable(glyphs)},
          {"hhea", hheaTable(800, -200, longMetrics)},
          {"hmtx", hmtxTable(m, longMetrics)},
          {"glyf", Bytes(4, 0)}};
}

Bytes os2Table(uint16_t version, int16_t typoAsc, int16_t typoDesc, uint16_t fsType = 0) {
  Bytes b(version == 0 ? 78 : version == 1 ? 86 : 96, 0);
  set16(b, 0, version);
  set16(b, 8, fsType);
  set16(b, 68, uint16_t(typoAsc));
  set16(b, 70, uint16_t(typoDesc));
  return b;
}

// Metrics are views of the font: every font of a test stays alive.
platform::Result<fontMetrics> metricsOf(const Bytes& bytes) {
  static std::deque<Bytes> kept;
  const Bytes& font = kept.emplace_back(bytes);
  auto face = parseFontFace(font, 0);
  if (!face.ok()) return face.error();
  return parseFontMetricsWithOS2(*face, std::nullopt);
}

TEST(FontMetrics, Refusals) {
  struct Case {
    const char* name;
    std::function<void(Tables&)> edit;
    uint32_t version;
    const char* error;  // nullptr: accepted
  };
  auto headField = [](size_t at, uint32_t v, bool wide) {
    return [=](Tables& t) { wide ? set32(t["head"], at, v) : set16(t["head"], at, v); };
  };
  const Case cases[] = {
      {"head minor version", headField(0, 0x00010005, true), 0x00010000, nullptr},
      {"head version 2", headField(0, 0x00020000, true), 0x00010000, "unsupported feature: head version"},
      {"magic", headField(12, 0, true), 0x00010000, "invalid document: head magic number"},
      {"upem 16", headField(18, 16, false), 0x00010000, nullptr},
      {"upem 16384", headField(18, 16384, false), 0x00010000, nullptr},
      {"upem 15", headField(18, 15, false), 0x00010000, "invalid document: head unitsPerEm 15"},
      {"upem 16385", headField(18, 16385, false), 0x00010000, "invalid document: head unitsPerEm 16385"},
      {"short head", [](Tables& t) { t["head"].resize(53); }, 0x00010000, "invalid document: truncated head table"},
      {"maxp 0.5 in glyf face", [](Tables& t) { t["maxp"] = maxpTable(3, false); }, 0x00010000,
       "invalid document: maxp format or length"},
      {"maxp 0.5 in bitmap face",
       [](Tables& t) {
         t["maxp"] = maxpTable(3, false);
         t.erase("glyf");
         t["EBLC"] = t["EBDT"] = Bytes(8, 0);
       },
       0x00010000, nullptr},
      {"maxp 0.5 in CFF face", [](Tables& t) { t["maxp"] = maxpTable(3, false); }, 0x4F54544F, nullptr},
      {"maxp 1.0 in CFF face", [](Tables&) {}, 0x4F54544F, "invalid document: maxp format or length"},
      {"maxp 0x4FFF", [](Tables& t) { set32(t["maxp"], 0, 0x00004FFF); }, 0x00010000,
       "unsupported feature: maxp version 0x4fff"},
      {"maxp short v1", [](Tables& t) { t["maxp"].resize(31); }, 0x00010000, "invalid document: maxp format or length"},
      {"no glyphs", [](Tables& t) { set16(t["maxp"], 4, 0); }, 0x00010000, "invalid document: maxp has no glyphs"},
      {"hhea version", [](Tables& t) { set32(t["hhea"], 0, 0x00020000); }, 0x00010000,
       "unsupported feature: hhea version 0x20000"},
      {"metricDataFormat", [](Tables& t) { set16(t["hhea"], 32, 1); }, 0x00010000,
       "unsupported feature: hhea metricDataFormat"},
      {"long metrics 0", [](Tables& t) { set16(t["hhea"], 34, 0); }, 0x00010000,
       "invalid document: hhea long metric count 0"},
      {"long metrics 4", [](Tables& t) { set16(t["hhea"], 34, 4); }, 0x00010000,
       "invalid document: hhea long metric count 4"},
      {"short hmtx", [](Tables& t) { t["hmtx"].resize(7); }, 0x00010000, "invalid document: truncated hmtx table"},
      {"vhea alone", [](Tables& t) { t["vhea"] = hheaTable(500, -500, 1); }, 0x00010000,
       "invalid document: vhea and vmtx must occur together"},
      {"short OS/2", [](Tables& t) { t["OS/2"] = os2Table(1, 0, 0); t["OS/2"].resize(85); }, 0x00010000,
       "invalid document: truncated OS/2 version 1"},
      {"missing hhea", [](Tables& t) { t.erase("hhea"); }, 0x00010000, "invalid document: missing font table \"hhea\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tables t = basic();
    c.edit(t);
    auto m = metricsOf(buildSfnt(t, c.version));
    if (c.error) {
      ASSERT_FALSE(m.ok());
      EXPECT_EQ(m.error().Text(), c.error);
    } else {
      EXPECT_TRUE(m.ok()) << m.error().Text();
    }
  }
}

TEST(FontMetrics, GlyphQueries) {
  // One long metric and three glyphs: glyph 2 takes glyph 0's advance and
  // the bearing at byte 6 of hmtx (an 8-byte table).
  Tables t = basic(3, 1);
  ASSERT_EQ(t["hmtx"].size(), 8u);
  auto m = metricsOf(buildSfnt(t));
  ASSERT_TRUE(m.ok()) << m.error().Text();
  auto h = m->horizontal(2);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->advance, 500);
  EXPECT_EQ(h->bearing, 15);
  EXPECT_EQ(m->horizontal(3).error().Text(), "invalid document: horizontal glyph index 3");
  EXPECT_EQ(m->vertical(0).error().Text(), "invalid document: missing vertical metrics or invalid glyph index 0");
  EXPECT_EQ(*m->verticalAdvance(1), 1000);  // 800 + |-200|
  EXPECT_EQ(m->verticalAdvance(3).error().Text(), "invalid document: vertical glyph index 3");
  auto o = m->verticalOrigin(2, 123);
  EXPECT_EQ(o->first, 250);
  EXPECT_EQ(o->second, 800);  // the hhea ascender

  t["OS/2"] = os2Table(2, 0, -250);
  auto withOS2 = metricsOf(buildSfnt(t));
  EXPECT_EQ(*withOS2->verticalAdvance(0), 250);
  EXPECT_EQ(withOS2->verticalOrigin(0, 0)->second, 0);  // typoAscender, as it is nonzero with the descender

  t["vhea"] = hheaTable(500, -500, 1);
  t["vmtx"] = hmtxTable({{900, 40}, {0, 50}, {0, 60}}, 1);
  auto vert = metricsOf(buildSfnt(t));
  ASSERT_TRUE(vert.ok()) << vert.error().Text();
  EXPECT_EQ(*vert->verticalAdvance(2), 900);
  EXPECT_EQ(vert->verticalOrigin(2, 700)->second, 760);  // bearing + top
}

TEST(FontMetrics, VerticalOrigins) {
  auto vorg = [](std::vector<std::pair<uint16_t, int16_t>> recs) {
    Bytes b;
    put16(b, 1);
    put16(b, 0);
    put16(b, 880);
    put16(b, uint16_t(recs.size()));
    for (auto [g, y] : recs) {
      put16(b, g);
      put16(b, uint16_t(y));
    }
    return b;
  };
  Tables t = basic(5, 5);
  t.erase("glyf");
  t["maxp"] = maxpTable(5, false);
  t["CFF "] = Bytes(4, 0);
  t["VORG"] = vorg({{1, 900}, {3, -10}});
  auto m = metricsOf(buildSfnt(t, 0x4F54544F));
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_EQ(m->verticalOrigin(3, 0)->second, -10);
  EXPECT_EQ(m->verticalOrigin(2, 0)->second, 880);
  EXPECT_EQ(m->verticalOrigin(4, 0)->second, 880);

  t["VORG"] = vorg({{3, 1}, {3, 2}});
  EXPECT_EQ(metricsOf(buildSfnt(t, 0x4F54544F)).error().Text(), "invalid document: VORG glyph index 3");
  t["VORG"] = vorg({{5, 1}});
  EXPECT_EQ(metricsOf(buildSfnt(t, 0x4F54544F)).error().Text(), "invalid document: VORG glyph index 5");
  t["VORG"].resize(10);
  EXPECT_EQ(metricsOf(buildSfnt(t, 0x4F54544F)).error().Text(), "invalid document: truncated VORG records");

  // A TrueType face ignores VORG, even a broken one.
  Tables tt = basic();
  tt["VORG"] = vorg({{3, 1}, {3, 2}});
  auto ttm = metricsOf(buildSfnt(tt));
  ASSERT_TRUE(ttm.ok());
  EXPECT_EQ(ttm->verticalOrigin(1, 0)->second, 800);
}

TEST(FontMetrics, AdvancesEqualFontTools) {
  for (std::string name : {"truetype/dejavu/DejaVuSans.ttf", "opentype/urw-base35/NimbusRoman-Regular.otf"}) {
    SCOPED_TRACE(name);
    std::string path = debianFont(name);
    if (path.empty()) GTEST_SKIP() << name << " missing";
    auto expected = runOracle({"hmtx", path, "0"});
    if (!expected) GTEST_SKIP() << "fontTools missing";
    Bytes data = *readFile(path);
    auto face = parseFontFace(data, 0);
    auto m = parseFontMetricsWithOS2(*face, std::nullopt);
    ASSERT_TRUE(m.ok()) << m.error().Text();
    std::ostringstream got;
    for (uint32_t g = 0; g < m->numGlyphs; ++g) {
      auto h = m->horizontal(uint16_t(g));
      got << g << " " << h->advance << " " << h->bearing << "\n";
    }
    EXPECT_EQ(got.str(), *expected);
  }
}

}  // namespace
}  // namespace tolvey
